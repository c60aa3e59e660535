// Benchmark of the database upgrade (not a test): prints its figures.
//
//   nelvo_bench [--rows N] [--companies N] [--company-rows N] [--runs N]
//
// 1. UpgradeBase of a table of N rows x 10 columns into a structure with one more trailing
//    column, against SQLite itself doing ATTACH + one INSERT INTO ... SELECT of the same rows
//    into a copy of the same structure file, in the same run.
// 2. BaseCopy over many company databases: time per company.
// 3. Peak memory (VmHWM) of an upgrade in a fresh process, for N/10 and N rows.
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
#include "platform/profile.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPassword = "b3nc";

// Answers every question with OK and shows nothing.
class QuietDialogs : public nelvo::UserDialogs {
public:
    int SystemMessage(const std::string& text, int style) override {
        if (style == nelvo::mb::Critical) std::fprintf(stderr, "failure: %s\n", text.c_str());
        return nelvo::mb::IdOk;
    }
    int ShowMessageBox(const std::string&, int, const std::string&) override { return nelvo::mb::IdOk; }
    [[noreturn]] void EndProgram() override { std::exit(3); }
    std::string DateText(nelvo::FileTime) override { return ""; }
    void Progress(const nelvo::ProgressStep&) override {}
};

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(sql.substr(0, 60) + ": " + msg);
    }
}

const char* const kColumns =
    "Id INTEGER PRIMARY KEY, Customer INTEGER, Amount REAL, Vat REAL, Description TEXT, Issued DATETIME, "
    "Due DATETIME, Quantity INTEGER, Remark TEXT, Rate REAL";
const char* const kColumnNames = "Id, Customer, Amount, Vat, Description, Issued, Due, Quantity, Remark, Rate";

// The structure: the same table with one more trailing column, no rows, the password verifier.
void makeStructure(const fs::path& file, const std::string& windowsPath) {
    fs::remove(file);
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open structure");
    exec(db, std::string("CREATE TABLE Invoices(") + kColumns + ", Notes TEXT DEFAULT '')");
    sqlite3_close(db);
    nelvo::db::setDatabasePassword(windowsPath, kPassword);
}

// An installed database of `rows` rows: integers, reals, Hebrew text, dates.
void makeInstalled(const fs::path& file, const std::string& windowsPath, long rows) {
    fs::remove(file);
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db, "open installed");
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    exec(db, std::string("CREATE TABLE Invoices(") + kColumns + ")");
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO Invoices VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr), db, "prepare");
    char text[128];
    for (long i = 1; i <= rows; ++i) {
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_int64(st, 2, 1000 + i % 977);
        sqlite3_bind_double(st, 3, (i % 100000) * 1.25);
        sqlite3_bind_double(st, 4, (i % 100000) * 0.17);
        std::snprintf(text, sizeof text, "חשבונית מס קבלה מספר %ld עבור לקוח %ld", i, i % 977);
        sqlite3_bind_text(st, 5, text, -1, SQLITE_TRANSIENT);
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
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
    nelvo::db::setDatabasePassword(windowsPath, kPassword);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of this process so far (user + system), which other programs on a busy
// machine do not inflate.
double cpuSeconds() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall;
    double cpu;
};

// SQLite alone: a copy of the structure file, ATTACH, one INSERT INTO ... SELECT, COMMIT.
Timing sqliteBaseline(const fs::path& structure, const fs::path& installed, const fs::path& out) {
    fs::remove(out);
    // Both sides start with nothing left to write back from earlier work.
    ::sync();
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    fs::copy_file(structure, out);
    sqlite3* db = nullptr;
    check(sqlite3_open(out.c_str(), &db), db, "open baseline");
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS old", -1, &st, nullptr), db, "attach");
    sqlite3_bind_text(st, 1, installed.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), db, "attach");
    sqlite3_finalize(st);
    exec(db, "BEGIN");
    exec(db, std::string("INSERT INTO main.Invoices(") + kColumnNames + ") SELECT * FROM old.Invoices");
    exec(db, "COMMIT");
    sqlite3_close(db);
    const Timing t{seconds(Clock::now() - start), cpuSeconds() - cpuStart};
    fs::remove(out);
    return t;
}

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
    fs::path native(const std::string& windowsBelowC) const { return prefix / "drive_c" / windowsBelowC; }
};

