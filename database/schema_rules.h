// What a SQLite database can hold besides tables and rows and an Access file cannot: triggers,
// AUTOINCREMENT counters, a write-ahead log. Helpers that keep them from changing rows that are
// carried from one database into another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao.h"

namespace nelvo::db {

// True when SQLite takes the two table names for one: ASCII letters compared without regard
// to case, every other character as it is written ('É' and 'é' are two names).
bool sameTableName(std::string_view a, std::string_view b);

// A trigger as the schema keeps it.
struct Trigger {
    std::string name;
    std::string sql;    // the CREATE TRIGGER text as stored
    std::string table;  // the table it is on
};

// Drops every trigger of `db` and returns them in schema order, for createTriggers.
std::vector<Trigger> dropTriggers(Database& db);
// Creates the triggers again from their stored text, in the order given; a text that is not
// just the CREATE TRIGGER of that trigger on its table is refused, with nothing of it run.
void createTriggers(Database& db, const std::vector<Trigger>& triggers);

// True when `table` was declared with AUTOINCREMENT.
bool hasAutoincrement(Database& db, std::string_view table);
// The AUTOINCREMENT counter of `table` (its row of sqlite_sequence), if it has one.
std::optional<std::int64_t> autoincrementCounter(Database& db, std::string_view table);
// Raises the AUTOINCREMENT counter of `table` to `value` unless it is already there.
void raiseAutoincrementCounter(Database& db, std::string_view table, std::int64_t value);

// True when the file at `nativePath` says it is in WAL mode (bytes 18 and 19 of its header).
bool inWalMode(const std::string& nativePath);
// The write-ahead log and its index beside a database file (native paths).
std::string walFileOf(const std::string& nativePath);
std::string walIndexFileOf(const std::string& nativePath);

// Copies every committed row of the write-ahead log into the database file and empties the
// log. Fails with FileInUse when another connection keeps part of it back. Does nothing for a
// database in rollback mode.
void checkpointWhole(Database& db);
// Closing `db` leaves its write-ahead log alone: no checkpoint, and the file is not deleted
// by name (which may by then be another database's log).
void leaveLogOnClose(Database& db);

}  // namespace nelvo::db
