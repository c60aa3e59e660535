/*
 * Builds the two sides of a synthetic company upgrade, a delivered structure file and an installed
 * database full of rows, then copies one into the other by hand as a yardstick and checks an
 * upgraded file against both. The installed rows come from a fixed pseudo-random sequence and are
 * sized by CompanySize::forLines, so equal line counts give equal data. The copy and the check
 * attach the installed file under the name `old` and work through the tables both files share. The
 * structure and the installed database must exist before either of them runs.
 */
#include "bench/company_bench.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "database/dao.h"

namespace bench {

namespace {

// Tables both structures have; the delivered ones add what `kDelivered` says.
const char* const kInstalledSchema =
    "CREATE TABLE Customers(Id INTEGER PRIMARY KEY, Name TEXT(50), Address TEXT(80), City INTEGER, Phone TEXT(20),"
    " VatNumber TEXT(12), Balance REAL, Created DATETIME);"
    "CREATE TABLE Items(Id INTEGER PRIMARY KEY, Code TEXT(20), Name TEXT(60), Unit INTEGER, Price REAL, Stock REAL);"
    "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Customer INTEGER, Issued DATETIME, Due DATETIME, Total REAL,"
    " Vat REAL, Paid INTEGER, Remark TEXT(100));"
    "CREATE TABLE InvoiceLines(Id INTEGER PRIMARY KEY, Invoice INTEGER, Line INTEGER, Item INTEGER, Name TEXT(60),"
    " Issued DATETIME, Quantity REAL, Price REAL, Discount REAL, Total REAL);"
    "CREATE TABLE Receipts(Id INTEGER PRIMARY KEY, Customer INTEGER, Invoice INTEGER, Paid DATETIME, Amount REAL,"
    " Method INTEGER, Reference TEXT(30), Remark TEXT(100));"
    "CREATE TABLE Cities(Id INTEGER PRIMARY KEY, Name TEXT(40));"
    "CREATE TABLE PayMethods(Id INTEGER PRIMARY KEY, Name TEXT(40));"
    "CREATE TABLE Units(Id INTEGER PRIMARY KEY, Name TEXT(20));"
    "CREATE TABLE VatRates(Id INTEGER PRIMARY KEY, Rate REAL, FromDate DATETIME);";

// Run on both files, so these indexes have the same definitions on either side. The unique index
// on Items(Code) makes the build fail if two item codes coincide.
const char* const kIndexes =
    "CREATE INDEX IX_Customers_Name ON Customers(Name);"
    "CREATE UNIQUE INDEX IX_Items_Code ON Items(Code);"
    "CREATE INDEX IX_Invoices_Customer ON Invoices(Customer);"
    "CREATE INDEX IX_Invoices_Issued ON Invoices(Issued);"
    "CREATE INDEX IX_InvoiceLines_Invoice ON InvoiceLines(Invoice);"
    "CREATE INDEX IX_InvoiceLines_Item ON InvoiceLines(Item);"
    "CREATE INDEX IX_InvoiceLines_IssuedName ON InvoiceLines(Issued, Name);";

// Differs from the installed schema by trailing columns with defaults on Customers, Invoices and
// InvoiceLines, by the Branches table, by an index on Receipts and by two delivered rows. The
// VatRates row has Id 100 so that it does not collide with the installed Ids 1 to 3, which are
// copied unchanged.
const char* const kDeliveredSchema =
    "CREATE TABLE Customers(Id INTEGER PRIMARY KEY, Name TEXT(50), Address TEXT(80), City INTEGER, Phone TEXT(20),"
    " VatNumber TEXT(12), Balance REAL, Created DATETIME, Email TEXT(80) DEFAULT '');"
    "CREATE TABLE Items(Id INTEGER PRIMARY KEY, Code TEXT(20), Name TEXT(60), Unit INTEGER, Price REAL, Stock REAL);"
    "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Customer INTEGER, Issued DATETIME, Due DATETIME, Total REAL,"
    " Vat REAL, Paid INTEGER, Remark TEXT(100), Currency TEXT(3) DEFAULT 'ILS');"
    "CREATE TABLE InvoiceLines(Id INTEGER PRIMARY KEY, Invoice INTEGER, Line INTEGER, Item INTEGER, Name TEXT(60),"
    " Issued DATETIME, Quantity REAL, Price REAL, Discount REAL, Total REAL, Warehouse INTEGER DEFAULT 1);"
    "CREATE TABLE Receipts(Id INTEGER PRIMARY KEY, Customer INTEGER, Invoice INTEGER, Paid DATETIME, Amount REAL,"
    " Method INTEGER, Reference TEXT(30), Remark TEXT(100));"
    "CREATE TABLE Cities(Id INTEGER PRIMARY KEY, Name TEXT(40));"
    "CREATE TABLE PayMethods(Id INTEGER PRIMARY KEY, Name TEXT(40));"
    "CREATE TABLE Units(Id INTEGER PRIMARY KEY, Name TEXT(20));"
    "CREATE TABLE VatRates(Id INTEGER PRIMARY KEY, Rate REAL, FromDate DATETIME);"
    "CREATE TABLE Branches(Id INTEGER PRIMARY KEY, Name TEXT(40), Address TEXT(80));"
    "CREATE INDEX IX_Receipts_Customer ON Receipts(Customer);"
    "INSERT INTO Branches VALUES(1, 'סניף ראשי', 'רחוב הרצל 1, תל אביב');"
    "INSERT INTO VatRates VALUES(100, 0.18, '2025-01-01 00:00:00');";

const char* const kWords[] = {"שולחן", "כיסא",  "מנורה", "ארון",  "מדף",  "שטיח", "וילון", "מחשב",
                              "מדפסת", "נייר",  "עט",    "מחברת", "תיק",  "כבל",  "מסך",   "מקלדת",
                              "עכבר",  "רמקול", "סוללה", "מטען",  "כוס",  "צלחת", "סיר",   "מחבת",
                              "כפית",  "מזלג",  "סכין",  "מגבת",  "סבון", "שמפו", "מברשת", "מסרק"};
const char* const kFirst[] = {"משה",  "דוד",  "שרה",  "רחל", "יוסף", "אברהם", "יעקב", "לאה",
                              "מרים", "אורי", "נועה", "תמר", "איתי", "רונית", "גיל",  "חנה"};
const char* const kLast[] = {"כהן", "לוי",     "מזרחי", "פרץ",  "ביטון", "אברהם", "פרידמן", "אזולאי",
                             "דהן", "אגבאריה", "חדד",   "גבאי", "שפירא", "קליין", "רוזן",   "בן דוד"};
const char* const kCities[] = {"תל אביב", "ירושלים", "חיפה", "באר שבע", "אשדוד", "נתניה", "פתח תקווה", "ראשון לציון"};

// A fixed pseudo-random sequence, so that every run builds the same database.
struct Random {
    // The state must not be zero: shifts and exclusive-ors would then return zero forever.
    std::uint64_t s = 88172645463325252ULL;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Gives 0 to n - 1, so callers add 1 where Ids start at 1. n must be positive; the remainder
    // is taken unsigned, so the result cannot be negative.
    long below(long n) { return static_cast<long>(next() % static_cast<std::uint64_t>(n)); }
};

// N is deduced from the array itself, so a list can grow without a count to maintain. Each call
// consumes one number of the sequence, so an added or removed call changes the data generated
// after it.
template <size_t N>
const char* pick(const char* const (&list)[N], Random& r) {
    return list[r.below(static_cast<long>(N))];
}

// "YYYY-MM-DD 00:00:00" of day `day` counted from 2015-01-01 (months of 28 days are enough).
std::string dateOf(long day) {
    // A year here is 12 x 28 = 336 days. Day 400 gives year 2015 + 1, month 1 + 14 % 12 = 3 and
    // day 1 + 8 = 9: "2016-03-09 00:00:00". The day must not be negative. The fixed width makes
    // text order equal to date order.
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld 00:00:00", 2015 + day / 336, 1 + (day / 28) % 12, 1 + day % 28);
    return text;
}

// A prepared INSERT filled by chained calls: i, d and t bind the next parameter from left to
// right, and go runs the row. The chain must supply a value for each question mark in column
// order, because a parameter left out keeps its value from the previous row.
class Insert {
public:
    Insert(sqlite3* db, const char* sql) : db_(db) { check(sqlite3_prepare_v2(db, sql, -1, &st_, nullptr), db, sql); }
    ~Insert() { sqlite3_finalize(st_); }
    Insert& i(std::int64_t v) {
        sqlite3_bind_int64(st_, ++k_, v);
        return *this;
    }
    Insert& d(double v) {
        sqlite3_bind_double(st_, ++k_, v);
        return *this;
    }
    Insert& t(const std::string& v) {
        // SQLite copies the text, so the binding does not depend on how long v lives.
        sqlite3_bind_text(st_, ++k_, v.c_str(), -1, SQLITE_TRANSIENT);
        return *this;
    }
    void go() {
        check(sqlite3_step(st_), db_, "insert");
        // The reset is needed before the statement can be bound again, and the counter returns to
        // 0 so that the next chain begins at parameter 1.
        sqlite3_reset(st_);
        k_ = 0;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    int k_ = 0;
};

// The names are known once the SELECT is prepared, so no row is read and an empty table works as
// well. They come in declared order.
std::vector<std::string> columnsOf(sqlite3* db, const std::string& schema, const std::string& table) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, ("SELECT * FROM " + schema + ".\"" + table + "\"").c_str(), -1, &st, nullptr), db,
          "columns");
    std::vector<std::string> names;
    for (int k = 0; k < sqlite3_column_count(st); ++k) names.emplace_back(sqlite3_column_name(st, k));
    sqlite3_finalize(st);
    return names;
}

