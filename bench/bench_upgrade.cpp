// Benchmark of the database upgrade (not a test): prints its figures.
//
//   nelvo_bench [--rows N] [--lines N,N…] [--companies N] [--company-lines N] [--runs N]
//
// 1. A plain table: UpgradeBase of a table of N rows x 10 columns into a structure with one
//    more trailing column, against SQLite itself doing ATTACH + one INSERT INTO ... SELECT of
//    the same rows into a copy of the same structure file, in the same run; medians of --runs
//    (--rows 0 leaves it out). Goal: at most 1.2 times SQLite's time.
// 2. A company database shaped like the product's (company_bench.h) at each size of --lines
//    (invoice lines; the other tables in proportion): UpgradeBase against an expert by hand
//    with sqlite3, (a) ATTACH + INSERT INTO … SELECT per table and (b) the same with the
//    secondary indexes dropped before and built after; medians of --runs, and peak memory.
// 3. Peak memory (VmHWM) of the plain table's upgrade in a fresh process, for N/10 and N rows
//    (goal at 1M rows: at most 80 MB).
// 4. BaseCopy over --companies company databases of --company-lines lines: time per company.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/dao.h"
#include "engine/engine.h"
#include "bench/company_bench.h"
#include "platform/profile.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

// makeStructure and makeInstalled both build their table from this text, so the first ten columns
// match in name, type and order, and the structure differs only by what it appends.
const char* const kColumns =
    "Id INTEGER PRIMARY KEY, Customer INTEGER, Amount REAL, Vat REAL, Description TEXT, Issued DATETIME, "
    "Due DATETIME, Quantity INTEGER, Remark TEXT, Rate REAL";
// These names must stay in the order of kColumns: sqliteBaseline pairs them by position with a
// SELECT * from the installed table. Notes is not among them, so copied rows take its default.
const char* const kColumnNames = "Id, Customer, Amount, Vat, Description, Issued, Due, Quantity, Remark, Rate";

// The structure: the same table with one more trailing column, no rows, the password verifier.
void makeStructure(const fs::path& file, const std::string& windowsPath) {
    // An existing file would already hold the Invoices table and make CREATE TABLE fail. A missing
    // file is no error for fs::remove.
    fs::remove(file);
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open structure");
    exec(db, std::string("CREATE TABLE Invoices(") + kColumns + ", Notes TEXT DEFAULT '')");
    sqlite3_close(db);
    // The connection is closed first, because this call opens the file anew by its Windows path.
    // Both parameters must therefore name the same file, once natively and once as C:\....
    nelvo::db::setDatabasePassword(windowsPath, kPassword);
}

// An installed database of `rows` rows: integers, reals, Hebrew text, dates.
void makeInstalled(const fs::path& file, const std::string& windowsPath, long rows) {
    fs::remove(file);
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open installed");
    // Without a rollback journal or syncs the build is fast, at the price that a crash midway can
    // leave a broken file. That is acceptable for input that is built again from nothing.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    exec(db, std::string("CREATE TABLE Invoices(") + kColumns + ")");
    // One transaction spans the whole build; otherwise each INSERT would commit by itself.
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO Invoices VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr), db, "prepare");
    char text[128];
    // Values are derived from i alone, so the same row count gives the same table. Row 1000 gets
    // customer 1000 + 1000 % 977 = 1023 and amount 1250.0.
    for (long i = 1; i <= rows; ++i) {
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_int64(st, 2, 1000 + i % 977);
        sqlite3_bind_double(st, 3, (i % 100000) * 1.25);
        sqlite3_bind_double(st, 4, (i % 100000) * 0.17);
        std::snprintf(text, sizeof text, "חשבונית מס קבלה מספר %ld עבור לקוח %ld", i, i % 977);
        // SQLITE_TRANSIENT makes SQLite copy the text at once. The same buffer is overwritten for
        // the next columns before the row is stepped, so a static binding would leave several
        // columns pointing at the last text written.
        sqlite3_bind_text(st, 5, text, -1, SQLITE_TRANSIENT);
        // Days stop at 28, so the date exists in whatever month comes up. Row 1000 gives year 10 +
        // 10, month 1 + 4, day 1 + 20, hour 16 and minute 40: "2020-05-21 16:40:00".
        std::snprintf(text, sizeof text, "20%02ld-%02ld-%02ld %02ld:%02ld:00", 10 + i % 15, 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60);
        sqlite3_bind_text(st, 6, text, -1, SQLITE_TRANSIENT);
        std::snprintf(text, sizeof text, "20%02ld-%02ld-%02ld 00:00:00", 10 + i % 15, 1 + (i + 1) % 12, 1 + i % 28);
        sqlite3_bind_text(st, 7, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 8, i % 50);
        std::snprintf(text, sizeof text, "הערה %ld", i % 1000);
        sqlite3_bind_text(st, 9, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 10, 0.17);
        check(sqlite3_step(st), db, "insert");
        // A stepped statement must be reset before it accepts new bindings. The old bindings
        // survive the reset, but each of the ten is replaced in the next round.
        sqlite3_reset(st);
    }
    // sqlite3_close refuses to close a connection that still has an unfinalized statement.
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
    nelvo::db::setDatabasePassword(windowsPath, kPassword);
}

