// SQLite's result codes as the failures that the updater's users know from Jet.
#include <cstring>
#include <fstream>
#include <string>

#include "database/database_impl.h"

namespace nelvo::db::detail {

// Tells by content whether a file is an SQLite database. A file that is missing, unreadable or
// shorter than the 100-byte SQLite header gives false, so an empty file is not taken for a
// database although SQLite itself would open one.
bool hasSqliteHeader(const std::filesystem::path& file) {
    // The 16 bytes include the closing zero, which is why memcmp with a length is used and not a
    // string compare.
    static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                        'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream in(file, std::ios::binary);
    char header[100];
    if (!in.read(header, sizeof header)) return false;
    return std::memcmp(header, kMagic, sizeof kMagic) == 0;
}

std::string unrecognizedFormat(std::string_view path) {
    return "Unrecognized database format '" + std::string(path) + "'.";
}

std::string fileInUse(std::string_view path) {
    return "Could not use '" + std::string(path) + "'; file already in use.";
}

std::string tableNotFound(std::string_view table) {
    return "The database engine cannot find the input table or query '" + std::string(table) +
           "'. Make sure it exists and that its name is spelled correctly.";
}

namespace {

// SQLite names the column "table.column"; the table is known, so keep only the column.
std::string fieldFromMessage(const std::string& message, std::string_view prefix, std::string_view table) {
    // With table "Customers", "NOT NULL constraint failed: Customers.Name" becomes
    // "Customers.Name" and then "Name". A message without the prefix, or with another table before
    // the dot, keeps that part as it is.
    std::string rest = message;
    const size_t at = rest.find(prefix);
    if (at != std::string::npos) rest = rest.substr(at + prefix.size());
    const std::string dotted = std::string(table) + ".";
    if (rest.compare(0, dotted.size(), dotted) == 0) rest = rest.substr(dotted.size());
    return rest;
}

// An empty table name gives no text at all, so callers can append the result without a test of
// their own.
std::string inTable(std::string_view table) {
    return table.empty() ? std::string() : " (table '" + std::string(table) + "')";
}

}  // namespace

// Turns a result code into a failure in three steps: first a value that a fit function refused,
// then the extended codes, which tell the kinds of constraint apart, and last the primary code.
// The order matters, since a later step knows less about the cause.
Failure sqliteFailure(sqlite3* db, int rc, std::string_view path, std::string_view table, UnfitField* unfit) {
    // Copied at once, because a later call on the same connection may overwrite SQLite's own
    // message. Without a connection only the general text for the code is available.
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, that
    // is 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
    const int primary = rc & 0xff;
    const std::string t(table);

    // The fit functions leave the table and field here when they refuse a value. The mark is
    // cleared as it is used, or the next failure, whatever its cause, would be reported as this
    // field's.
    if (unfit && unfit->set) {
        unfit->set = false;
        return Failure(dberr::ConversionError, "Data type conversion error. The field '" + unfit->field +
                                                   "' of table '" + unfit->table + "' cannot hold the value.");
    }
    switch (rc) {
    case SQLITE_CONSTRAINT_NOTNULL:
        return Failure(dberr::NullNotAllowed,
                       "The field '" + t + "." + fieldFromMessage(message, "NOT NULL constraint failed: ", t) +
                           "' cannot contain a Null value because the Required property for this field is set "
                           "to True. Enter a value in this field.");
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID:
        return Failure(dberr::DuplicateKey,
                       "The changes you requested to the table '" + t +
                           "' were not successful because they would create duplicate values in the index, "
                           "primary key, or relationship.");
    case SQLITE_CONSTRAINT_DATATYPE:
        return Failure(dberr::ConversionError, "Data type conversion error" + inTable(t) + ": " + message + ".");
    case SQLITE_CONSTRAINT_CHECK:
        return Failure(dberr::ValidationRule, "One or more values are prohibited by the validation rule of table '" +
                                                  t + "': " + message + ".");
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return Failure(3201, "You cannot add or change a record in table '" + t +
                                 "' because a related record is required: " + message + ".");
    default:
        break;
    }
    // Going by the primary code also catches extended variants, such as SQLITE_BUSY_SNAPSHOT under
    // SQLITE_BUSY.
    switch (primary) {
    case SQLITE_MISMATCH:
        return Failure(dberr::ConversionError, "Data type conversion error" + inTable(t) + ": " + message + ".");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return Failure(dberr::UnrecognizedFormat, unrecognizedFormat(path));
    case SQLITE_FULL:
        return Failure(dberr::DiskFull,
                       "The disk is full: could not write" + inTable(t) + " in '" + std::string(path) + "'.");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Failure(dberr::ReadOnly, "Cannot update. Database or object is read-only: '" + std::string(path) + "'" +
                                            inTable(t) + ".");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Failure(dberr::Locked, "Could not use '" + std::string(path) + "'" + inTable(t) +
                                          "; currently locked by another session.");
    // Reached by the constraint kinds not named in the first switch and by a plain code without
    // its extended part.
    case SQLITE_CONSTRAINT:
        return Failure(dberr::Generic, "The changes to table '" + t + "' were refused: " + message + ".");
    // SQLite has no code of its own for a missing table, so the start of the message decides. Any
    // other message goes on to the general failure.
    case SQLITE_ERROR:
        if (message.rfind("no such table", 0) == 0) return Failure(dberr::TableNotFound, tableNotFound(t));
        [[fallthrough]];
    default:
        return Failure(dberr::Generic,
                       "Database error in '" + std::string(path) + "'" + inTable(t) + ": " + message + ".");
    }
}

void throwSqliteFailure(sqlite3* db, int rc, std::string_view path, std::string_view table, UnfitField* unfit) {
    throw sqliteFailure(db, rc, path, table, unfit);
}

// Compiles the first statement in `sql`. If `tail` is given, it is set to point into `sql` just
// after that statement, so the text must outlive its use. Text with nothing but blanks or comments
// succeeds with a null statement.
Statement prepare(sqlite3* db, std::string_view sql, std::string_view path, std::string_view table, UnfitField* unfit,
                  const char** tail) {
    Statement s;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s.st, tail) != SQLITE_OK) {
        sqlite3_finalize(std::exchange(s.st, nullptr));
        // The extended code is asked of the connection, as the return value may hold only the
        // primary one.
        throwSqliteFailure(db, sqlite3_extended_errcode(db), path, table, unfit);
    }
    return s;
}

}  // namespace nelvo::db::detail