// Collects the whole result as text before returning, so no statement is left open while the
// caller changes the schema. NULL becomes an empty string; callers convert counts with atol.
std::vector<std::vector<std::string>> query(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, sql.c_str());
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int k = 0; k < sqlite3_column_count(st); ++k) {
            const auto* t = sqlite3_column_text(st, k);
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(std::move(row));
    }
    // The loop ends on anything other than a row. Here a finished statement passes and an error
    // throws, so a partial result is never returned as a whole one.
    check(rc, db, sql.c_str());
    sqlite3_finalize(st);
    return rows;
}

// Tables of main that `old` has as well, without the password table.
std::vector<std::string> commonTables(sqlite3* db) {
    // Needs `old` to be attached. Names are matched without regard to case and returned as main
    // spells them, in order of creation. Branches exists only in the structure and OldNotes only
    // in the installed file, so neither is listed.
    std::vector<std::string> names;
    for (const auto& row : query(db,
                                 "SELECT m.name FROM main.sqlite_master m JOIN old.sqlite_master o ON o.type = 'table'"
                                 " AND upper(o.name) = upper(m.name) WHERE m.type = 'table'"
                                 " AND upper(m.name) NOT LIKE 'MSYS%' ORDER BY m.rowid"))
        names.push_back(row[0]);
    return names;
}