// One engine upgrade of a fresh copy of `installed`; returns its time.
Timing engineUpgrade(const fs::path& installed, const fs::path& workFolder, const std::string& workWindows,
                     const std::string& structureWindows) {
    fs::remove_all(workFolder);
    fs::create_directories(workFolder);
    fs::copy_file(installed, workFolder / "INVOICES.MDB");
    QuietDialogs ui;
    nelvo::Engine engine(ui, nelvo::EngineSettings{kPassword, nelvo::kDefaultCodePage});
    ::sync();
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    engine.UpgradeBase(structureWindows, workWindows + "\\INVOICES.MDB", "invoices.mdb");
    return {seconds(Clock::now() - start), cpuSeconds() - cpuStart};
}

long peakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Runs this program again to upgrade one database in a fresh process; returns its VmHWM in kB.
long peakOfUpgradeInChild(const std::string& self, const std::string& structureWindows,
                          const std::string& installedNative, const std::string& workNative,
                          const std::string& workWindows) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], STDOUT_FILENO);
        close(pipeFd[0]);
        execl(self.c_str(), self.c_str(), "--memory-child", structureWindows.c_str(), installedNative.c_str(),
              workNative.c_str(), workWindows.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFd[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("memory child failed: " + out);
    return std::atol(out.c_str());
}

int memoryChild(char** argv) {
    const std::string structureWindows = argv[2];
    const fs::path installed = argv[3];
    const fs::path work = argv[4];
    const std::string workWindows = argv[5];
    engineUpgrade(installed, work, workWindows, structureWindows);
    std::printf("%ld\n", peakKb());
    return 0;
}

struct Options {
    long rows = 1000000;
    int companies = 200;
    long companyRows = 5000;
    int runs = 3;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> long {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
            return std::atol(argv[++i]);
        };
        if (a == "--rows") o.rows = next();
        else if (a == "--companies") o.companies = static_cast<int>(next());
        else if (a == "--company-rows") o.companyRows = next();
        else if (a == "--runs") o.runs = static_cast<int>(next());
        else throw std::runtime_error("usage: nelvo_bench [--rows N] [--companies N] [--company-rows N] [--runs N]");
    }
    if (o.rows < 10 || o.companies < 1 || o.companyRows < 1 || o.runs < 1) throw std::runtime_error("bad value");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--memory-child") == 0) return memoryChild(argv);
    try {
        const Options o = parse(argc, argv);
        char pattern[] = "/tmp/nelvo-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        Bench b{pattern};
        fs::create_directories(b.native("windows"));
        setenv("WINEPREFIX", pattern, 1);
        const std::string self = fs::read_symlink("/proc/self/exe").string();

        // --- 1. one large database against SQLite itself
        fs::create_directories(b.native("bench"));
        makeStructure(b.native("bench/STRUCT.MDB"), "C:\\bench\\STRUCT.MDB");
        std::printf("building %ld rows x 10 columns ...\n", o.rows);
        makeInstalled(b.native("bench/INSTALLED.MDB"), "C:\\bench\\INSTALLED.MDB", o.rows);
        std::printf("installed database: %.1f MB\n", fs::file_size(b.native("bench/INSTALLED.MDB")) / 1e6);

        Timing bestEngine{1e30, 1e30}, bestSqlite{1e30, 1e30};
        for (int run = 0; run < o.runs; ++run) {
            const Timing s = sqliteBaseline(b.native("bench/STRUCT.MDB"), b.native("bench/INSTALLED.MDB"),
                                            b.native("bench/baseline.mdb"));
            const Timing e = engineUpgrade(b.native("bench/INSTALLED.MDB"), b.native("work"), "C:\\work",
                                           "C:\\bench\\STRUCT.MDB");
            const long carried = rowsIn(b.native("work/INVOICES.MDB"));
            if (carried != o.rows) throw std::runtime_error("upgrade carried " + std::to_string(carried) + " rows");
            std::printf("run %d: UpgradeBase %.3f s (cpu %.3f s), sqlite3 ATTACH + INSERT ... SELECT %.3f s (cpu %.3f s)\n",
                        run + 1, e.wall, e.cpu, s.wall, s.cpu);
            bestEngine = {std::min(bestEngine.wall, e.wall), std::min(bestEngine.cpu, e.cpu)};
            bestSqlite = {std::min(bestSqlite.wall, s.wall), std::min(bestSqlite.cpu, s.cpu)};
        }
        fs::remove_all(b.native("work"));
        std::printf("UpgradeBase of %ld rows: %.3f s (%.0f rows/s), cpu %.3f s\n", o.rows, bestEngine.wall,
                    o.rows / bestEngine.wall, bestEngine.cpu);
        std::printf("sqlite3 ATTACH + INSERT INTO ... SELECT: %.3f s, cpu %.3f s\n", bestSqlite.wall, bestSqlite.cpu);
        std::printf("ratio UpgradeBase / sqlite3: %.2f (must be at most 1.5); cpu ratio %.2f\n",
                    bestEngine.wall / bestSqlite.wall, bestEngine.cpu / bestSqlite.cpu);

        // --- 3. peak memory at two sizes, each in a fresh process
        const long smallRows = std::max(10L, o.rows / 10);
        makeInstalled(b.native("bench/SMALL.MDB"), "C:\\bench\\SMALL.MDB", smallRows);
        const long peakSmall = peakOfUpgradeInChild(self, "C:\\bench\\STRUCT.MDB", b.native("bench/SMALL.MDB"),
                                                    b.native("work"), "C:\\work");
        const long peakLarge = peakOfUpgradeInChild(self, "C:\\bench\\STRUCT.MDB", b.native("bench/INSTALLED.MDB"),
                                                    b.native("work"), "C:\\work");
        fs::remove_all(b.native("work"));
        std::printf("peak memory (VmHWM): %ld rows %.1f MB, %ld rows %.1f MB\n", smallRows, peakSmall / 1024.0,
                    o.rows, peakLarge / 1024.0);
        fs::remove(b.native("bench/INSTALLED.MDB"));
        fs::remove(b.native("bench/SMALL.MDB"));

        // --- 2. every company database from the template
        std::printf("building %d company databases of %ld rows ...\n", o.companies, o.companyRows);
        makeInstalled(b.native("bench/COMPANY.MDB"), "C:\\bench\\COMPANY.MDB", o.companyRows);
        std::string names = "[common]\ntemplate=C:\\bench\\STRUCT.MDB\n[company names]\n";
        std::string paths = "[company paths]\n";
        for (int k = 1; k <= o.companies; ++k) {
            const std::string folder = "co" + std::to_string(k);
            fs::create_directories(b.native(folder));
            fs::copy_file(b.native("bench/COMPANY.MDB"), b.native(folder + "/INVOICES.MDB"));
            names += std::to_string(k) + "=חברה " + std::to_string(k) + "\n";
            paths += std::to_string(k) + "=C:\\" + folder + "\\INVOICES.MDB\n";
        }
        {
            std::ofstream defs(b.native("windows/defs.ini"), std::ios::binary);
            defs << nelvo::platform::encodeCodePage(names + paths, nelvo::kDefaultCodePage);
        }
        QuietDialogs ui;
        nelvo::Engine engine(ui, nelvo::EngineSettings{kPassword, nelvo::kDefaultCodePage});
        engine.context.settingsFile = "C:\\windows\\defs.ini";
        const auto start = Clock::now();
        engine.BaseCopy();
        const double total = seconds(Clock::now() - start);
        if (engine.failuresReported() != 0) throw std::runtime_error("BaseCopy reported a failure");
        if (rowsIn(b.native("co" + std::to_string(o.companies) + "/INVOICES.MDB")) != o.companyRows)
            throw std::runtime_error("BaseCopy lost rows");
        std::printf("BaseCopy of %d companies x %ld rows: %.2f s, %.1f ms per company\n", o.companies, o.companyRows,
                    total, total * 1000.0 / o.companies);

        fs::remove_all(b.prefix);
        return 0;
    } catch (const nelvo::Failure& f) {
        std::fprintf(stderr, "nelvo_bench: failure %d: %s\n", f.number(), f.description().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nelvo_bench: %s\n", e.what());
    }
    return 1;
}
