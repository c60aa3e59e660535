// What the delivered structure and the installed file hold besides tables and rows (SQLite's
// own rules: name matching, triggers, AUTOINCREMENT counters, a write-ahead log), kept from
// deciding which installed rows are carried and how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/dao.h"

namespace nelvo {

// A table of the installed database and the delivered table its rows go to.
struct TablePair {
    std::string fromtb;
    std::string totb;
};

// Pairs the delivered tables, in their order, with the installed tables of the same name by
// SQLite's rule (ASCII letters without regard to case, other characters as written), leaving
// out system tables (MSys…). Throws InvalidArgument, before anything is copied, when a name
// on one side matches more than one table on the other: their rows are never merged.
std::vector<TablePair> pairTablesByName(const std::vector<std::string>& installed,
                                        const std::vector<std::string>& delivered);

// After the carry: each carried AUTOINCREMENT table of `upgraded` counts on from the larger of
// its own counter and the installed one, so that no number already given out comes again.
void keepAutoincrementCounters(db::Database& installed, db::Database& upgraded, const std::vector<TablePair>& pairs);

// Before the installed database is read: rows committed to its write-ahead log are brought
// into the file itself, under an exclusive hold, so that the file kept as "old" holds them
// too. Does nothing for a database in rollback mode without a log beside it.
void bringLogIntoDatabase(db::Workspace& workspace, const std::string& targetFile, const std::string& connect);

// What a write by another program changes in the installed file: its date, its size, its
// change counter and its write-ahead log.
struct WriteMarks {
    std::int64_t modified = 0;
    std::uintmax_t size = 0;
    std::uint32_t changeCounter = 0;
    std::uintmax_t logSize = 0;    // 0 also when there is no log
    std::int64_t logModified = 0;  // only when the log holds something
    bool operator==(const WriteMarks&) const = default;
};
WriteMarks writeMarksOf(const std::string& targetFile);

// Under the exclusive hold `guard` of the installed file, just before the swap: the file holds
// every committed row itself, and no log or log index is left beside it to be taken for part
// of the file that replaces it.
void settleBeforeSwap(db::Database& guard, const std::string& targetFile);
// Where an open file cannot be removed (Windows), the emptied log and its index stay until the
// hold is closed; this removes them then.
void removeSettledLog(const std::string& targetFile);

}  // namespace nelvo