// The default flags lack SQLITE_OPEN_CREATE, so a missing file is an error instead of a new empty
// database.
sqlite3* openFile(const fs::path& file, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, flags, nullptr), db, "open");
    return db;
}

// The name `old` is fixed, because commonTables and the SQL of the copy and the check refer to it.
void attach(sqlite3* db, const fs::path& file) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS old", -1, &st, nullptr), db, "attach");
    sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), db, "attach");
    sqlite3_finalize(st);
}

}  // namespace

CompanySize CompanySize::forLines(long lines) {
    // The figures are row counts per million lines. Multiplying first keeps the integer division
    // exact enough for small sizes: 100 lines give 20000 * 100 / 1000000 = 2 customers. Items
    // would come to 0 there and are raised to 1, since makeCompany draws from these counts and
    // divides by the number of invoices.
    const auto part = [lines](long atMillion) { return std::max(1L, atMillion * lines / 1000000); };
    return {lines, part(20000), part(5000), part(200000), part(100000), part(10000)};
}

void makeCompanyStructure(const fs::path& file, const std::string& windowsPath) {
    fs::remove(file);
    sqlite3* db = openFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The schema text also inserts the delivered rows, which is why checkCompanyUpgrade adds the
    // structure's own counts to the installed ones.
    exec(db, std::string(kDeliveredSchema) + kIndexes);
    sqlite3_close(db);
    nelvo::db::setDatabasePassword(windowsPath, kPassword);
}

