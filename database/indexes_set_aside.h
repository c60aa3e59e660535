// Building a table's secondary indexes once after a bulk append instead of row by row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/dao.h"

namespace nelvo::db {

// While alive, the secondary indexes of one table of a private database (see
// Database::setPrivate) are set aside: dropped, so that rows go in without them, and built
// again by rebuild() with their own SQL text, which sorts each index once. The database
// must be in a transaction. Indexes that a table's own definition makes (its key and
// UNIQUE columns) stay. If the object ends without rebuild() having succeeded, everything
// done to the database since it was made is undone, and the indexes are back as they were.
class IndexesSetAside {
public:
    IndexesSetAside(Database& db, std::string_view table);
    // The same for rows that come from `fromTable` of `from`, except that nothing is set
    // aside when that table is defined exactly as `table`, has each of `table`'s indexes,
    // and `table` is empty: a copy of whole records then carries each index over in its
    // own order, which is cheaper than sorting it again.
    IndexesSetAside(Database& db, std::string_view table, Database& from, std::string_view fromTable);
    ~IndexesSetAside();
    IndexesSetAside(const IndexesSetAside&) = delete;
    IndexesSetAside& operator=(const IndexesSetAside&) = delete;

    // Builds the indexes again. When a unique index cannot take the rows (two rows share
    // its key), undoes everything since the set-aside, indexes back and rows gone, and throws
    // the DuplicateKey failure; any other failure is thrown as well, after the same undo.
    void rebuild();

    // The indexes set aside, by name.
    const std::vector<std::string>& names() const { return names_; }

private:
    struct StatRow;
    void setAside();
    void undo() noexcept;

    Database& db_;
    std::string table_;
    std::vector<std::string> names_;
    std::vector<std::string> sql_;
    // Rows of SQLite's statistics tables for the indexes, which dropping them deletes.
    std::vector<std::pair<std::string, std::vector<StatRow>>> stats_;
    bool open_ = false;
};

}  // namespace nelvo::db
