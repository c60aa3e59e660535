#include "engine/engine.h"
#include "engine/names.h"

namespace nelvo {

namespace {

bool isProgram(const std::string& name) { return names::upper(name) == names::upper(kProgramFile); }

}  // namespace

void Engine::CheckVersion(const std::string& searchFolder, const std::string& comparisonFolder, Side side) {
    if (searchFolder.empty() || !context.fso.FolderExists(searchFolder)) {
        ui_.SystemMessage("תוכנה לא נמצעת", mb::OkOnly);
        return;
    }
    const platform::Folder folder = context.fso.GetFolder(searchFolder);
    for (const platform::File& file : folder.Files()) {
        if (!isProgram(file.Name())) continue;
        FileTime d = file.DateLastModified();
        FileTime o = OtherProgramDate(d, comparisonFolder, side);
        FileTime installed = side == Side::Installed ? d : o;
        FileTime delivered = side == Side::Installed ? o : d;
        if (installed < delivered) {
            std::string prompt = "גירסא נוכחית על תאריך " + ui_.DateText(installed) +
                                 " קיימת גירסא עדכנית על תאריך " + ui_.DateText(delivered) + "\r\n" +
                                 " האם ברצונך להתקין ?";
            if (ui_.SystemMessage(prompt, mb::OkCancel) == mb::IdOk) context.installProgram = true;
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