void makeCompany(const fs::path& file, const std::string& windowsPath, long lines) {
    const CompanySize n = CompanySize::forLines(lines);
    fs::remove(file);
    sqlite3* db = openFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A negative cache_size is in KiB, so this is 64 MiB. Journal and syncs are off because a
    // build that fails is simply repeated.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536");
    // OldNotes has no counterpart in the structure, so the installed file holds one table that the
    // hand copy and the row check pass over.
    exec(db, std::string(kInstalledSchema) +
                 "CREATE TABLE OldNotes(Id INTEGER PRIMARY KEY, Customer INTEGER, Note TEXT(200));");
    exec(db, "BEGIN");
    // Starts from the same state on every call, so the database depends on `lines` alone.
    Random r;
    {
        // The Insert objects live in this block so that their statements are finalized before the
        // commit and the close.
        Insert city(db, "INSERT INTO Cities VALUES(?,?)");
        // The 8 cities here, and the 6 payment methods and 6 units below, must agree with the
        // below(8) and below(6) draws further down, or rows would refer to Ids that do not exist.
        for (long i = 0; i < 8; ++i) city.i(i + 1).t(kCities[i]).go();
        Insert method(db, "INSERT INTO PayMethods VALUES(?,?)");
        const char* methods[] = {"מזומן", "המחאה", "כרטיס אשראי", "העברה בנקאית", "שובר", "אחר"};
        for (long i = 0; i < 6; ++i) method.i(i + 1).t(methods[i]).go();
        Insert unit(db, "INSERT INTO Units VALUES(?,?)");
        const char* units[] = {"יחידה", "קילו", "מטר", "ליטר", "קרטון", "שעה"};
        for (long i = 0; i < 6; ++i) unit.i(i + 1).t(units[i]).go();
        Insert vat(db, "INSERT INTO VatRates VALUES(?,?,?)");
        vat.i(1).d(0.16).t("2013-06-02 00:00:00").go();
        vat.i(2).d(0.17).t("2015-10-01 00:00:00").go();
        vat.i(3).d(0.18).t("2025-01-01 00:00:00").go();

        Insert customer(db, "INSERT INTO Customers VALUES(?,?,?,?,?,?,?,?)");
        for (long i = 1; i <= n.customers; ++i) {
            customer.i(i)
                .t(std::string(pick(kFirst, r)) + " " + pick(kLast, r) + " בע\"מ " + std::to_string(r.below(1000)))
                .t("רחוב " + std::string(pick(kLast, r)) + " " + std::to_string(1 + r.below(120)))
                .i(1 + r.below(8))
                .t("05" + std::to_string(10000000 + r.below(89999999)))
                .t(std::to_string(500000000 + r.below(99999999)))
                .d(r.below(10000000) / 100.0)
                .t(dateOf(r.below(3600)))
                .go();
        }
        Insert item(db, "INSERT INTO Items VALUES(?,?,?,?,?,?)");
        for (long i = 1; i <= n.items; ++i) {
            // Codes are unique but not in the order of the items.
            char code[24];
            // The multiplier has no common factor with 100000000, so codes do not repeat for up to
            // that many items. Item 1 gives P-54435761 and item 2 gives P-08871522.
            std::snprintf(code, sizeof code, "P-%08lu", static_cast<unsigned long>((i * 2654435761UL) % 100000000UL));
            item.i(i)
                .t(code)
                .t(std::string(pick(kWords, r)) + " " + pick(kWords, r) + " דגם " + std::to_string(i))
                .i(1 + r.below(6))
                .d(r.below(100000) / 100.0)
                .d(static_cast<double>(r.below(500)))
                .go();
        }

        // Invoices, their lines and receipts come in as the business goes, entered a few
        // days late and out of order; customers and items at random.
        Insert invoice(db, "INSERT INTO Invoices VALUES(?,?,?,?,?,?,?,?)");
        Insert line(db, "INSERT INTO InvoiceLines VALUES(?,?,?,?,?,?,?,?,?,?)");
        Insert receipt(db, "INSERT INTO Receipts VALUES(?,?,?,?,?,?,?,?)");
        Insert note(db, "INSERT INTO OldNotes VALUES(?,?,?)");
        // These run on across invoices. Comparing them with a cumulative target spreads the rows
        // evenly and reaches the exact totals at the last invoice.
        long lineId = 0, receiptId = 0, noteId = 0;
        for (long inv = 1; inv <= n.invoices; ++inv) {
            // Spreads the invoices over 3600 days and adds 0 to 39 days, so dates rise overall but
            // not strictly with the Id. Invoice 100000 of 200000 falls on day 1800 to 1839.
            const long day = inv * 3600 / n.invoices + r.below(40);
            const std::string issued = dateOf(day);
            const long customerId = 1 + r.below(n.customers);
            // The target up to this invoice less the lines already written. With 199 lines and 39
            // invoices, invoice 10 takes 1990 / 39 - 45 = 51 - 45 = 6 lines, while the first takes
            // 5.
            const long want = lines * inv / n.invoices - lineId;  // lines of this invoice
            double total = 0;
            for (long k = 1; k <= want; ++k) {
                const long itemId = 1 + r.below(n.items);
                const double qty = 1 + r.below(20), price = r.below(50000) / 100.0;
                total += qty * price;
                line.i(++lineId)
                    .i(inv)
                    .i(k)
                    .i(itemId)
                    .t(std::string(pick(kWords, r)) + " " + pick(kWords, r) + " דגם " + std::to_string(itemId))
                    .t(issued)
                    .d(qty)
                    .d(price)
                    .d(r.below(4) * 5.0)
                    .d(qty * price)
                    .go();
            }
            // Written after its lines because their sum is the total.
            invoice.i(inv)
                .i(customerId)
                .t(issued)
                .t(dateOf(day + 30))
                .d(total)
                .d(total * 0.17)
                .i(r.below(2))
                .t(r.below(3) ? "" : "חשבונית מס עבור " + std::string(pick(kWords, r)))
                .go();
            // With 100000 receipts for 200000 invoices the target is 0 at invoice 1 and 1 at
            // invoice 2, so every second invoice gets a receipt. Notes follow the same scheme.
            while (receiptId < n.receipts * inv / n.invoices) {
                receipt.i(++receiptId)
                    .i(customerId)
                    .i(inv)
                    .t(dateOf(day + r.below(60)))
                    .d(total / 2)
                    .i(1 + r.below(6))
                    .t("אסמכתא " + std::to_string(r.below(1000000)))
                    .t(r.below(4) ? "" : "תשלום חלקי")
                    .go();
            }
            while (noteId < n.notes * inv / n.invoices)
                note.i(++noteId).i(customerId).t("הערה ישנה על הלקוח " + std::to_string(customerId)).go();
        }
    }
    exec(db, "COMMIT");
    // Built once the rows are in, which is cheaper than updating each index with every insert.
    exec(db, kIndexes);
    sqlite3_close(db);
    nelvo::db::setDatabasePassword(windowsPath, kPassword);
}

