#include "engine/engine.h"
#include "engine/names.h"

namespace nelvo {

namespace {

bool isProgram(const std::string& name) { return names::upper(name) == names::upper(kProgramFile); }

bool sameProgram(const std::string& a, const std::string& b) {
    try {
        return platform::sameContent(a, b);
    } catch (const Failure&) {
        // A file that cannot be read is judged by its date alone, as before.
        return false;
    }
}

}  // namespace

void Engine::CheckVersion(const std::string& searchFolder, const std::string& comparisonFolder, Side side) {
    if (searchFolder.empty() || !context.fso.FolderExists(searchFolder)) {
        ui_.SystemMessage("תוכנה לא נמצעת", mb::OkOnly);
        return;
    }
    // An update that was cut off is finished whatever its program's date: the user agreed
    // when it began, and its program may be in place already.
    const bool installedSide = side == Side::Installed;
    holdInstallation(installedSide ? searchFolder : comparisonFolder);
    try {
        checkVersionHeld(searchFolder, comparisonFolder, side);
    } catch (...) {
        // The pass that would release it does not follow.
        releaseInstallation();
        throw;
    }
}

void Engine::checkVersionHeld(const std::string& searchFolder, const std::string& comparisonFolder, Side side) {
    const bool installedSide = side == Side::Installed;
    journal_.forget();
    journal_.examine(installedSide ? searchFolder : comparisonFolder, installedSide ? comparisonFolder : searchFolder);
    if (journal_.interrupted()) {
        if (journal_.earlier()->installProgram) context.installProgram = true;
        journal_.announceResume();
        return;
    }

    const platform::Folder folder = context.fso.GetFolder(searchFolder);
    for (const platform::File& file : folder.Files()) {
        if (!isProgram(file.Name())) continue;
        FileTime d = file.DateLastModified();
        FileTime o = OtherProgramDate(d, comparisonFolder, side);
        FileTime installed = side == Side::Installed ? d : o;
        FileTime delivered = side == Side::Installed ? o : d;
        // A download or an unpacking gives the installed program a new date; that is no newer
        // version, and applying the update again would replace every "old" file.
        if (!o.empty() && sameProgram(file.Path(), comparisonFolder + "\\" + kProgramFile)) {
            ui_.Note("The update's " + names::upper(kProgramFile) +
                     " is the same program as installed (same size "
                     "and bytes), whatever its date");
            ui_.SystemMessage("לא נמצע גירסה עדכני יותר", mb::OkOnly);
            ui_.EndProgram();
        }
        if (installed < delivered) {
            std::string prompt = "גירסא נוכחית על תאריך " + ui_.DateText(installed) + " קיימת גירסא עדכנית על תאריך " +
                                 ui_.DateText(delivered) + "\r\n" + " האם ברצונך להתקין ?";
            if (ui_.AskToInstall(prompt, whatWillChange) == mb::IdOk) context.installProgram = true;
            return;
        }
        ui_.SystemMessage("לא נמצע גירסה עדכני יותר", mb::OkOnly);
        ui_.EndProgram();
    }
}

FileTime Engine::OtherProgramDate(FileTime d, const std::string& comparisonFolder, Side side) {
    platform::FileSystemObject fso;
    const platform::Folder folder = fso.GetFolder(comparisonFolder);
    FileTime remembered;
    for (const platform::File& file : folder.Files()) {
        if (!isProgram(file.Name())) continue;
        FileTime other = file.DateLastModified();
        bool beyond = side == Side::Installed ? d < other : other < d;
        if (beyond) return other;
        remembered = d;
    }
    return remembered;
}

}  // namespace nelvo
