/*
 * Builds the SQL text and connect strings in which an Access file and a SQLite file reached
 * through ODBC differ. It runs nothing and keeps no state: callers receive text, with bound values
 * beside it where the statement can take them. Names, paths and passwords that must be written
 * into the text pass the shared checks first, and a value that does not fit throws before any text
 * is returned. Where several statements come back, they must run in the order given and on one
 * connection, because the later ones build on the earlier.
 */
#include "database/sql_dialect.h"

#include "platform/failure.h"
#include "platform/utf8.h"

namespace nelvo::db {

namespace {

// True when `text` is well-formed UTF-8 without control characters and without any of `refused`.
bool carriable(std::string_view text, std::string_view refused) {
    // Walks by code point, so `refused`, which is ASCII, can never match a byte inside a longer
    // character. Empty text passes; callers that need something there test for it themselves.
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = platform::decodeUtf8(text, i, cp);
        // A length of 0 marks malformed UTF-8. It must end the loop here, since i would otherwise
        // stop advancing.
        if (len == 0 || cp < 0x20 || cp == 0x7F) return false;
        if (cp < 0x80 && refused.find(static_cast<char>(cp)) != std::string_view::npos) return false;
        i += len;
    }
    return true;
}

// Counts the bytes that are not continuation bytes (10xxxxxx): é is C3 A9 and counts once. The
// number is only right for well-formed text, which AccessDialect::name tests in the same
// condition.
size_t codePoints(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The characters that end a value in a connect string or in Access's bracketed IN clause.
constexpr std::string_view kConnectSyntax = ";{}[]";

// The name is written between braces, as Driver={...}, so only a brace could end it early; a
// semicolon inside is allowed.
void checkDriver(std::string_view driver) {
    if (driver.empty() || !carriable(driver, "{}"))
        throw Failure(err::InvalidArgument,
                      "לא ניתן להשתמש במנהל ההתקן שבהגדרות: שמו אינו תקין.\nThe ODBC driver name \"" +
                          std::string(driver) +
                          "\" cannot be written into a connect string; check AccessDriver= of "
                          "the updater's settings.");
}

// The path is written without braces, so a semicolon in it would end the value and start a new
// key. The brackets matter for the IN clause that AccessDialect::bulkCarry builds.
void checkFile(std::string_view file) {
    if (file.empty() || !carriable(file, kConnectSyntax))
        throw Failure(err::InvalidArgument,
                      "לא ניתן לפתוח את מסד הנתונים: הנתיב שלו מכיל תו שמנהל ההתקן אינו יכול לקבל. דבר לא שונה.\n"
                      "The path '" +
                          std::string(file) +
                          "' holds a character that an ODBC connect string cannot carry (one of ; { } [ ] or a "
                          "control character). Nothing was changed.");
}

// An empty password is accepted and stands for a file without one. `file` is used for the message
// only.
void checkPassword(std::string_view password, std::string_view file) {
    const bool spaceAtEnd = !password.empty() && (password.front() == ' ' || password.back() == ' ');
    // The message never holds the password, not even the character that was refused.
    if (spaceAtEnd || !carriable(password, kConnectSyntax))
        throw Failure(err::InvalidArgument,
                      "לא ניתן לפתוח את מסד הנתונים: סיסמת מסד הנתונים שבהגדרות מכילה תו שמנהל ההתקן אינו יכול לקבל. "
                      "דבר לא שונה.\nThe database password of '" +
                          std::string(file) +
                          "' in the updater's settings holds a character that an ODBC connect string cannot carry "
                          "(one of ; { } [ ], a control character, a space at either end, or text that is not "
                          "UTF-8), so the file was not opened. Nothing was changed.");
}

// Every field goes through the dialect's own name(), so an unfit one throws here. The order is
// kept, because bulkCarry matches its two lists by position.
std::string fieldList(const SqlDialect& d, const std::vector<std::string>& fields) {
    std::string list;
    for (const std::string& f : fields) list += (list.empty() ? "" : ", ") + d.name(f);
    return list;
}

// The nth field read goes into the nth field written, so the counts must agree. Two empty lists
// agree as well, but would give an INSERT without columns, hence the second test.
void checkPairing(const std::vector<std::string>& toFields, const std::vector<std::string>& fromFields,
                  std::string_view table) {
    if (toFields.size() != fromFields.size() || toFields.empty())
        throw Failure(err::InvalidArgument, "The carry of table '" + std::string(table) + "' names " +
                                                std::to_string(fromFields.size()) + " fields to read and " +
                                                std::to_string(toFields.size()) + " to write.");
}

// The size test comes first so that the loop may index four characters. Letter case is ignored, so
// MSysObjects and msysobjects both match.
bool startsWithMsys(std::string_view table) {
    if (table.size() < 4) return false;
    const char* m = "MSYS";
    for (int i = 0; i < 4; ++i) {
        char c = table[static_cast<size_t>(i)];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != m[i]) return false;
    }
    return true;
}

}  // namespace