// SQLite alone: a copy of the structure file, ATTACH, one INSERT INTO ... SELECT, COMMIT.
Timing sqliteBaseline(const fs::path& structure, const fs::path& installed, const fs::path& out) {
    fs::remove(out);
    // Both sides start with nothing left to write back from earlier work.
    ::sync();
    // The clocks start after the sync but before the copy, so making the output file counts
    // towards SQLite's time.
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    fs::copy_file(structure, out);
    sqlite3* db = nullptr;
    check(sqlite3_open(out.c_str(), &db), db, "open baseline");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS old", -1, &st, nullptr), db, "attach");
    // Binding the path as a parameter avoids quoting it inside the SQL text.
    sqlite3_bind_text(st, 1, installed.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), db, "attach");
    sqlite3_finalize(st);
    exec(db, "BEGIN");
    exec(db, std::string("INSERT INTO main.Invoices(") + kColumnNames + ") SELECT * FROM old.Invoices");
    exec(db, "COMMIT");
    sqlite3_close(db);
    // Taken after the close and before the removal, so closing the file is measured and deleting
    // it is not. The megabytes field keeps its default of 0.
    const Timing t{seconds(Clock::now() - start), cpuSeconds() - cpuStart};
    fs::remove(out);
    return t;
}

// Opens the file read-only, so that counting cannot change the result being checked. The count
// comes from Invoices, the one table of the plain benchmark, and a count(*) gives a row even when
// the table is empty.
long rowsIn(const fs::path& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open result");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT count(*) FROM Invoices", -1, &st, nullptr), db, "count");
    check(sqlite3_step(st), db, "count");
    const long n = static_cast<long>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

struct Bench {
    fs::path prefix;
    // native("bench/STRUCT.MDB") is <prefix>/drive_c/bench/STRUCT.MDB, the partner of
    // C:\bench\STRUCT.MDB. The argument must be relative and use forward slashes; with a leading
    // slash, the path operator would drop the prefix.
    fs::path native(const std::string& windowsBelowC) const { return prefix / "drive_c" / windowsBelowC; }
};

// One engine upgrade of a fresh copy of `installed`; returns its time.
Timing engineUpgrade(const fs::path& installed, const fs::path& workFolder, const std::string& workWindows,
                     const std::string& structureWindows) {
    // The upgrade works on the copy in this folder, so `installed` stays the same for the next
    // run. workFolder and workWindows must name the same folder. The upgraded file is left behind
    // for the caller to check, until the next call empties the folder.
    fs::remove_all(workFolder);
    fs::create_directories(workFolder);
    fs::copy_file(installed, workFolder / "INVOICES.MDB");
    QuietDialogs ui;
    nelvo::Engine engine(ui, nelvo::EngineSettings{kPassword, nelvo::kDefaultCodePage});
    ::sync();
    // Copying the installed file and constructing the engine happen before the clocks start, so
    // the figures cover the UpgradeBase call alone.
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    engine.UpgradeBase(structureWindows, workWindows + "\\INVOICES.MDB", "invoices.mdb");
    return {seconds(Clock::now() - start), cpuSeconds() - cpuStart};
}

