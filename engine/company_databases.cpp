/*
 * Upgrades each company's database in the order the settings file lists them, by rebuilding it on
 * the template through copyAndSwap. Before a file is touched, its path is resolved, looked up in
 * the journal and compared with the files that serve other roles. The journal separates files done
 * in this run, done by an earlier run and still to do. The first failure ends the loop, and the
 * outcome is shown to the user in one closing message.
 */
#include "engine/engine.h"
#include "engine/known_databases.h"
#include "engine/names.h"
#include "engine/product.h"
#include "engine/structure_objects.h"
#include "engine/user_message.h"

#include <utility>
#include <vector>

namespace nelvo {

// Exceptions derived from std::exception do not leave this method. The failure is kept in
// baseCopyFailure_ and `status` is empty again on return, so an empty `status` does not mean
// success. Companies finished before the failure stay recorded as done in the journal.
void Engine::BaseCopy() {
    status.clear();
    // Within a pass the journal's run is shared with the other steps, so their finished files
    // count as done here too. Outside one, this call starts its own run.
    if (!inPass_) journal_.newRun();
    try {
        // The two lists are matched by position: the company at index k has its path at index k.
        const std::vector<std::string> companyNames = GetCompanyNames(context.settingsFile, settings_.codePage);
        const std::vector<std::string> companyPaths = GetCompanyPaths(context.settingsFile, settings_.codePage);
        const std::string connect = "MS Access;PWD=" + settings_.invoicesPassword;
        // The files that the update upgrades in the other roles, as the settings file names them
        // and as they lie in the installation folder; a company path that names one of them
        // would rebuild it on the template.
        struct Role {
            const char* key;
            const char* file;
            const char* what;
        };
        // The template has no key here because its configured path is read from section "common"
        // in the loop and compared there; this row covers only the copy in the installation
        // folder.
        const Role roles[] = {{"users", "USERS.MDB", "the users database"},
                              {"commonuse", "SELECT_VALUES.MDB", "the lookup database"},
                              {nullptr, "INVOICES.MDB", "the template database"}};
        // Files are compared by identity, not by path text, so another spelling of the same file's
        // path still matches.
        std::vector<std::pair<platform::FileIdentity, std::string>> otherRoles;
        for (const Role& role : roles) {
            if (role.key)
                if (const auto id = platform::fileIdentity(
                        ReadIniValue(context.settingsFile, "Common", role.key, "No", settings_.codePage)))
                    otherRoles.emplace_back(*id, role.what);
            if (const auto id = platform::fileIdentity(std::string(kInstallFolder) + role.file))
                otherRoles.emplace_back(*id, role.what);
        }
        // The names list ends with an empty slot that is no company.
        const int count = static_cast<int>(companyNames.size()) - 1;
        progress_.companyCount = count;
        for (int k = 0; k < count; ++k) {
            const std::string& company = companyNames[k];
            progress_.companyIndex = k + 1;
            progress_.company = company;
            // Checked before the path, so a skipped company may lack one without stopping the
            // others.
            if (companySkipped(company)) {
                ui_.Note("Company " + company + " skipped");
                continue;
            }
            // A paths list shorter than the names list gives an empty path, which ends the run
            // with an error instead of reading past the list.
            const std::string listedPath = k < static_cast<int>(companyPaths.size()) ? companyPaths[k] : "";
            if (listedPath.empty())
                throw Failure(err::InvalidArgument, "The settings file " + context.settingsFile +
                                                        " lists no database path for company '" + company + "'.");
            // A database reached through a link is upgraded where the link leads.
            const std::string companyPath = platform::linkTarget(listedPath);
            const std::string fileName = names::lastComponent(companyPath);
            if (fileName.empty())
                throw Failure(err::InvalidArgument,
                              "The database path '" + companyPath + "' of company '" + company + "' names no file.");
            const std::string folder = names::folderPart(companyPath);
            const std::string templatePath =
                ReadIniValue(context.settingsFile, "common", "template", "no", settings_.codePage);
            if (templatePath == "no")
                throw Failure(err::FileNotFound, "The settings file " + context.settingsFile +
                                                     " names no template database for \"template\" in section "
                                                     "[common] (it reads as 'no').");

            // Builds the failure without throwing it, because the same wording is also needed
            // below as plain text for foreignCompanyFile_.
            const auto refuse = [&](const std::string& why) {
                return Failure(err::InvalidArgument,
                               "מסד הנתונים של החברה " + company + " לא עודכן: הנתיב שלו בקובץ " + kSettingsFile +
                                   " אינו מסד נתונים של החברה.\r\n"
                                   "The database path '" +
                                   listedPath + "' of company '" + company + "' in " + context.settingsFile + " " +
                                   why +
                                   "; it is not that company's database, and "
                                   "it was left as it was. Correct the company's path in the settings file.");
            };
            // Two companies that list the same file meet here: the first upgrades it, and the
            // second is only noted.
            const Upgrade state = journal_.upgradeState(companyPath);
            if (state == Upgrade::DoneThisRun) {
                ui_.Note("Company " + company + ": " + companyPath +
                         " is the same file as a database already upgraded in this run; not upgraded again");
                continue;
            }
            // (A file upgraded in its own role earlier in this pass is only passed over, above.)
            if (const auto id = platform::fileIdentity(companyPath)) {
                // `id` holds a value here, so a template without an identity never compares equal.
                if (platform::fileIdentity(templatePath) == id) throw refuse("names the template database");
                for (const auto& [roleId, role] : otherRoles)
                    if (roleId == *id) throw refuse(std::string("names ") + role);
            }
            if (state == Upgrade::DoneEarlier) {
                ui_.Note("Company " + company + ": " + companyPath + " was upgraded by this update " +
                         journal_.earlierRun());
                keepAfterResume(companyPath, folder + "old" + fileName);
                continue;
            }
            startDatabaseProgress(companyPath);
            // The start is recorded before the file work and the end only after copyAndSwap
            // returns. A failure in between therefore leaves a start without an end.
            journal_.beginUpgrade(companyPath);
            // The message is set only for the duration of this copy and cleared on both ways out,
            // so that it cannot be reported for another database. For ACME.MDB, the copy works
            // with the names newACME.MDB and oldACME.MDB.
            foreignCompanyFile_ = refuse("names a file that has none of the template's tables").description();
            try {
                // NelvoDisk's template is a file of the update: its verified copy is read.
                copyAndSwap(settingsStructure ? settingsStructure(templatePath) : templatePath, companyPath,
                            folder + "new" + fileName, folder + "old" + fileName, connect);
            } catch (...) {
                foreignCompanyFile_.clear();
                throw;
            }
            foreignCompanyFile_.clear();
            journal_.upgradeDone(companyPath);
        }
    } catch (const std::exception& e) {
        status = statusOf(e);
    }
    // Reached after success and failure alike, so later progress steps do not carry this company's
    // name or numbers.
    progress_.companyIndex = progress_.companyCount = 0;
    progress_.company.clear();
    endProgressOutsidePass();

    if (status.failed()) {
        noteFailure(status);
        // The copy must be taken before `status` is cleared below.
        baseCopyFailure_ = status;
        ui_.SystemMessage(hebrewFirst(status.number, status.description), mb::Critical);
        status.clear();
    } else {
        ui_.SystemMessage("פעולה עברה בהצלחה", mb::OkOnly);
    }
}

}  // namespace nelvo
