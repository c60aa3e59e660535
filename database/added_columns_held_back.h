// Copying whole records into a table that the new structure only extends at its end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/dao.h"

namespace nelvo::db {

// A delivered table that is the installed one with columns added at its end takes the
// installed records whole, and its indexes in their own order, if it has the installed
// definition while the rows go in: SQLite then copies records and index entries instead of
// taking every value apart and sorting every index again. A record without the added
// columns reads their defaults, as ALTER TABLE … ADD COLUMN makes it.
//
// While alive, `table` of a private database (see Database::setPrivate) stands in the
// definition of `fromTable` of `from`, with those of its delivered indexes that `fromTable`
// has as well. finish() adds the columns back with SQLite's own ALTER TABLE, which refuses
// a column that the records could not leave out, and builds the other delivered indexes;
// the table and its indexes are then exactly as delivered. Nothing is changed (active() is
// false) unless the table is empty, has no AUTOINCREMENT counter, statistics or triggers,
// and a trial with one installed record shows that the delivered definition comes out word
// for word. The database must be
// in a transaction. If the object ends without finish() having succeeded, everything done
// to the database since it was made is undone.
class AddedColumnsHeldBack {
public:
    AddedColumnsHeldBack(Database& db, std::string_view table, Database& from, std::string_view fromTable);
    ~AddedColumnsHeldBack();
    AddedColumnsHeldBack(const AddedColumnsHeldBack&) = delete;
    AddedColumnsHeldBack& operator=(const AddedColumnsHeldBack&) = delete;

    bool active() const { return open_; }
    // Gives the table its delivered definition and indexes again. On a failure everything
    // since the object was made is undone and the failure thrown.
    void finish();

private:
    struct Index {
        std::string name;
        std::string sql;
    };
    // Puts the table in the installed definition, with the delivered indexes in `early`.
    void standIn();
    // Adds the columns and the indexes left out; true when the result is the delivered text.
    bool addBack();
    void exec(const std::string& sql);
    // Builds the index indexes_[k] from its text, checked to be just that index.
    void runIndex(size_t k);
    void undo() noexcept;

    Database& db_;
    std::string table_;
    std::string delivered_;           // the table's CREATE TABLE text as delivered
    std::string installed_;           // the same of the installed table
    std::vector<std::string> added_;  // definitions of the added columns, in order
    std::vector<Index> indexes_;      // the delivered indexes of the table, in schema order
    std::vector<bool> early_;         // for each, whether the installed table has it as well
    bool open_ = false;
};

}  // namespace nelvo::db