// Runs this program again to upgrade one database in a fresh process; returns its VmHWM in kB.
long peakOfUpgradeInChild(const std::string& self, const std::string& structureWindows,
                          const std::string& installedNative, const std::string& workNative,
                          const std::string& workWindows) {
    // VmHWM is a high-water mark, so this process would also report the memory used for building
    // databases and for earlier upgrades. The child starts with a new image, performs one
    // engineUpgrade in memoryChild and prints its peak, which comes back through this pipe in
    // place of its standard output.
    int pipeFd[2];
    if (pipe(pipeFd) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], STDOUT_FILENO);
        close(pipeFd[0]);
        // The order of these arguments is the one memoryChild reads. With the program name and the
        // flag they make the argc of 6 that main tests for.
        execl(self.c_str(), self.c_str(), "--memory-child", structureWindows.c_str(), installedNative.c_str(),
              workNative.c_str(), workWindows.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips flushing stdio, so text still buffered from
        // the parent is not written a second time, and 127 makes the status check below throw.
        _exit(127);
    }
    // The parent must give up its own write end, or read would never report the end of the data
    // after the child has exited.
    close(pipeFd[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
    // would never exit.
    waitpid(pid, &status, 0);
    // Covers a child ended by a signal as well as one with a nonzero exit code, such as the 3 of
    // QuietDialogs::EndProgram. The child's error text goes to the shared standard error; `out`
    // holds what it printed to standard output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("memory child failed: " + out);
    return std::atol(out.c_str());
}

// The other end of peakOfUpgradeInChild. The parent parses the start of standard output as a
// number, so nothing may be printed there before the peak.
int memoryChild(char** argv) {
    const std::string structureWindows = argv[2];
    const fs::path installed = argv[3];
    const fs::path work = argv[4];
    const std::string workWindows = argv[5];
    engineUpgrade(installed, work, workWindows, structureWindows);
    std::printf("%ld\n", peakKb());
    return 0;
}

// The defaults are used for options not given on the command line; parse checks the final values,
// and 0 for rows or companies makes main skip that part.
struct Options {
    long rows = 1000000;
    std::vector<long> lines{100000, 1000000};
    int companies = 50;
    long companyLines = 100000;
    int runs = 3;
    bool engineOnly = false;  // for a profiler: only UpgradeBase of the company databases
    bool keep = false;        // keeps the files made, for a look by hand
};

// Reads the options from left to right, so a repeated option takes its last value. Ranges are
// checked once at the end, and an unknown option throws the usage text, which main prints.
Options parse(int argc, char** argv) {
    Options o;
    const char* usage =
        "usage: nelvo_bench [--rows N] [--lines N,N...] [--companies N] [--company-lines N] [--runs N] [--engine-only] [--keep]";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves i onto it, so the loop does not
        // read the value as an option. `next` builds on it for numbers.
        auto text = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
            return argv[++i];
        };
        auto next = [&]() -> long { return std::atol(text().c_str()); };
        if (a == "--rows")
            o.rows = next();
        else if (a == "--companies")
            o.companies = static_cast<int>(next());
        else if (a == "--company-lines")
            o.companyLines = next();
        else if (a == "--runs")
            o.runs = static_cast<int>(next());
        else if (a == "--engine-only")
            o.engineOnly = true;
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--lines") {
            // A given list replaces the default sizes instead of adding to them.
            o.lines.clear();
            const std::string list = text();
            // The `<=` and the min let the last piece, which has no comma after it, be read too.
            // For "100,2000" the commas are found at 3 and, capped, at 8; at then becomes 9 and
            // the loop ends. An empty piece reads as 0 and is rejected by the check for values
            // below 100.
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                o.lines.push_back(std::atol(list.substr(at, comma - at).c_str()));
                at = comma + 1;
            }
        } else
            throw std::runtime_error(usage);
    }
    const bool badLines = std::any_of(o.lines.begin(), o.lines.end(), [](long n) { return n < 100; });
    // Zero rows is allowed because it leaves the plain table out, while 1 to 9 is not. At least
    // one run is needed because spreadOf reads elements of its list without testing for an empty
    // one.
    if ((o.rows != 0 && o.rows < 10) || badLines || o.companies < 0 || o.companyLines < 100 || o.runs < 1)
        throw std::runtime_error(std::string("bad value; ") + usage);
    return o;
}