// Does in one transaction what an expert would type: copy the structure file, attach the installed
// one and insert table by table. Rows that came with the structure stay.
Timing byHandCopy(const fs::path& structure, const fs::path& installed, const fs::path& out, bool rebuildIndexes) {
    fs::remove(out);
    ::sync();
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    fs::copy_file(structure, out);
    sqlite3* db = openFile(out);
    attach(db, installed);
    exec(db, "BEGIN");
    const std::vector<std::string> tables = commonTables(db);
    std::vector<std::vector<std::string>> indexes;
    if (rebuildIndexes) {
        std::string in;
        for (const std::string& t : tables) in += (in.empty() ? "'" : ",'") + t + "'";
        // Indexes that SQLite creates by itself have no SQL text and cannot be dropped, so they
        // are left out. The texts are kept here because dropping an index also removes its
        // definition from the schema.
        indexes = query(db,
                        "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
                        " AND tbl_name IN (" +
                            in + ")");
        for (const auto& ix : indexes) exec(db, "DROP INDEX main.\"" + ix[0] + "\"");
    }
    for (const std::string& t : tables) {
        std::string list;
        // The old table's columns are named on both sides, so values are matched by name and the
        // columns new in the structure take their defaults. Each old column must exist in the new
        // table.
        for (const std::string& c : columnsOf(db, "old", t)) list += (list.empty() ? "\"" : ",\"") + c + "\"";
        exec(db, "INSERT INTO main.\"" + t + "\"(" + list + ") SELECT " + list + " FROM old.\"" + t + "\"");
    }
    // The list is empty unless rebuildIndexes is set, so nothing runs in the plain variant. The
    // names carry no schema, so the indexes are created in main.
    for (const auto& ix : indexes) exec(db, ix[1]);
    exec(db, "COMMIT");
    sqlite3_close(db);
    // The clocks are read before the file size, after the close has finished the file. The size
    // has to be taken here because the file is deleted next.
    const Timing t{seconds(Clock::now() - start), cpuSeconds() - cpuStart, fs::file_size(out) / 1e6};
    fs::remove(out);
    return t;
}

