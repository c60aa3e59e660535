// nelvo-update access-check run as a person runs it, against the SQLite ODBC driver
// ("SQLite3" from libsqliteodbc) in its SQLite dialect: the report, the files it leaves, what
// the upgraded file really holds (read here with SQLite itself, not through the check), and
// that nothing outside FOLDER changes, also when it refuses or fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_prefix.h"

namespace nelvo::test {
namespace {

namespace fs = std::filesystem;

bool driverInstalled(const std::string& name) {
    std::ifstream ini("/etc/odbcinst.ini");
    std::string line;
    while (std::getline(ini, line))
        if (line == "[" + name + "]") return true;
    return false;
}

std::string shown(const ChildRun& r) {
    std::ostringstream s;
    PrintTo(r, &s);
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every entry under `root` but `skip`: its kind, bytes, mode and time, so that a change shows.
std::map<std::string, std::string> treeOf(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (p == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // A folder's own time changes with its entries (FOLDER made in its parent): its entries tell.
        std::string entry = std::to_string(st.st_mode);
        if (!S_ISDIR(st.st_mode))
            entry += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) entry += " " + readFile(p);
        if (S_ISLNK(st.st_mode)) entry += " -> " + fs::read_symlink(p).string();
        tree[fs::relative(p, root).string()] = entry;
    }
    return tree;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AccessCheck : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() / ("nelvo-access-check-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch_);
        env_ = cleanEnvironment(scratch_);
        // The user's own folder beside FOLDER, and settings of their own.
        fs::create_directories(scratch_ / "work");
        std::ofstream(scratch_ / "work" / "ledger.txt") << "the user's own file\n";
        fs::create_directories(scratch_ / "home" / ".config" / "nelvo");
        std::ofstream(scratch_ / "home" / ".config" / "nelvo" / "nelvo.ini") << "[Nelvo]\nInvoicesPassword=Ab12\n";
        env_["WINEPREFIX"] = (scratch_ / "prefix").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(scratch_ / "work", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(scratch_, ec);
    }

    ChildRun run(std::vector<std::string> args) { return run(std::move(args), env_); }
    ChildRun run(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
        args.insert(args.begin(), NELVO_UPDATE_PROGRAM);
        return runChild(args, env, scratch_ / "child", 120);
    }
    fs::path folder() const { return scratch_ / "work" / "check"; }
    // What a run may not change: everything in the scratch tree but FOLDER and the child's output.
    std::map<std::string, std::string> outside() const {
        std::map<std::string, std::string> t = treeOf(scratch_, folder());
        for (auto it = t.begin(); it != t.end();) it = it->first.rfind("child", 0) == 0 ? t.erase(it) : std::next(it);
        return t;
    }

    fs::path scratch_;
    std::map<std::string, std::string> env_;
};

TEST_F(AccessCheck, EveryCheckHoldsThroughTheSqliteDriverAndTheReportSaysWhat) {
    if (!driverInstalled("SQLite3"))
        GTEST_SKIP() << "the SQLite ODBC driver \"SQLite3\" (libsqliteodbc) is not registered";
    const auto before = outside();
    const ChildRun r = run({"access-check", "--sqlite", folder().string()});
    ASSERT_EQ(r.exitCode, 0) << shown(r);
    EXPECT_EQ(outside(), before) << "a file outside FOLDER changed";

    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 5u) << shown(r);
    EXPECT_EQ(lines[0], "nelvo-update access-check");
    EXPECT_EQ(lines[1], "build: 64-bit, Linux");
    EXPECT_EQ(lines[2].rfind("driver: SQLite3 (", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("SQLite dialect"), std::string::npos) << lines[2];
    // Short enough to paste into an issue: one line a check, nothing failed.
    EXPECT_LE(lines.size(), 25u) << r.out;
    int checks = 0;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("FAILED"), std::string::npos) << l;
        if (l.rfind("ok      ", 0) == 0) ++checks;
    }
    EXPECT_EQ(lines.back(), "all " + std::to_string(checks) + " checks held");
    for (const char* said : {"every row and value carried", "AutoNumber: a new Items row got 8", "ItemsByCode (unique)",
                             "refuses a wrong one (3031)", "OldNotes dropped", "oldinvoices.mdb with every row"})
        EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
    // Neither the settings' password nor any other appears.
    EXPECT_EQ(r.out.find("Ab12"), std::string::npos);
    EXPECT_EQ(r.err, "");

