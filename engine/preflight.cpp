// Before the first change of a pass, everything the pass will need is tried: a pass that stops
// halfway leaves some databases on the new release and the rest on the old one, and a password
// or a broken file found at the third database is found as well before the first.
#include <algorithm>

#include "engine/engine.h"
#include "engine/known_databases.h"
#include "engine/names.h"
#include "engine/user_message.h"
#include "platform/staged_copy.h"

namespace nelvo {

namespace {

// Tells a refused password from other reasons for a failed open; the first leads to a question,
// the others to a message.
bool isPasswordFailure(const Failure& f) { return f.number() == db::dberr::NotValidPassword; }

// The password is missing or wrong and the user gave no other: said as it is, not as a failure of
// the database that happened to be opened first.
struct PasswordNotGiven : Failure {
    using Failure::Failure;
};

}  // namespace

// Joins the Hebrew text for the user and the technical detail for a password that stops the
// update. `given` chooses between "wrong" and "missing"; without a settings file name both texts
// speak of the file in general words.
std::string Engine::missingPasswordText(bool given) const {
    const std::string where = settings_.settingsFile.empty() ? std::string("קובץ ההגדרות של Nelvo")
                                                             : "קובץ ההגדרות " + settings_.settingsFile;
    return userFailure((given ? "הסיסמה של מסדי הנתונים של החשבוניות שגויה, ולכן העדכון לא הותקן ודבר לא שונה."
                              : "חסרה הסיסמה של מסדי הנתונים של החשבוניות, ולכן העדכון לא הותקן ודבר לא שונה.") +
                           std::string(" יש לרשום את הסיסמה במפתח InvoicesPassword בסעיף [Nelvo] של ") + where +
                           " ולהפעיל את העדכון שוב.",
                       std::to_string(db::dberr::NotValidPassword) +
                           " Not a valid password. The invoices databases "
                           "do not open with the password of InvoicesPassword in " +
                           (settings_.settingsFile.empty() ? std::string("the settings file")
                                                           : settings_.settingsFile) +
                           (given ? "." : " (it is empty)."));
}

// Opens a database for the check, with the invoices password or with an empty one. The caller
// closes it.
db::Database Engine::openToCheck(const std::string& path, bool invoices) {
    // One turn is one try with the current password. The loop ends with an open database, with the
    // failure passed on, or with PasswordNotGiven when the user gives no answer.
    for (;;) {
        try {
            return dbEngine.defaultWorkspace().OpenDatabase(path, false, true,
                                                            "MS Access;PWD=" + (invoices ? settings_.invoicesPassword
                                                                                         : std::string()));
        } catch (const Failure& f) {
            // Only the first invoices database tells whether the password is the user's one; a
            // company that refuses a password the template took has a password of its own.
            if (!invoices || !isPasswordFailure(f) || invoicesPasswordProven_) throw;
            // Read anew on each turn: after a wrong answer the question changes from "type the
            // password" to "the password does not open this file".
            const bool given = !settings_.invoicesPassword.empty();
            const std::optional<std::string> answer =
                ui_.AskPassword(given ? "הסיסמה של מסדי הנתונים של החשבוניות אינה פותחת את " + shownPath(path) +
                                            ". יש להקליד את הסיסמה הנכונה."
                                      : "כדי לעדכן את מסדי הנתונים של החשבוניות יש להקליד את הסיסמה שלהם.");
            if (!answer) throw PasswordNotGiven(db::dberr::NotValidPassword, missingPasswordText(given));
            // Kept in the settings, so the invoices databases checked later open with this answer
            // and the user is not asked again.
            settings_.invoicesPassword = *answer;
        }
    }
}

// Walks the update folder and throws at the first thing that would stop the pass. For a delivered
// database it tries the installed file and then the new structure; the invoices database also
// brings in the companies of the settings file.
void Engine::checkBeforeChanges(const platform::Folder& folder, const std::string& updateFolder,
                                const std::string& destinationFolder, bool installProgram, Binding binding) {
    // A new check must prove the password again, because openToCheck asks the user only while it
    // is unproven.
    invoicesPasswordProven_ = false;
    const bool staged = binding == Binding::StagedStructure;
    std::vector<platform::FileIdentity> checked;
    // Compares file identities, not path texts, so a file reached by two paths is checked once. A
    // path without an identity counts as new, so that checkInstalled gets to report a missing
    // file.
    auto firstTime = [&](const std::string& path) {
        const std::optional<platform::FileIdentity> id = platform::fileIdentity(path);
        if (!id) return true;
        if (std::find(checked.begin(), checked.end(), *id) != checked.end()) return false;
        checked.push_back(*id);
        return true;
    };
    // Opens `path` to check it, and throws what `refusal` makes of a failure.
    auto openOr = [&](const std::string& path, bool invoices, const auto& refusal) {
        try {
            db::Database d = openToCheck(path, invoices);
            d.Close();
        } catch (const PasswordNotGiven&) {
            // PasswordNotGiven already carries its full message. It is caught before its base
            // Failure, or `refusal` would wrap it as a fault of this one database.
            throw;
        } catch (const Failure& f) {
            // A refusal that says in Hebrew what to do (an Access file without its driver) is
            // already the message.
            if (beginsInHebrew(f.description())) throw;
            throw refusal(f);
        }
    };
    // Tries an installed database in three steps: it exists, it opens, and it is not held open.
    // `what` is the Hebrew name that begins the messages.
    auto checkInstalled = [&](const std::string& path, bool invoices, const std::string& what) {
        if (!platform::fileExists(path))
            throw Failure(db::dberr::CouldNotFindFile,
                          userFailure(what + " לא נמצא בנתיב " + shownPath(path) +
                                          ". העדכון לא הותקן ודבר לא שונה. יש לבדוק את הנתיבים בקובץ " +
                                          std::string(kSettingsFile) + " ולהפעיל את העדכון שוב.",
                                      std::to_string(db::dberr::CouldNotFindFile) + " Could not find file '" +
                                          shownPath(path) + "'."));
        // A refused password gets advice of its own, since repairing the file or restoring a
        // backup would not help. It arrives here, for example, for a company whose password
        // differs from the proven one.
        openOr(path, invoices, [&](const Failure& f) {
            return Failure(f.number(),
                           userFailure(what + " שבנתיב " + shownPath(path) + " לא נפתח" +
                                           (isPasswordFailure(f) ? " בסיסמה שנרשמה ב-InvoicesPassword" : "") +
                                           ", ולכן העדכון לא הותקן ודבר לא שונה. " +
                                           (isPasswordFailure(f) ? "למסד נתונים זה סיסמה אחרת; יש לתת לו את סיסמת מסדי "
                                                                   "החשבוניות ולהפעיל את העדכון שוב."
                                                                 : "יש לתקן את הקובץ או לשחזר אותו מגיבוי ולהפעיל את "
                                                                   "העדכון שוב."),
                                       std::to_string(f.number()) + " " + f.description()));
        });
        // Set after the first invoices database has opened. From here on a refused password is the
        // fault of that file and no longer leads to a question.
        if (invoices) invoicesPasswordProven_ = true;
        // Comes after openOr has closed its own database, so the check does not meet the handle it
        // opened itself.
        refuseIfHeldOpen(path, HeldFile::Database);
    };
    // Runs after checkInstalled for the same database, so an invoices structure is tried with a
    // password that has already opened the installed file.
    auto checkStructure = [&](const std::string& path, bool invoices) {
        openOr(path, invoices, [&](const Failure& f) {
            return Failure(f.number(),
                           userFailure("מבנה מסד הנתונים שבעדכון, " + shownPath(path) +
                                           ", אינו נפתח, ולכן העדכון לא הותקן ודבר לא שונה. ייתכן שהקובץ פגום או "
                                           "שההורדה לא הושלמה; יש להשיג את העדכון שוב.",
                                       std::to_string(f.number()) + " The database with the new structure, " +
                                           shownPath(path) + ", cannot be opened: " + f.description()));
        });
    };

    for (const platform::File& file : folder.Files()) {
        const std::string u = names::upper(file.Name());
        const std::string source = updateFolder + "\\" + file.Name();
        const std::string destination = destinationFolder + "\\" + file.Name();
        if (u == names::upper(kProgramFile)) {
            // The program file is tried only if this pass is to install it and the journal does
            // not show it as copied before.
            if (installProgram && !journal_.programCopiedBefore()) checkProgramReplaceable(destination);
            continue;
        }
        const KnownDatabase* known = knownDatabase(u);
        if (!known) continue;
        // "No" stands for a missing key, so a missing entry and a written "No" are refused alike.
        const std::string settingsPath =
            ReadIniValue(context.settingsFile, "Common", known->key, "No", settings_.codePage);
        if (settingsPath == "No") throw noDatabaseInSettings(known->key);
        const bool invoices = u == "INVOICES.MDB";
        // With a staged structure the settings name the installed database and the update file is
        // the structure. Otherwise the database lies in the destination folder and the settings
        // lead to the structure.
        const std::string target = platform::linkTarget(staged ? settingsPath : destination);
        // The journal is asked first, so a database that needs no upgrade is neither opened nor
        // recorded as checked.
        if (journal_.upgradeState(target) == Upgrade::Needed && firstTime(target)) {
            checkInstalled(target, invoices,
                           invoices ? "מסד הנתונים של החשבוניות" : (u == "USERS.MDB" ? "מסד המשתמשים" : "מסד הנתונים"));
            checkStructure(staged ? source : structureFromSettings(settingsPath), invoices);
        }
        if (!invoices) continue;
        // Reached even when the invoices database itself needs no upgrade, because companies have
        // journal states of their own. A company listed twice, or sharing the file just checked,
        // is passed over by firstTime.
        for (const ListedCompany& company : companiesToUpgrade(context.settingsFile, settings_.codePage)) {
            if (journal_.upgradeState(company.path) != Upgrade::Needed || !firstTime(company.path)) continue;
            checkInstalled(company.path, true, "מסד הנתונים של החברה " + company.name);
        }
    }
}

// Refuses a program file that could not be overwritten: one marked read-only, a folder or special
// entry of that name, or a file that is held open.
void Engine::checkProgramReplaceable(const std::string& destination) {
    const std::optional<platform::FileAttributes> a = platform::fileAttributes(destination);
    if (!a) return;  // a program file that is not there yet is simply written
    const platform::EntryKind kind = platform::entryKind(destination);
    if (a->readOnly || kind == platform::EntryKind::Folder || kind == platform::EntryKind::Special)
        throw Failure(err::PermissionDenied,
                      userFailure("קובץ התוכנה " + shownPath(destination) +
                                      " מוגן מפני כתיבה ואי אפשר להחליף אותו, ולכן העדכון לא הותקן ודבר לא שונה. "
                                      "יש לבטל את ההגנה (\"קריאה בלבד\") או להפעיל את העדכון כמנהל המערכת, "
                                      "ולהפעיל אותו שוב.",
                                  std::to_string(err::PermissionDenied) +
                                      " Permission denied: " + shownPath(destination)));
    refuseIfHeldOpen(destination, HeldFile::Program);
}

// Builds the failure and leaves the throw to the caller. `key` is the entry of section [Common]
// that gave "No", and both texts name it.
Failure Engine::noDatabaseInSettings(const std::string& key) const {
    return Failure(err::FileNotFound,
                   userFailure("הקובץ " + std::string(kSettingsFile) + " אינו מציין היכן מסד הנתונים \"" + key +
                                   "\", ולכן העדכון לא הותקן ודבר לא שונה. יש לבדוק את התקנת התוכנה.",
                               "The settings file " + shownPath(context.settingsFile) + " names no database for \"" +
                                   key + "\" in section [Common] (it reads as 'No')."));
}

}  // namespace nelvo