struct Spread {
    double median, low, high;
};

// Takes the list by value, so sorting leaves the caller's order alone. The list must not be empty.
// Three values give the middle one; with an even count the upper of the two middle values is
// taken, so 1, 2, 3, 4 gives 3.
Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// Both contenders read the same INSTALLED.MDB and STRUCT.MDB, and in each run the baseline goes
// first. Times are collected per run and reduced to medians afterwards; the memory figures come
// from separate child processes.
void singleTable(const Options& o, const Bench& b, const std::string& self) {
    fs::create_directories(b.native("bench"));
    makeStructure(b.native("bench/STRUCT.MDB"), "C:\\bench\\STRUCT.MDB");
    std::printf("building %ld rows x 10 columns ...\n", o.rows);
    makeInstalled(b.native("bench/INSTALLED.MDB"), "C:\\bench\\INSTALLED.MDB", o.rows);
    std::printf("installed database: %.1f MB\n", fs::file_size(b.native("bench/INSTALLED.MDB")) / 1e6);

    std::vector<double> engine, sqlite, cpuEngine, cpuSqlite;
    for (int run = 0; run < o.runs; ++run) {
        const Timing s = sqliteBaseline(b.native("bench/STRUCT.MDB"), b.native("bench/INSTALLED.MDB"),
                                        b.native("bench/baseline.mdb"));
        const Timing e =
            engineUpgrade(b.native("bench/INSTALLED.MDB"), b.native("work"), "C:\\work", "C:\\bench\\STRUCT.MDB");
        // Must come before the next engineUpgrade, which empties the work folder. A wrong row
        // count stops the benchmark, so no time is reported for an incomplete upgrade.
        const long carried = rowsIn(b.native("work/INVOICES.MDB"));
        if (carried != o.rows) throw std::runtime_error("upgrade carried " + std::to_string(carried) + " rows");
        std::printf("run %d: UpgradeBase %.3f s (cpu %.3f s), sqlite3 ATTACH + INSERT ... SELECT %.3f s (cpu %.3f s)\n",
                    run + 1, e.wall, e.cpu, s.wall, s.cpu);
        engine.push_back(e.wall), sqlite.push_back(s.wall), cpuEngine.push_back(e.cpu), cpuSqlite.push_back(s.cpu);
    }
    fs::remove_all(b.native("work"));
    const Spread e = spreadOf(engine), q = spreadOf(sqlite);
    std::printf("plain table of %ld rows x 10 columns, median of %d (low-high):\n", o.rows, o.runs);
    std::printf("  UpgradeBase                          %7.3f s (%.3f-%.3f), cpu %.3f s, %.0f rows/s\n", e.median,
                e.low, e.high, spreadOf(cpuEngine).median, o.rows / e.median);
    std::printf("  sqlite3 ATTACH + INSERT ... SELECT   %7.3f s (%.3f-%.3f), cpu %.3f s\n", q.median, q.low, q.high,
                spreadOf(cpuSqlite).median);
    // This is the ratio of the two medians, not the median of the per-run ratios: 1.5 s against
    // 1.25 s prints 1.20.
    std::printf("  ratio UpgradeBase / sqlite3 %.2f (goal at most 1.2); cpu ratio %.2f\n", e.median / q.median,
                spreadOf(cpuEngine).median / spreadOf(cpuSqlite).median);

    // Peak memory at two sizes, each in a fresh process.
    const long smallRows = std::max(10L, o.rows / 10);
    // A tenth of the rows but at least 10: 1000000 gives 100000, while 50 gives 10. Two sizes show
    // whether the peak grows with the table.
    makeInstalled(b.native("bench/SMALL.MDB"), "C:\\bench\\SMALL.MDB", smallRows);
    const long peakSmall =
        peakOfUpgradeInChild(self, "C:\\bench\\STRUCT.MDB", b.native("bench/SMALL.MDB"), b.native("work"), "C:\\work");
    const long peakLarge = peakOfUpgradeInChild(self, "C:\\bench\\STRUCT.MDB", b.native("bench/INSTALLED.MDB"),
                                                b.native("work"), "C:\\work");
    fs::remove_all(b.native("work"));
    // The peaks arrive in kB and are divided by 1024, so 81920 prints as 80.0. File sizes
    // elsewhere are bytes divided by a million.
    std::printf("  peak memory (VmHWM): %ld rows %.1f MB, %ld rows %.1f MB (goal at most 80 MB)\n", smallRows,
                peakSmall / 1024.0, o.rows, peakLarge / 1024.0);
    fs::remove(b.native("bench/INSTALLED.MDB"));
    fs::remove(b.native("bench/SMALL.MDB"));
}