// ---- Access

std::string AccessDialect::name(std::string_view name) const {
    // Brackets have no escape in Access SQL, and Access itself refuses these characters in
    // names, so such a name can neither exist in an Access file nor be written safely.
    if (name.empty() || name.front() == ' ' || codePoints(name) > 64 || !carriable(name, ".!`[]"))
        throw Failure(dberr::InvalidName,
                      "'" + std::string(name) + "' is not a valid name for an Access table or field.");
    // Inside the brackets the name stands as it is, spaces included: Order Details becomes [Order
    // Details].
    return "[" + std::string(name) + "]";
}

// `size` matters for Text alone; the other types ignore it.
std::string AccessDialect::typeName(FieldType type, int size) const {
    switch (type) {
    case FieldType::Text:
        if (size < 0 || size > 255)
            throw Failure(err::InvalidArgument,
                          "An Access Text field holds 1 to 255 characters, not " + std::to_string(size) + ".");
        // Size 0 means that none was given and takes the largest, TEXT(255); a size of 40 gives
        // TEXT(40).
        return "TEXT(" + std::to_string(size == 0 ? 255 : size) + ")";
    case FieldType::Memo:
        return "MEMO";
    case FieldType::Byte:
        return "BYTE";
    case FieldType::Integer:
        return "SHORT";
    case FieldType::Long:
        return "LONG";
    case FieldType::Single:
        return "SINGLE";
    case FieldType::Double:
        return "DOUBLE";
    case FieldType::Currency:
        return "CURRENCY";
    case FieldType::DateTime:
        return "DATETIME";
    case FieldType::YesNo:
        return "BIT";
    case FieldType::AutoNumber:
        return "COUNTER";
    case FieldType::Ole:
        return "LONGBINARY";
    }
    // Reached only by a value that none of the cases names, such as a number cast to FieldType.
    throw Failure(err::InvalidArgument, "Unknown field type.");
}

std::string AccessDialect::connectString(std::string_view driver, std::string_view file,
                                         std::string_view password) const {
    checkDriver(driver);
    checkFile(file);
    checkPassword(password, file);
    // The result holds the password in plain text, so it must stay out of logs and messages. An
    // empty password leaves PWD= with nothing after it.
    return "Driver={" + std::string(driver) + "};DBQ=" + std::string(file) + ";PWD=" + std::string(password);
}

bool AccessDialect::isSystemTable(std::string_view table) const { return startsWithMsys(table); }

std::vector<SqlStatement> AccessDialect::bulkCarry(std::string_view toTable, const std::vector<std::string>& toFields,
                                                   std::string_view fromTable,
                                                   const std::vector<std::string>& fromFields,
                                                   std::string_view sourceFile, std::string_view password) const {
    // The checks come before any text is built, because the path and password go into the
    // statement itself and not into parameters.
    checkPairing(toFields, fromFields, fromTable);
    checkFile(sourceFile);
    checkPassword(password, sourceFile);
    // Runs on the connection of the receiving file; the IN clause has the engine open the source
    // by itself, so the rows move in one statement without passing through this program.
    return {{"INSERT INTO " + name(toTable) + " (" + fieldList(*this, toFields) + ") SELECT " +
                 fieldList(*this, fromFields) + " FROM " + name(fromTable) +
                 " IN '' [MS Access;PWD=" + std::string(password) + ";DATABASE=" + std::string(sourceFile) + "]",
             {}}};
}

// `next` is the number the following row receives: 101 gives COUNTER(101, 1), a start of 101 and a
// step of 1.
std::vector<SqlStatement> AccessDialect::counterFrom(std::string_view table, std::string_view field,
                                                     std::int64_t next) const {
    // An AutoNumber field is a Long: it numbers from 1 to 2^31 - 1.
    if (next < 1 || next > 2147483647)
        throw Failure(err::InvalidArgument, "The AutoNumber field '" + std::string(field) + "' of table '" +
                                                std::string(table) + "' cannot go on from " + std::to_string(next) +
                                                ".");
    return {
        {"ALTER TABLE " + name(table) + " ALTER COLUMN " + name(field) + " COUNTER(" + std::to_string(next) + ", 1)",
         {}}};
}

// ---- SQLite through ODBC

