#include "engine/engine.h"
#include "engine/names.h"

namespace nelvo {

namespace {

bool skipped(const std::string& company) {
    return company.find("DelName") != std::string::npos || names::upper(company) == "NONAME";
}

}  // namespace

void Engine::BaseCopy() {
    status.clear();
    if (!inPass_) upgradedThisRun_.clear();
    try {
        const std::vector<std::string> companyNames = GetCompanyNames(context.settingsFile, settings_.codePage);
        const std::vector<std::string> companyPaths = GetCompanyPaths(context.settingsFile, settings_.codePage);
        const std::string connect = "MS Access;PWD=" + settings_.invoicesPassword;
        // The names list ends with an empty slot that is no company.
        const int count = static_cast<int>(companyNames.size()) - 1;
        progress_.companyCount = count;
        for (int k = 0; k < count; ++k) {
            const std::string& company = companyNames[k];
            progress_.companyIndex = k + 1;
            progress_.company = company;
            if (skipped(company)) {
                ui_.Note("Company " + company + " skipped");
                continue;
            }
            const std::string listedPath = k < static_cast<int>(companyPaths.size()) ? companyPaths[k] : "";
            if (listedPath.empty())
                throw Failure(err::InvalidArgument, "The settings file " + context.settingsFile +
                                                        " lists no database path for company '" + company + "'.");
            // A database reached through a link is upgraded where the link leads.
            const std::string companyPath = platform::linkTarget(listedPath);
            const std::string fileName = names::lastComponent(companyPath);
            if (fileName.empty())
                throw Failure(err::InvalidArgument, "The database path '" + companyPath + "' of company '" +
                                                        company + "' names no file.");
            const std::string folder = names::folderPart(companyPath);
            const std::string templatePath =
                ReadIniValue(context.settingsFile, "common", "template", "no", settings_.codePage);
            if (templatePath == "no")
                throw Failure(err::FileNotFound, "The settings file " + context.settingsFile +
                                                     " names no template database for \"template\" in section "
                                                     "[common] (it reads as 'no').");

            const Upgrade state = upgradeState(companyPath);
            if (state == Upgrade::DoneThisRun) {
                ui_.Note("Company " + company + ": " + companyPath +
                         " is the same file as a database already upgraded in this run; not upgraded again");
                continue;
            }
            if (state == Upgrade::DoneEarlier) {
                ui_.Note("Company " + company + ": " + companyPath +
                         " was upgraded by this update " + earlierRun());
                continue;
            }
            startDatabaseProgress(companyPath);
            beginUpgrade(companyPath);
            // NelvoDisk's template is a file of the update: its verified copy is read.
            copyAndSwap(settingsStructure ? settingsStructure(templatePath) : templatePath, companyPath,
                        folder + "new" + fileName, folder + "old" + fileName, connect);
            upgradeDone(companyPath);
        }
    } catch (const std::exception&) {
        holdCaughtFailure();
    }
    progress_.companyIndex = progress_.companyCount = 0;
    progress_.company.clear();
    endProgressOutsidePass();

    if (status.failed()) {
        noteFailure(status);
        baseCopyFailure_ = status;
        ui_.SystemMessage(status.description, mb::Critical);
        status.clear();
    } else {
        ui_.SystemMessage("פעולה עברה בהצלחה", mb::OkOnly);
    }
}

}  // namespace nelvo