// Builds the structure and one installed database, then times two hand-written copies and the
// engine on them in turn. With engineOnly it stops after timing the engine.
void companyDatabase(long lines, int runs, bool engineOnly, const Bench& b, const std::string& self) {
    const CompanySize n = CompanySize::forLines(lines);
    std::printf("\ncompany database of %ld invoice lines: %ld customers, %ld items, %ld invoices, %ld receipts%s\n",
                lines, n.customers, n.items, n.invoices, n.receipts,
                lines < 1000000 ? " (scaled down in proportion)" : "");
    fs::create_directories(b.native("bench"));
    makeCompanyStructure(b.native("bench/CSTRUCT.MDB"), "C:\\bench\\CSTRUCT.MDB");
    makeCompany(b.native("bench/COMPANY.MDB"), "C:\\bench\\COMPANY.MDB", lines);
    std::printf("installed company database: %.1f MB\n", fs::file_size(b.native("bench/COMPANY.MDB")) / 1e6);

    // This switch acts here only; the plain table and the BaseCopy part are left out with --rows 0
    // and --companies 0. The files stay in place, and the next size overwrites them.
    if (engineOnly) {
        for (int run = 0; run < runs; ++run) {
            const Timing e =
                engineUpgrade(b.native("bench/COMPANY.MDB"), b.native("work"), "C:\\work", "C:\\bench\\CSTRUCT.MDB");
            std::printf("run %d: UpgradeBase %.3f s (cpu %.3f)\n", run + 1, e.wall, e.cpu);
        }
        return;
    }
    std::vector<double> engine, plain, rebuilt, cpuEngine, cpuPlain, cpuRebuilt;
    double sizeEngine = 0, sizePlain = 0, sizeRebuilt = 0;
    for (int run = 0; run < runs; ++run) {
        // The last argument selects the variant: false keeps the indexes during the copy (a), true
        // drops and rebuilds them (b). Both can use one output name because byHandCopy deletes the
        // file before and after, which is why the file size travels in the Timing.
        const Timing a = byHandCopy(b.native("bench/CSTRUCT.MDB"), b.native("bench/COMPANY.MDB"),
                                    b.native("bench/byhand.mdb"), false);
        const Timing r = byHandCopy(b.native("bench/CSTRUCT.MDB"), b.native("bench/COMPANY.MDB"),
                                    b.native("bench/byhand.mdb"), true);
        const Timing e =
            engineUpgrade(b.native("bench/COMPANY.MDB"), b.native("work"), "C:\\work", "C:\\bench\\CSTRUCT.MDB");
        // Throws if rows or indexes are not as expected, so a fast but wrong upgrade yields no
        // figures. It lies outside the timed part.
        checkCompanyUpgrade(b.native("bench/CSTRUCT.MDB"), b.native("bench/COMPANY.MDB"),
                            b.native("work/INVOICES.MDB"));
        // The sizes are overwritten in each run, so the figures printed below are those of the
        // last one.
        sizeEngine = fs::file_size(b.native("work/INVOICES.MDB")) / 1e6;
        sizePlain = a.megabytes, sizeRebuilt = r.megabytes;
        std::printf("run %d: UpgradeBase %.3f s (cpu %.3f), (a) %.3f s (cpu %.3f), (b) %.3f s (cpu %.3f)\n", run + 1,
                    e.wall, e.cpu, a.wall, a.cpu, r.wall, r.cpu);
        engine.push_back(e.wall), plain.push_back(a.wall), rebuilt.push_back(r.wall);
        cpuEngine.push_back(e.cpu), cpuPlain.push_back(a.cpu), cpuRebuilt.push_back(r.cpu);
    }
    fs::remove_all(b.native("work"));
    const Spread e = spreadOf(engine), a = spreadOf(plain), r = spreadOf(rebuilt);
    // The better hand method is chosen by its median. Wall and processor time are chosen
    // separately, so the two minima may come from different variants.
    const double better = std::min(a.median, r.median);
    const double betterCpu = std::min(spreadOf(cpuPlain).median, spreadOf(cpuRebuilt).median);
    std::printf("%ld lines, median of %d (low-high):\n", lines, runs);
    std::printf("  UpgradeBase                          %7.3f s (%.3f-%.3f), cpu %.3f s\n", e.median, e.low, e.high,
                spreadOf(cpuEngine).median);
    std::printf("  (a) ATTACH + INSERT ... SELECT       %7.3f s (%.3f-%.3f), cpu %.3f s\n", a.median, a.low, a.high,
                spreadOf(cpuPlain).median);
    std::printf("  (b) the same, indexes built after    %7.3f s (%.3f-%.3f), cpu %.3f s\n", r.median, r.low, r.high,
                spreadOf(cpuRebuilt).median);
    std::printf("  upgraded file: UpgradeBase %.1f MB, (a) %.1f MB, (b) %.1f MB\n", sizeEngine, sizePlain, sizeRebuilt);
    // With medians of 4 s for UpgradeBase, 8 s for (a) and 5 s for (b), this prints 0.50, 0.80 and
    // 0.80.
    std::printf("  ratio UpgradeBase / (a) %.2f, / (b) %.2f, / better %.2f (aim 0.8, at most 1.0); cpu / better %.2f\n",
                e.median / a.median, e.median / r.median, e.median / better, spreadOf(cpuEngine).median / betterCpu);
    // Needs COMPANY.MDB, so the removal has to wait until the child is done.
    const long peak = peakOfUpgradeInChild(self, "C:\\bench\\CSTRUCT.MDB", b.native("bench/COMPANY.MDB"),
                                           b.native("work"), "C:\\work");
    fs::remove_all(b.native("work"));
    std::printf("  peak memory (VmHWM) of UpgradeBase   %.1f MB\n", peak / 1024.0);
    fs::remove(b.native("bench/COMPANY.MDB"));
}