std::string SqliteOdbcDialect::name(std::string_view name) const {
    if (name.empty() || !carriable(name, ""))
        throw Failure(dberr::InvalidName, "'" + std::string(name) + "' is not a valid name for a table or field.");
    // A quote inside the name is doubled, so a"b becomes "a""b". That is why quotes need no
    // refusal here, unlike the brackets in the Access dialect.
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string SqliteOdbcDialect::typeName(FieldType type, int size) const {
    switch (type) {
    case FieldType::Text:
        if (size < 0 || size > 255)
            throw Failure(err::InvalidArgument,
                          "A Text field holds 1 to 255 characters, not " + std::to_string(size) + ".");
        // The size is checked but not written, so both dialects turn down the same sizes although
        // the declared type sets no limit.
        return "TEXT";
    case FieldType::Memo:
        return "TEXT";
    case FieldType::Byte:
    case FieldType::Integer:
    case FieldType::Long:
    case FieldType::YesNo:
        return "INTEGER";
    case FieldType::Single:
    case FieldType::Double:
        return "REAL";
    case FieldType::Currency:
        return "NUMERIC";
    // By SQLite's rules for type names this declaration gives the column NUMERIC affinity: text
    // that looks like a number is stored as a number, other text stays text.
    case FieldType::DateTime:
        return "DATETIME";
    // SQLite numbers rows this way only as the table's key.
    case FieldType::AutoNumber:
        // Carries the key with it, so a table with such a field cannot declare another PRIMARY
        // KEY.
        return "INTEGER PRIMARY KEY AUTOINCREMENT";
    case FieldType::Ole:
        return "BLOB";
    }
    throw Failure(err::InvalidArgument, "Unknown field type.");
}

// The password is checked, so an unfit one is turned down as for Access, but it does not become
// part of the string.
std::string SqliteOdbcDialect::connectString(std::string_view driver, std::string_view file,
                                             std::string_view password) const {
    checkDriver(driver);
    checkFile(file);
    checkPassword(password, file);
    return "Driver={" + std::string(driver) + "};Database=" + std::string(file);
}

bool SqliteOdbcDialect::isSystemTable(std::string_view table) const {
    // Names beginning with MSYS count as system tables here too, so both dialects agree on them.
    if (startsWithMsys(table)) return true;
    // SQLite reserves the prefix in any letter case.
    std::string head(table.substr(0, 7));
    // A name shorter than seven characters simply gives a shorter head, which cannot equal the
    // prefix.
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return head == "sqlite_";
}

// The source path is bound as a parameter of ATTACH and so skips checkFile: characters such as ;
// or [ do no harm there. If the INSERT fails, the source stays attached until the DETACH is run or
// the connection closes, and another ATTACH under the same name would fail.
std::vector<SqlStatement> SqliteOdbcDialect::bulkCarry(std::string_view toTable,
                                                       const std::vector<std::string>& toFields,
                                                       std::string_view fromTable,
                                                       const std::vector<std::string>& fromFields,
                                                       std::string_view sourceFile, std::string_view password) const {
    checkPairing(toFields, fromFields, fromTable);
    checkPassword(password, sourceFile);
    // OR ABORT overrides any ON CONFLICT rule declared in the receiving table; a rule of IGNORE or
    // REPLACE would otherwise lose rows without an error.
    return {{"ATTACH DATABASE ? AS \"nelvo_src\"", {std::string(sourceFile)}},
            {"INSERT OR ABORT INTO " + name(toTable) + " (" + fieldList(*this, toFields) + ") SELECT " +
                 fieldList(*this, fromFields) + " FROM \"nelvo_src\"." + name(fromTable),
             {}},
            {"DETACH DATABASE \"nelvo_src\"", {}}};
}

std::vector<SqlStatement> SqliteOdbcDialect::counterFrom(std::string_view table, std::string_view field,
                                                         std::int64_t next) const {
    if (next < 1)
        throw Failure(err::InvalidArgument, "The AutoNumber field '" + std::string(field) + "' of table '" +
                                                std::string(table) + "' cannot go on from " + std::to_string(next) +
                                                ".");
    // Called only for its check, which throws on an unfit name. The counter belongs to the table,
    // so the field does not appear in the SQL.
    name(field);
    // sqlite_sequence holds the last number given; its row appears with the table's first row.
    const std::string last = std::to_string(next - 1);
    // For next 101, last is 100: a counter of 60 is raised to 100, one of 500 is left alone, and a
    // missing row is added with 100. The counter is thus never lowered. The number is written into
    // the text directly, being digits made from an integer.
    return {{"UPDATE sqlite_sequence SET seq = " + last + " WHERE name = ? AND seq < " + last, {std::string(table)}},
            {"INSERT INTO sqlite_sequence (name, seq) SELECT ?, " + last +
                 " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?)",
             {std::string(table), std::string(table)}}};
}

}  // namespace nelvo::db