void checkCompanyUpgrade(const fs::path& structure, const fs::path& installed, const fs::path& upgraded) {
    sqlite3* db = openFile(upgraded, SQLITE_OPEN_READONLY);
    attach(db, installed);
    for (const std::string& t : commonTables(db)) {
        const auto row =
            query(db, "SELECT (SELECT count(*) FROM main.\"" + t + "\"), (SELECT count(*) FROM old.\"" + t + "\")");
        sqlite3* s = openFile(structure, SQLITE_OPEN_READONLY);
        const long delivered = std::atol(query(s, "SELECT count(*) FROM \"" + t + "\"")[0][0].c_str());
        sqlite3_close(s);
        // Installed and delivered rows must both be present. VatRates has 3 installed and 1
        // delivered, so 4 are expected; a table delivered empty must match the installed count
        // exactly.
        if (std::atol(row[0][0].c_str()) != std::atol(row[0][1].c_str()) + delivered)
            throw std::runtime_error("table " + t + ": " + row[0][0] + " rows after the upgrade, " + row[0][1] +
                                     " installed and " + std::to_string(delivered) + " delivered");
    }
    // Sorting by name makes the two lists comparable element by element, SQL text included. The
    // unqualified sqlite_master is that of main, so indexes of the attached file do not mix in.
    const std::string indexSql = "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    const auto after = query(db, indexSql);
    sqlite3_close(db);
    sqlite3* s = openFile(structure, SQLITE_OPEN_READONLY);
    const auto delivered = query(s, indexSql);
    sqlite3_close(s);
    if (after != delivered) throw std::runtime_error("the upgraded file's indexes differ from the delivered ones");
}

}  // namespace bench