    // What the files hold, read with SQLite itself.
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"INVOICES.MDB", "STRUCTURE.MDB", "oldinvoices.mdb"}));
    const fs::path upgraded = folder() / "INVOICES.MDB";
    const fs::path previous = folder() / "oldinvoices.mdb";
    EXPECT_EQ(queryRows(upgraded,
                        "SELECT Id, Code, Qty, Shelf, Stock, Weight, Active, length(Picture) FROM Items ORDER BY Id"),
              (std::vector<std::string>{"1|A-100|255|-32768|2147483647|2.5|1|3000",
                                        "2|B-200|0|32767|-2147483647|-0.125|0|<null>", "7|C-700|1|0|0|0.0|1|1",
                                        "8|D-800|<null>|<null>|<null>|<null>|<null>|<null>"}));
    EXPECT_EQ(queryRows(upgraded, "SELECT Id, Name, City, Phone FROM Customers ORDER BY Id"),
              (std::vector<std::string>{"1|משה כהן|תל אביב|<null>", "2|Dana Levi|חיפה|<null>",
                                        "3|אבי 'בן' דוד|Be'er Sheva|<null>", "4|<null>|ירושלים|<null>"}));
    EXPECT_EQ(queryRows(upgraded, "SELECT Name FROM Branches ORDER BY Id"),
              (std::vector<std::string>{"סניף מרכז", "סניף צפון"}));
    EXPECT_EQ(queryRows(upgraded, "SELECT count(*) FROM sqlite_master WHERE name = 'OldNotes'"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(queryRows(previous, "SELECT NoteId, Note FROM OldNotes ORDER BY NoteId"),
              (std::vector<std::string>{"1|הערה ישנה", "2|old note"}));
    EXPECT_EQ(queryRows(previous, "SELECT count(*) FROM Items"), (std::vector<std::string>{"3"}));
    // The test files carry a password verifier, never the password itself.
    const std::vector<std::string> verifier =
        queryRows(upgraded, "SELECT Value FROM MSysDbProperties WHERE Name = 'Password'");
    ASSERT_EQ(verifier.size(), 1u);
    EXPECT_EQ(verifier[0].rfind("pbkdf2_sha256$", 0), 0u);
}

// Runs that must stop with a clear message, leaving everything outside FOLDER as it was.
struct Refusal {
    const char* name;
    std::function<void(const fs::path& folder, std::map<std::string, std::string>& env)> arrange;
    std::vector<std::string> args;  // FOLDER is added last, unless `noFolder`
    int exitCode;
    const char* says;          // on standard output (exit 1) or error (exit 2)
    bool folderThere = false;  // FOLDER was there before, as the case made it
    bool noFolder = false;
    const char* folderAt = "work/check";
    bool leftEmpty = false;  // the check made FOLDER and left it empty
    const char* needsDriver = nullptr;
};

TEST_F(AccessCheck, FaultsAreReportedAndNothingOutsideFolderChanges) {
    const std::vector<Refusal> cases = {
        {"a driver that is not installed",
         nullptr,
         {"--driver=No Such Driver"},
         1,
         "the ODBC driver \"No Such Driver\" is not installed"},
        {"AccessDriver= of the settings names a missing driver",
         [](const fs::path&, std::map<std::string, std::string>& env) {
             const fs::path ini = fs::path(env["HOME"]) / "other.ini";
             std::ofstream(ini) << "[Nelvo]\nAccessDriver=Missing Access Driver\n";
             env["NELVO_CONFIG"] = ini.string();
         },
         {},
         1,
         "the ODBC driver \"Missing Access Driver\" is not installed"},
        {"a SQLite driver named that is not installed",
         nullptr,
         {"--sqlite", "--driver=SQLite9"},
         1,
         "\"SQLite9\" is not installed"},
        {"FOLDER holds a file",
         [](const fs::path& f, auto&) {
             fs::create_directory(f);
             std::ofstream(f / "keep.txt") << "mine";
         },
         {"--sqlite"},
         2,
         "is not empty",
         true},
        {"FOLDER is a file",
         [](const fs::path& f, auto&) { std::ofstream(f) << "mine"; },
         {"--sqlite"},
         2,
         "is not a folder",
         true},
        {"FOLDER is a link to an empty folder",
         [](const fs::path& f, auto&) {
             fs::create_directory(f.parent_path() / "target");
             fs::create_directory_symlink(f.parent_path() / "target", f);
         },
         {"--sqlite"},
         2,
         "is a link",
         true},
        {"FOLDER's parent is missing", nullptr, {"--sqlite"}, 1, "make the folder", false, false, "work/missing/check"},
        {"no FOLDER", nullptr, {"--sqlite"}, 2, "needs a FOLDER", false, true},
        {"an unknown option", nullptr, {"--fast"}, 2, "does not know '--fast'"},
        {"two folders", nullptr, {"--sqlite", "elsewhere"}, 2, "takes one FOLDER"},
        // A driver that is there but makes no Access file (the read-only mdbtools driver).
        {"a driver that cannot make the files",
         nullptr,
         {"--driver=MDBTools"},
         1,
         "FAILED  make the files",
         false,
         false,
         "work/check",
         true,
         "MDBTools"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsDriver && !driverInstalled(c.needsDriver)) {
            std::cout << "not run: " << c.name << " (no driver " << c.needsDriver << ")\n";
            continue;
        }
        TearDown();
        SetUp();
        std::map<std::string, std::string> env = env_;
        const fs::path f = scratch_ / c.folderAt;
        if (c.arrange) c.arrange(f, env);
        const fs::file_status was = fs::symlink_status(f);
        const std::string kept = fs::is_directory(was) && !fs::is_symlink(was) ? readFile(f / "keep.txt")
                                 : fs::is_regular_file(was)                    ? readFile(f)
                                                                               : "";
        const auto before = treeOf(scratch_, f);
        std::vector<std::string> args = {"access-check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.noFolder) args.push_back(f.string());
        const ChildRun r = run(args, env);
        EXPECT_EQ(r.exitCode, c.exitCode) << shown(r);
        const std::string& said = c.exitCode == 2 ? r.err : r.out;
        EXPECT_NE(said.find(c.says), std::string::npos) << shown(r);
        if (c.exitCode == 1) {
            EXPECT_NE(r.out.find("FAILED"), std::string::npos) << shown(r);
        }
        auto after = treeOf(scratch_, f);
        auto outputAside = [](auto& tree) {
            std::erase_if(tree, [](const auto& e) { return e.first.rfind("child", 0) == 0; });
        };
        auto wasTree = before;
        outputAside(after);
        outputAside(wasTree);
        EXPECT_EQ(after, wasTree) << "something outside FOLDER changed";
        // FOLDER itself: left as the case made it, or never made.
        const fs::file_status is = fs::symlink_status(f);
        if (c.leftEmpty) {
            EXPECT_TRUE(fs::is_directory(is) && fs::is_empty(f));
            continue;
        }
        EXPECT_EQ(is.type(), was.type());
        if (fs::is_directory(is) && !fs::is_symlink(is)) {
            EXPECT_EQ(namesIn(f), std::vector<std::string>{"keep.txt"});
            EXPECT_EQ(readFile(f / "keep.txt"), kept);
        } else if (fs::is_regular_file(is)) {
            EXPECT_EQ(readFile(f), kept);
        }
        EXPECT_EQ(fs::exists(was), c.folderThere);
    }
}

TEST_F(AccessCheck, AFolderThisUserCannotWriteIsSaidPlainly) {
    if (!driverInstalled("SQLite3")) GTEST_SKIP() << "the SQLite ODBC driver \"SQLite3\" is not registered";
    // Root writes in any folder: as root the check runs as nobody.
    std::vector<std::string> args = {"access-check", "--sqlite", folder().string()};
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root writes in any folder, and setpriv is missing";
        args = {"/usr/bin/setpriv",   "--reuid=65534", "--regid=65534", "--clear-groups",
                NELVO_UPDATE_PROGRAM, "access-check",  "--sqlite",      folder().string()};
    }
    fs::create_directory(folder());
    fs::permissions(folder(),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const auto before = outside();
    const ChildRun r = ::geteuid() == 0 ? runChild(args, env_, scratch_ / "child", 120) : run(args);
    EXPECT_EQ(r.exitCode, 1) << shown(r);
    EXPECT_NE(r.out.find("FAILED  write in"), std::string::npos) << shown(r);
    EXPECT_EQ(outside(), before);
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(AccessCheck, TheCommandIsNamedInHelp) {
    ChildRun r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0) << shown(r);
    EXPECT_NE(r.out.find("access-check [--driver=NAME | --sqlite] FOLDER"), std::string::npos) << shown(r);
    r = run({"access-check", "--help"});
    EXPECT_EQ(r.exitCode, 0) << shown(r);
    EXPECT_NE(r.out.find("Usage: "), std::string::npos) << shown(r);
    EXPECT_NE(r.out.find("FOLDER"), std::string::npos) << shown(r);
}

}  // namespace
}  // namespace nelvo::test
