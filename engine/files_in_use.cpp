// A file that another program holds open is not replaced under it. On Windows the system
// refuses such a swap itself; on Linux a name moves away from an open file without a word, and
// the program would go on writing into what is now the backup.
#include "engine/engine.h"
#include "engine/user_message.h"
#include "platform/open_files.h"

namespace nelvo {

void Engine::refuseIfHeldOpen(const std::string& file, HeldFile kind) {
    const std::vector<platform::FileHolder> holders = platform::otherHolders(file);
    if (holders.empty()) return;
    const std::string path = shownPath(file);
    const std::string programs = platform::holdersText(holders);
    if (kind == HeldFile::Database)
        throw Failure(db::dberr::FileInUse,
                      "מסד הנתונים " + path + " פתוח בתוכנה אחרת: " + programs +
                          ". יש לסגור את התוכנה ולהפעיל את העדכון שוב; מסד נתונים זה לא שונה.\n"
                          "Could not use '" +
                          path + "'; file already in use by another program: " + programs +
                          ". Close it and run the update again. Nothing of this database was changed.");
    throw Failure(err::PathFileAccess, "קובץ התוכנה " + path + " פתוח בתוכנה אחרת: " + programs +
                                           ". יש לסגור את התוכנה ולהפעיל את העדכון שוב; קובץ התוכנה לא הוחלף.\n"
                                           "Path/File access error: '" +
                                           path + "' is in use by another program: " + programs +
                                           ". Close it and run the update again. The program file was not replaced.");
}

}  // namespace nelvo
