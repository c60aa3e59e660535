/*
 * Tells a database file's engine from its first 21 bytes and refuses to combine two files of
 * different engines. kindOfFile() does the reading, kindName() words the result, and
 * requireOneKind() runs both files through them and throws only when two known kinds differ.
 * Nothing is kept between calls; each call opens its file afresh.
 */
#include "database/database_kind.h"

#include <cstring>
#include <fstream>

#include "database/dao.h"
#include "platform/paths.h"

namespace nelvo::db {

FileKind kindOfFile(const std::filesystem::path& native) {
    static constexpr char kSqlite[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    static constexpr char kJet[] = "Standard Jet DB";
    static constexpr char kAce[] = "Standard ACE DB";
    // 0x15 bytes reach just past offset 0x14, the last one needed. A shorter file fails the read
    // and comes back as Unknown.
    char header[0x15] = {};
    std::ifstream in(native, std::ios::binary);
    if (!in.read(header, sizeof header)) return {};
    // All 16 bytes are compared, the closing zero included, while the two names below drop the
    // terminator that their string literals add.
    if (std::memcmp(header, kSqlite, sizeof kSqlite) == 0) return {DatabaseKind::Sqlite, -1};
    if (std::memcmp(header + 4, kJet, sizeof kJet - 1) == 0 || std::memcmp(header + 4, kAce, sizeof kAce - 1) == 0)
        return {DatabaseKind::Access, static_cast<unsigned char>(header[0x14])};
    return {};
}

std::string kindName(const FileKind& kind) {
    switch (kind.kind) {
    case DatabaseKind::Sqlite:
        return "SQLite";
    case DatabaseKind::Access:
        return kind.jetVersion == 0 ? "Jet 3" : kind.jetVersion == 1 ? "Jet 4" : "ACE";
    case DatabaseKind::Unknown:
        break;
    }
    return "unknown";
}

void requireOneKind(std::string_view structureFile, std::string_view targetFile) {
    // A path that cannot be converted counts as Unknown here, so this check lets it pass instead
    // of failing.
    auto kindOf = [](std::string_view file) -> FileKind {
        try {
            return kindOfFile(platform::toNative(file));
        } catch (const Failure&) {
            return {};
        }
    };
    const FileKind delivered = kindOf(structureFile);
    const FileKind installed = kindOf(targetFile);
    if (delivered.kind == DatabaseKind::Unknown || installed.kind == DatabaseKind::Unknown) return;
    if (delivered.kind == installed.kind) return;
    auto article = [](const FileKind& k) {
        return k.kind == DatabaseKind::Access ? "an Access file (" + kindName(k) + ")"
                                              : "a " + kindName(k) + " database";
    };
    throw Failure(dberr::UnrecognizedFormat,
                  std::string("לא ניתן לעדכן את מסד הנתונים: המבנה החדש שנמסר הוא מסוג אחר של מסד נתונים. "
                              "דבר לא שונה.\n") +
                      "The installed database '" + std::string(targetFile) + "' is " + article(installed) +
                      " and its new structure '" + std::string(structureFile) + "' is " + article(delivered) +
                      "; rows cannot be carried between the two kinds. Nothing was changed.");
}

}  // namespace nelvo::db