// Builds one company database, copies it into a folder per company and lists the copies in a
// settings file for BaseCopy. The caller makes sure that there is at least one company; the time
// per company is divided by that count.
void companies(const Options& o, const Bench& b) {
    std::printf("\nbuilding %d company databases of %ld lines ...\n", o.companies, o.companyLines);
    fs::create_directories(b.native("bench"));
    makeCompanyStructure(b.native("bench/CSTRUCT.MDB"), "C:\\bench\\CSTRUCT.MDB");
    makeCompany(b.native("bench/COMPANY.MDB"), "C:\\bench\\COMPANY.MDB", o.companyLines);
    // Names and paths grow side by side and are joined on writing, because each belongs to its own
    // section. Company 1 has the key 1 in both, with C:\co1\INVOICES.MDB as its path.
    std::string names = "[common]\ntemplate=C:\\bench\\CSTRUCT.MDB\n[company names]\n";
    std::string paths = "[company paths]\n";
    for (int k = 1; k <= o.companies; ++k) {
        const std::string folder = "co" + std::to_string(k);
        fs::create_directories(b.native(folder));
        fs::copy_file(b.native("bench/COMPANY.MDB"), b.native(folder + "/INVOICES.MDB"));
        names += std::to_string(k) + "=חברה " + std::to_string(k) + "\n";
        paths += std::to_string(k) + "=C:\\" + folder + "\\INVOICES.MDB\n";
    }
    {
        // The inner block closes the stream, so the settings are fully written before BaseCopy
        // runs. They are encoded with the same code page that the engine is constructed with.
        std::ofstream defs(b.native("windows/defs.ini"), std::ios::binary);
        defs << nelvo::platform::encodeCodePage(names + paths, nelvo::kDefaultCodePage);
    }
    QuietDialogs ui;
    nelvo::Engine engine(ui, nelvo::EngineSettings{kPassword, nelvo::kDefaultCodePage});
    engine.context.settingsFile = "C:\\windows\\defs.ini";
    ::sync();
    const auto start = Clock::now();
    engine.BaseCopy();
    const double total = seconds(Clock::now() - start);
    // QuietDialogs answers every message with OK, so the engine's own count is what turns a
    // reported failure into an error here.
    if (engine.failuresReported() != 0) throw std::runtime_error("BaseCopy reported a failure");
    // One company is enough of a sample, since the folders all started from the same file; the
    // last one listed is taken.
    checkCompanyUpgrade(b.native("bench/CSTRUCT.MDB"), b.native("bench/COMPANY.MDB"),
                        b.native("co" + std::to_string(o.companies) + "/INVOICES.MDB"));
    std::printf("BaseCopy of %d companies x %ld lines: %.2f s, %.1f ms per company\n", o.companies, o.companyLines,
                total, total * 1000.0 / o.companies);
    for (int k = 1; k <= o.companies; ++k) fs::remove_all(b.native("co" + std::to_string(k)));
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before a temporary folder is made: the child works in its parent's folder and
    // inherits WINEPREFIX from it. An exception here is not caught, so the child aborts and the
    // parent sees an abnormal end.
    if (argc == 6 && std::strcmp(argv[1], "--memory-child") == 0) return memoryChild(argv);
    try {
        const Options o = parse(argc, argv);
        // mkdtemp replaces the X's in place, so this must be a writable array. Afterwards it holds
        // the name of the folder actually created.
        char pattern[] = "/tmp/nelvo-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        Bench b{pattern};
        fs::create_directories(b.native("windows"));
        setenv("WINEPREFIX", pattern, 1);
        // execl does not search PATH, and argv[0] may be a bare name, so the child is started by
        // the real path of the running program.
        const std::string self = fs::read_symlink("/proc/self/exe").string();

        if (o.rows > 0) singleTable(o, b, self);
        for (long lines : o.lines) companyDatabase(lines, o.runs, o.engineOnly, b, self);
        if (o.companies > 0) companies(o, b);

        // Reached only when every part has succeeded; after an exception the folder stays on disk.
        // Even with --keep, files that the parts delete themselves are gone.
        if (o.keep)
            std::printf("files kept in %s\n", b.prefix.c_str());
        else
            fs::remove_all(b.prefix);
        return 0;
    } catch (const nelvo::Failure& f) {
        std::fprintf(stderr, "nelvo_bench: failure %d: %s\n", f.number(), f.description().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nelvo_bench: %s\n", e.what());
    }
    return 1;
}
