// Values a field cannot hold, and the constraints of a table, fail like Jet's; a failing
// row is undone on its own.
#include <sqlite3.h>

#include "db_test_support.h"

namespace nelvo::test {
namespace {

using db::Blob;
using db::Value;

// Checks which values a field accepts and how failures are reported, across every way of writing a
// row: Update, the bulk append and the field-by-field copy. This list of values and the table of
// field kinds below are the shared matrix: tests walk through both by index and name their tables
// and fields after those indexes. Later tests cover conversions that would lose digits, table
// constraints, a full disk, and what a transaction keeps after a failed row, a commit, a rollback
// or a close. Results are mostly confirmed by reading the file by its path.
const std::vector<Value> kValues = {
    std::int64_t{5},           2.5,
    std::string("42"),         std::string(" 7.5 "),
    std::string("abc"),        std::string(""),
    std::string("2024-01-02"), std::string("0x1A"),
    Blob{{1, 2, 3}},           std::monostate{},
};

// Declared type of a field, and for each of kValues whether the field takes it.
struct FieldKind {
    const char* declared;
    // Has one character for each entry of kValues, in the same order. When a value is added there,
    // every string must grow with it: an index one past the end reads the terminating NUL, which
    // counts as a refusal.
    const char* takes;  // '+' takes, '-' fails with a conversion error
};
// For INTEGER the string reads: 5, 2.5, '42' and ' 7.5 ' are taken; 'abc', the empty text, the
// date, '0x1A' and the blob fail; null is taken. Date fields take any text but no blob, although
// SQLite gives such types numeric affinity. BLOB and undeclared fields take everything. The
// position in this table is the number in the names f<k> and D<k>.
const FieldKind kKinds[] = {
    {"INTEGER", "++++-----+"},   {"REAL", "++++-----+"},   {"NUMERIC", "++++-----+"},     {"LONG", "++++-----+"},
    {"CURRENCY", "++++-----+"},  {"DOUBLE", "++++-----+"}, {"DATETIME", "++++++++-+"},    {"DATE", "++++++++-+"},
    {"TIMESTAMP", "++++++++-+"}, {"TEXT", "++++++++-+"},   {"VARCHAR(50)", "++++++++-+"}, {"MEMO CLOB", "++++++++-+"},
    {"BLOB", "++++++++++"},      {"", "++++++++++"},
};

// Picks the bind call from the type the variant holds, with null as the remaining case.
// SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not outlive the call.
void bindValue(sqlite3_stmt* st, int index, const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v))
        sqlite3_bind_int64(st, index, *i);
    else if (auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(st, index, *d);
    else if (auto* s = std::get_if<std::string>(&v))
        sqlite3_bind_text(st, index, s->c_str(), -1, SQLITE_TRANSIENT);
    else if (auto* b = std::get_if<Blob>(&v))
        sqlite3_bind_blob(st, index, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(st, index);
}

class ValueCheckTest : public DatabaseTest {
public:
    // A table Fits with one field per kind, f0 .. fN.
    std::string fitsTable() {
        // The result begins 'CREATE TABLE Fits (f0 INTEGER, f1 REAL, ', so field number k has kind
        // k and can be addressed by that index in a Recordset.
        std::string sql = "CREATE TABLE Fits (";
        for (size_t k = 0; k < std::size(kKinds); ++k)
            sql += (k ? ", " : "") + std::string("f") + std::to_string(k) + " " + kKinds[k].declared;
        return sql + ");";
    }
    // Source tables S<s>_<v>, each with one field of source kind s holding value v.
    void makeSources(const std::string& path, const std::vector<std::string>& sourceTypes) {
        // Uses SQLite directly and not the db layer, whose checks would refuse some of these
        // values, such as a blob in an INTEGER field. SQLite itself stores them, and the copies
        // need such sources.
        sqlite3* raw = nullptr;
        sqlite3_open(platform::utf8Of(native(path)).c_str(), &raw);
        // One transaction covers every table, which spares a commit for each CREATE and INSERT.
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        for (size_t s = 0; s < sourceTypes.size(); ++s) {
            for (size_t v = 0; v < kValues.size(); ++v) {
                // S2_4, for example, has the third source type and holds the fifth value, 'abc'.
                const std::string table = "S" + std::to_string(s) + "_" + std::to_string(v);
                sqlite3_exec(raw, ("CREATE TABLE " + table + " (v " + sourceTypes[s] + ")").c_str(), nullptr, nullptr,
                             nullptr);
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(raw, ("INSERT INTO " + table + " VALUES (?1)").c_str(), -1, &st, nullptr);
                bindValue(st, 1, kValues[v]);
                EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
                // The statement must be finalized before the connection is closed; sqlite3_close
                // refuses to close while one is still open.
                sqlite3_finalize(st);
            }
        }
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    // Destination tables D<k>, each with one field of kind k and a second one after it.
    std::string makeDestinations() {
        // The second field exists only here and not in the sources. A copy must therefore match
        // fields without it and leave it to its default 'e'.
        std::string sql;
        for (size_t k = 0; k < std::size(kKinds); ++k)
            sql += "CREATE TABLE D" + std::to_string(k) + " (v " + kKinds[k].declared + ", extra DEFAULT 'e');";
        return make("C:\\data\\new.mdb", sql);
    }
};

// Tries every value in every kind of field, one field per row. A refused row must leave the
// Recordset ready for the next AddNew and the surrounding transaction open.
TEST_F(ValueCheckTest, UpdateTakesOnlyWhatTheFieldCanHold) {
    const std::string path = make("C:\\data\\a.mdb", fitsTable());
    db::Database d = open(path);
    d.BeginTrans();  // one commit for all rows
    db::Recordset r = d.OpenRecordset("Fits");
    // Counts the accepted rows. Of the 140 combinations 104 are marked '+', and the table must
    // hold just that many at the end, so a refused row that was stored after all would show up.
    int stored = 0;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        for (size_t v = 0; v < kValues.size(); ++v) {
            SCOPED_TRACE(std::string(kKinds[k].declared) + " value " + std::to_string(v));
            r.AddNew();
            r.setField(static_cast<int>(k), kValues[v]);
            if (kKinds[k].takes[v] == '+') {
                EXPECT_NO_THROW(r.Update());
                ++stored;
                continue;
            }
            const Failure f = failureOf([&] { r.Update(); });
            EXPECT_EQ(f.number(), db::dberr::ConversionError) << f.description();
            EXPECT_TRUE(contains(f.description(), "Data type conversion error.")) << f.description();
            EXPECT_TRUE(contains(f.description(), "'Fits'")) << f.description();
            EXPECT_TRUE(contains(f.description(), "'f" + std::to_string(k) + "'")) << f.description();
        }
    }
    d.CommitTrans();
    EXPECT_EQ(d.rowCount("Fits"), stored);
}

// Shows the conversion by SQLite's column affinity: ' 42 ' becomes an integer, '1e3' the real
// 1000.0, the date stays text and the number 7 becomes text in a TEXT field.
TEST_F(ValueCheckTest, NumbersAndDatesInTextAreStoredAsTheirFieldsKeepThem) {
    const std::string path = make("C:\\data\\a.mdb", "CREATE TABLE T (i INTEGER, r REAL, d DATETIME, t TEXT);");
    db::Database d = open(path);
    db::Recordset r = d.OpenRecordset("T");
    r.AddNew();
    r.setField(0, std::string(" 42 "));
    r.setField(1, std::string("1e3"));
    r.setField(2, std::string("2024-01-02 10:00:00"));
    r.setField(3, std::int64_t{7});
    r.Update();
    // typeof is compared along with the value, because 42 as text and 42 as an integer would print
    // alike.
    EXPECT_EQ(rows(path, "SELECT typeof(i), i, typeof(r), r, typeof(d), d, typeof(t), t FROM T"),
              std::vector<std::string>{"integer|42|real|1000.0|text|2024-01-02 10:00:00|text|7"});
}

// Whatever type the installed field had, the new field decides what it takes; the bulk
// append (from another database or within one) and the row-by-row copy agree with Update.
TEST_F(ValueCheckTest, CopiesCheckValuesByTheNewField) {
    // The source type can change a value before it is copied: '42' becomes an integer in an
    // INTEGER field, while 5 becomes text in a TEXT field. Whether the new field takes it must
    // come out the same either way.
    const std::vector<std::string> sourceTypes = {"", "TEXT", "INTEGER", "REAL", "DATETIME", "BLOB"};
    const std::string from = make("C:\\data\\old.mdb", "");
    const std::string to = makeDestinations();
    makeSources(from, sourceTypes);
    makeSources(to, sourceTypes);  // the same tables within the new database too
    db::Database oldDb = open(from);
    db::Database newDb = open(to);
    newDb.setPrivate();
    // Everything below runs in this one transaction, so each expected failure must undo only its
    // own append and leave the transaction usable.
    newDb.BeginTrans();
    for (size_t s = 0; s < sourceTypes.size(); ++s) {
        for (size_t v = 0; v < kValues.size(); ++v) {
            const std::string source = "S" + std::to_string(s) + "_" + std::to_string(v);
            for (size_t k = 0; k < std::size(kKinds); ++k) {
                SCOPED_TRACE("from '" + sourceTypes[s] + "' to '" + kKinds[k].declared + "' value " +
                             std::to_string(v));
                const std::string target = "D" + std::to_string(k);
                const bool takes = kKinds[k].takes[v] == '+';
                // Earlier rounds have already filled this table, so the check at the end of the
                // round compares with this count and not with zero.
                const std::int64_t before = newDb.rowCount(target);

                // The second source is the destination database itself, which covers an append
                // between two tables of one file.
                for (db::Database* sourceDb : {&oldDb, &newDb}) {
                    if (takes) {
                        EXPECT_EQ(newDb.appendAll(*sourceDb, source, target), 1);
                        continue;
                    }
                    const Failure f = failureOf([&] { newDb.appendAll(*sourceDb, source, target); });
                    EXPECT_EQ(f.number(), db::dberr::ConversionError) << f.description();
                    EXPECT_TRUE(contains(f.description(), "'" + target + "'")) << f.description();
                    EXPECT_TRUE(contains(f.description(), "'v'")) << f.description();
                }

                // An empty table of the same layout takes SQLite's whole-record copy.
                sqlite3_exec(newDb.handle(), ("CREATE TABLE Fresh (v " + std::string(kKinds[k].declared) + ")").c_str(),
                             nullptr, nullptr, nullptr);
                // Fresh is created and dropped in each round because it has to be empty for this
                // path. SQLite's whole-record copy does not convert values one by one, so the
                // check of the new field's type has to hold here as well.
                if (takes) {
                    EXPECT_EQ(newDb.appendAll(oldDb, source, "Fresh"), 1);
                } else {
                    const Failure f = failureOf([&] { newDb.appendAll(oldDb, source, "Fresh"); });
                    EXPECT_EQ(f.number(), db::dberr::ConversionError) << f.description();
                    EXPECT_TRUE(contains(f.description(), "'v' of table 'Fresh'")) << f.description();
                }
                sqlite3_exec(newDb.handle(), "DROP TABLE Fresh", nullptr, nullptr, nullptr);

                // The third way: one row through two Recordsets, with the value handed over by
                // setFieldFrom. It must accept and refuse just what the bulk append did.
                db::Recordset src = oldDb.OpenRecordset(source);
                db::Recordset dst = newDb.OpenRecordset(target);
                dst.AddNew();
                dst.setFieldFrom(0, src, 0);
                if (takes)
                    EXPECT_NO_THROW(dst.Update());
                else
                    EXPECT_EQ(failureOf([&] { dst.Update(); }).number(), db::dberr::ConversionError);

                // An accepted value adds three rows: one from the old database, one from the new
                // database and one by the row copy. The row in Fresh does not count here.
                EXPECT_EQ(newDb.rowCount(target), before + (takes ? 3 : 0));
            }
        }
    }
    // Closing commits the transaction that is still open, so the rows are in the file before it is
    // read below.
    newDb.Close();
    // The new field after the copied ones got its default.
    EXPECT_EQ(rows(to, "SELECT DISTINCT extra FROM D0"), std::vector<std::string>{"e"});
}

// `text` with "{literal}" replaced by the text that this SQLite makes of that real.
std::string asSqliteWrites(const std::string& text) {
    // Text without a brace is returned as it is. With one, as in 'real|{9007199254740992}', only
    // the part between the braces is replaced and 'real|' stays in front.
    const size_t open = text.find('{');
    if (open == std::string::npos) return text;
    const size_t close = text.find('}', open);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* st = nullptr;
    // The inner cast makes a real first. Without it a literal such as 9007199254740992 would be
    // turned into text as an integer, without the form SQLite uses for reals.
    sqlite3_prepare_v2(db,
                       ("SELECT CAST(CAST(" + text.substr(open + 1, close - open - 1) + " AS REAL) AS TEXT)").c_str(),
                       -1, &st, nullptr);
    sqlite3_step(st);
    // Copied into a string at once, because the pointer from sqlite3_column_text is no longer
    // valid after the statement is finalized.
    const std::string written = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return text.substr(0, open) + written + text.substr(close + 1);
}

// A value that changes type on the way keeps its value, or its row fails: in every way of
// copying (Update, the bulk append from another file or read through its own connection,
// and the row-by-row copy).
TEST_F(ValueCheckTest, ConversionsKeepTheValueOrFail) {
    struct Case {
        const char* from;   // declared type of the installed field
        const char* value;  // SQL literal
        const char* to;     // declared type of the new field
        const char* kept;   // typeof|value after the copy, or null: the row fails
    };
    // The cases sit at the edges of each type. 9223372036854775807 is the largest 64-bit integer,
    // and one more fails. A double holds whole numbers exactly up to 9007199254740992, so
    // 9007199254740993 fails for REAL and DOUBLE but passes for NUMERIC, which keeps it as an
    // integer. '1e400' is beyond the range of a double, and the long pi has more digits than a
    // double can keep. The 24-digit text survives only in a TEXT field.
    const Case cases[] = {
        {"TEXT", "'123456789012345678901234'", "INTEGER", nullptr},
        {"TEXT", "'123456789012345678901234'", "NUMERIC", nullptr},
        {"TEXT", "'123456789012345678901234'", "REAL", nullptr},
        {"TEXT", "'123456789012345678901234'", "DATETIME", nullptr},
        {"TEXT", "'123456789012345678901234'", "TEXT", "text|123456789012345678901234"},
        {"TEXT", "'9223372036854775807'", "INTEGER", "integer|9223372036854775807"},
        {"TEXT", "'9223372036854775808'", "INTEGER", nullptr},
        {"TEXT", "'3.14159265358979323846'", "REAL", nullptr},
        {"TEXT", "'1e400'", "REAL", nullptr},
        {"TEXT", "'9007199254740993'", "REAL", nullptr},
        {"INTEGER", "9007199254740993", "REAL", nullptr},
        {"", "9007199254740993", "DOUBLE", nullptr},
        {"INTEGER", "9007199254740992", "REAL", "real|{9007199254740992}"},
        {"INTEGER", "9007199254740993", "NUMERIC", "integer|9007199254740993"},
        {"TEXT", "'1e5'", "INTEGER", "integer|100000"},
        {"TEXT", "'2024-01-02'", "DATETIME", "text|2024-01-02"},
        // The change of type itself: leading zeros go, a real becomes text as SQLite writes
        // it ({…}: 15 significant digits up to SQLite 3.46, as many as give the value back
        // after it).
        {"TEXT", "'007'", "INTEGER", "integer|7"},
        {"TEXT", "' 1.50 '", "REAL", "real|1.5"},
        {"TEXT", "'0.000123456789012345'", "REAL", "real|{0.000123456789012345}"},
        {"TEXT", "'100000000000000000000000'", "REAL", "real|1.0e+23"},
        {"REAL", "123456789.123456789", "TEXT", "text|{123456789.123456789}"},
        {"REAL", "2.5", "INTEGER", "real|2.5"},
    };
    // Table C<k> exists in both files: with the old type and the value in one, and empty with the
    // new type in the other.
    std::string installedSql, deliveredSql;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string t = "C" + std::to_string(k);
        installedSql +=
            "CREATE TABLE " + t + " (v " + cases[k].from + "); INSERT INTO " + t + " VALUES (" + cases[k].value + ");";
        deliveredSql += "CREATE TABLE " + t + " (v " + cases[k].to + ");";
    }
    // Each way starts from newly made files, so that rows written by the way before it cannot hide
    // a failure.
    for (const char* way : {"update", "bulk", "bulk, source held exclusively", "row by row"}) {
        std::filesystem::remove(native("C:\\data\\old.mdb"));
        std::filesystem::remove(native("C:\\data\\new.mdb"));
        const std::string from = make("C:\\data\\old.mdb", installedSql);
        const std::string to = make("C:\\data\\new.mdb", deliveredSql);
        // The second argument is true only for the exclusive way, in which the source must be read
        // through the connection that already holds it.
        db::Database oldDb = ws.OpenDatabase(from, std::string(way) == "bulk, source held exclusively", false, "");
        db::Database newDb = open(to);
        for (size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE(std::string(way) + ": " + c.value + " from '" + c.from + "' to '" + c.to + "'");
            const std::string t = "C" + std::to_string(k);
            auto copy = [&] {
                // True for both ways whose name starts with 'bulk'; they differ only in how the
                // source was opened.
                if (std::string(way).rfind("bulk", 0) == 0) {
                    newDb.appendAll(oldDb, t, t);
                    return;
                }
                db::Recordset src = oldDb.OpenRecordset(t);
                db::Recordset dst = newDb.OpenRecordset(t);
                dst.AddNew();
                // 'update' takes the value out of the source and sets it as any caller would,
                // while 'row by row' passes the source field straight to the destination.
                if (std::string(way) == "update")
                    dst.setField(0, src.field(0));
                else
                    dst.setFieldFrom(0, src, 0);
                dst.Update();
            };
            if (c.kept) {
                EXPECT_NO_THROW(copy());
            } else {
                const Failure f = failureOf(copy);
                EXPECT_EQ(f.number(), db::dberr::ConversionError) << f.description();
                EXPECT_TRUE(contains(f.description(), "'v' of table '" + t + "'")) << f.description();
            }
        }
        // Both databases are closed before the results are read from the file.
        newDb.Close();
        oldDb.Close();
        for (size_t k = 0; k < std::size(cases); ++k) {
            SCOPED_TRACE(std::string(way) + ": " + cases[k].value + " to '" + cases[k].to + "'");
            const std::string t = "C" + std::to_string(k);
            // A refused value must leave its table empty, not hold a rounded or null value. An
            // accepted one must match in both storage type and text.
            EXPECT_EQ(rows(to, "SELECT typeof(v), v FROM " + t),
                      cases[k].kept ? std::vector<std::string>{asSqliteWrites(cases[k].kept)}
                                    : std::vector<std::string>{});
        }
    }
}

// SQLite's constraint errors must come out with Jet's numbers and name the table.
TEST_F(ValueCheckTest, ConstraintsFailWithJetNumbersNamingTheTable) {
    const std::string path =
        make("C:\\data\\a.mdb",
             "CREATE TABLE Clients (Id INTEGER PRIMARY KEY, Code TEXT NOT NULL UNIQUE, Age INTEGER CHECK (Age >= 0));"
             "INSERT INTO Clients VALUES (1, 'A', 30);");
    db::Database d = open(path);
    db::Recordset r = d.OpenRecordset("Clients");

    // Each row breaks one rule only, so the number shows which rule was recognised; the duplicate
    // Code, for instance, comes with the unused Id 2. The fraction 2.5 fails here although a plain
    // INTEGER field takes it, because an INTEGER PRIMARY KEY can hold nothing but whole numbers.
    const struct {
        const char* what;
        Value id, code, age;
        int number;
        const char* inDescription;
    } cases[] = {
        {"missing required value", std::int64_t{2}, std::monostate{}, std::int64_t{1}, db::dberr::NullNotAllowed,
         "'Clients.Code' cannot contain a Null value"},
        {"duplicate unique value", std::int64_t{2}, std::string("A"), std::int64_t{1}, db::dberr::DuplicateKey,
         "The changes you requested to the table 'Clients' were not successful because they would create duplicate "
         "values in the index, primary key, or relationship."},
        {"duplicate primary key", std::int64_t{1}, std::string("B"), std::int64_t{1}, db::dberr::DuplicateKey,
         "to the table 'Clients'"},
        {"validation rule", std::int64_t{2}, std::string("B"), std::int64_t{-1}, db::dberr::ValidationRule,
         "'Clients'"},
        {"text in a counter", std::string("x"), std::string("B"), std::int64_t{1}, db::dberr::ConversionError,
         "'Clients'"},
        {"fraction in a counter", 2.5, std::string("B"), std::int64_t{1}, db::dberr::ConversionError, "'Clients'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r.AddNew();
        r.setField(0, c.id);
        r.setField(1, c.code);
        r.setField(2, c.age);
        const Failure f = failureOf([&] { r.Update(); });
        EXPECT_EQ(f.number(), c.number) << f.description();
        EXPECT_TRUE(contains(f.description(), c.inDescription)) << f.description();
    }
    // After all the failures only the first row is left, unchanged.
    EXPECT_EQ(rows(path, "SELECT * FROM Clients"), std::vector<std::string>{"1|A|30"});
}

TEST_F(ValueCheckTest, FullDiskFailsWithDiskFullNamingTheTable) {
    const std::string path = make("C:\\data\\a.mdb", "CREATE TABLE Notes (t TEXT);");
    db::Database d = open(path);
    // A file that may not grow stands in for a full disk.
    sqlite3_exec(d.handle(), "PRAGMA max_page_count = 3", nullptr, nullptr, nullptr);
    db::Recordset r = d.OpenRecordset("Notes");
    // Number 0 means that nothing has failed yet; it keeps the loop going and makes the checks
    // below fail if no error ever comes.
    Failure f(0, "");
    // How many rows fit depends on the page layout, so rows are added until one fails. The limit
    // of 100 ends the loop if the file grows regardless.
    for (int i = 0; i < 100 && f.number() == 0; ++i) {
        r.AddNew();
        r.setField(0, std::string(2000, 'n'));
        try {
            r.Update();
        } catch (const Failure& e) {
            f = e;
        }
    }
    EXPECT_EQ(f.number(), db::dberr::DiskFull) << f.description();
    EXPECT_TRUE(contains(f.description(), "disk is full")) << f.description();
    EXPECT_TRUE(contains(f.description(), "'Notes'")) << f.description();
}

// When SQLite runs out of room it may roll back the whole transaction by itself. The caller still
// believes it is open, so every later write must fail until CommitTrans has reported the loss.
TEST_F(ValueCheckTest, TransactionGivenUpByTheDiskNeverPassesForSaved) {
    const std::string path = make("C:\\data\\a.mdb", "CREATE TABLE Notes (t TEXT); INSERT INTO Notes VALUES ('kept');");
    db::Database d = open(path);
    sqlite3_exec(d.handle(), "PRAGMA max_page_count = 4", nullptr, nullptr, nullptr);
    d.BeginTrans();
    db::Recordset r = d.OpenRecordset("Notes");
    auto add = [&] {
        r.AddNew();
        r.setField(0, std::string(1500, 'n'));
        r.Update();
    };
    int number = 0;
    for (int i = 0; i < 100 && number == 0; ++i) {
        try {
            add();
        } catch (const Failure& f) {
            number = f.number();
        }
    }
    // Stops the test here if the disk error did not come, since all that follows depends on the
    // lost transaction.
    ASSERT_EQ(number, db::dberr::DiskFull);
    // SQLite gave the whole transaction up: nothing more is written as if it still stood.
    EXPECT_EQ(failureOf(add).number(), db::dberr::Generic);
    // A new transaction is refused too; otherwise the caller could carry on without learning that
    // the earlier rows are gone.
    EXPECT_EQ(failureOf([&] { d.BeginTrans(); }).number(), db::dberr::Generic);
    const Failure commit = failureOf([&] { d.CommitTrans(); });
    EXPECT_TRUE(contains(commit.description(), "not saved")) << commit.description();
    // Only the 'kept' row remains. The rows whose Update had succeeded before the disk was full
    // went with the transaction.
    EXPECT_EQ(rows(path, "SELECT count(*) FROM Notes"), std::vector<std::string>{"1"});
    // Afterwards the database works as before.
    d.BeginTrans();
    // Beginning and rolling back a new transaction shows that the reported commit failure cleared
    // the lost state.
    d.Rollback();
    EXPECT_NO_THROW(d.Close());
}

// A failed Update must take back its own row without touching the rows before it or ending the
// transaction, so that the caller can go on and commit the rest.
TEST_F(ValueCheckTest, FailingRowIsUndoneAloneInsideATransaction) {
    const std::string path = make("C:\\data\\a.mdb",
                                  "CREATE TABLE Orders (No INTEGER PRIMARY KEY, Amount REAL);"
                                  "INSERT INTO Orders VALUES (5, 1.0);");
    db::Database d = open(path);
    d.setPrivate();
    d.BeginTrans();
    db::Recordset r = d.OpenRecordset("Orders");
    auto add = [&](Value no, Value amount) {
        r.AddNew();
        r.setField(0, no);
        r.setField(1, amount);
        r.Update();
    };
    add(std::int64_t{1}, 10.0);
    add(std::int64_t{2}, 20.0);
    // Order 5 was in the file from the start. Its amount must still be 1.0 after the commit, not
    // 50.0.
    EXPECT_EQ(failureOf([&] { add(std::int64_t{5}, 50.0); }).number(), db::dberr::DuplicateKey);
    EXPECT_EQ(failureOf([&] { add(std::int64_t{6}, std::string("lots")); }).number(), db::dberr::ConversionError);
    // Written after two failures, through the same Recordset, to show that both it and the
    // transaction still work.
    add(std::int64_t{3}, 30.0);
    d.CommitTrans();
    EXPECT_EQ(rows(path, "SELECT No, Amount FROM Orders ORDER BY No"),
              (std::vector<std::string>{"1|10.0", "2|20.0", "3|30.0", "5|1.0"}));

    d.BeginTrans();
    add(std::int64_t{4}, 40.0);
    d.Rollback();
    // Four rows as after the commit: 1, 2, 3 and 5. Order 4 went with the rollback.
    EXPECT_EQ(d.rowCount("Orders"), 4);
    // The rollback ended the transaction, so both another commit and another rollback have nothing
    // to act on and must say so with NoTransaction.
    EXPECT_EQ(failureOf([&] { d.CommitTrans(); }).number(), db::dberr::NoTransaction);
    EXPECT_EQ(failureOf([&] { d.Rollback(); }).number(), db::dberr::NoTransaction);
}

// Leaving a transaction open has two outcomes: an explicit Close keeps its rows, while destroying
// the Database without Close, as happens when an exception unwinds the stack, drops them.
TEST_F(ValueCheckTest, CloseCommitsAndDestructionRollsBack) {
    const std::string path = make("C:\\data\\a.mdb", "CREATE TABLE T (x);");
    {
        db::Database d = open(path);
        d.BeginTrans();
        db::Recordset r = d.OpenRecordset("T");
        r.AddNew();
        r.setField(0, std::int64_t{1});
        r.Update();
        d.Close();
    }
    {
        // No Close in this block. The Recordset is declared after the Database and so is destroyed
        // first; then the Database goes with its transaction open, and the row with 2 is lost.
        db::Database d = open(path);
        d.BeginTrans();
        db::Recordset r = d.OpenRecordset("T");
        r.AddNew();
        r.setField(0, std::int64_t{2});
        r.Update();
    }
    EXPECT_EQ(rows(path, "SELECT x FROM T"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace nelvo::test
