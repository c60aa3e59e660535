// nelvo-update on demo prefixes: each case runs it on one fresh prefix and the windowed
// program's --silent on another built the same way; the transcripts, exit statuses and what is
// left in the prefixes must be the same. Without the windowed programs (a build without Qt),
// nelvo-update is checked alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "database/odbc_drivers.h"
#include "e2e_checks.h"
#include "temp_prefix.h"

namespace nelvo::e2e {
namespace {

namespace fs = std::filesystem;

enum class Updater { Disk, Net };

struct ConsoleCase {
    const char* name;
    Updater updater;
    std::function<void(demo::DemoOptions&)> options;
    // After the prefix is built, before the run.
    std::function<void(const DemoPrefix&)> prepare;
    // The options after "--silent" (windowed) or "net"/"disk" (nelvo-update).
    std::function<std::vector<std::string>(const DemoPrefix&)> args;
    std::map<std::string, std::string> env;
    std::vector<Message> messages;
    // Set: the critical messages (style 16) must mention it; their text is not compared.
    const char* failureMentions;
    int exitCode;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

const std::string kPassword = "Vx5R";

std::vector<std::string> none(const DemoPrefix&) { return {}; }
void asBuilt(const DemoPrefix&) {}
void netLayout(demo::DemoOptions& o) { o.packageFolder = o.installFolder; }

std::optional<std::string> windowedProgram(Updater u) {
#if defined(NELVO_DISK_PROGRAM) && defined(NELVO_NET_PROGRAM)
    return u == Updater::Disk ? NELVO_DISK_PROGRAM : NELVO_NET_PROGRAM;
#else
    (void)u;
    return std::nullopt;
#endif
}

struct PrefixRun {
    RunResult result;
    std::map<std::string, std::string> state;  // what the run changed (stateOf)
};

// What a prefix holds after a run, by relative path: the rows of each database (the password
// verifier's salt differs from prefix to prefix), the bytes of every other file, and the date
// of the program file. The update log is left out: its header names the program and the time.
std::map<std::string, std::string> stateOf(const DemoPrefix& prefix) {
    std::map<std::string, std::string> state;
    const fs::path root = prefix.layout().root;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const fs::path& p = it->path();
        const std::string rel = p.lexically_relative(root).string();
        if (p.filename() == kLogName) continue;
        std::string ext = p.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
        if (ext == ".MDB") {
            std::string rows;
            for (const auto& [table, lines] : rowsOf(p)) {
                rows += "[" + table + "]\n";
                for (const std::string& line : lines) rows += line + "\n";
            }
            state[rel] = rows;
        } else {
            state[rel] = contentOf(p);
            // The record of an interrupted update names native paths, file numbers and the
            // SHA-256 of the delivered databases, whose salts differ: its steps are compared. So
            // does the record of the files an update kept for restore.
            if (p.filename() == "Nelvo.update" || p.filename() == "Nelvo.generation") {
                static const std::regex numbers("[0-9a-f]{64}|[0-9]+");
                std::string& text = state[rel];
                for (size_t at; (at = text.find(root.string())) != std::string::npos;)
                    text.replace(at, root.string().size(), "<prefix>");
                text = std::regex_replace(text, numbers, "#");
            }
        }
    }
    const fs::path program = prefix.native(prefix.layout().program);
    if (fs::exists(program))
        state["<date of the program>"] = std::to_string(fs::last_write_time(program).time_since_epoch().count());
    return state;
}

// `text` with the prefix's own folders named alike for every prefix.
std::string portable(std::string text, const DemoPrefix& prefix, const std::string& program) {
    const auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replaceAll(prefix.settingsFile().string(), "<settings>");
    replaceAll(prefix.home().string(), "<home>");
    replaceAll(prefix.layout().root.string(), "<prefix>");
    replaceAll(program + ": ", "<program>: ");
    return text;
}

PrefixRun runOnFreshPrefix(const ConsoleCase& c, const std::string& program, bool console) {
    demo::DemoOptions options = optionsWith(kPassword);
    if (c.updater == Updater::Net) netLayout(options);
    c.options(options);
    DemoPrefix prefix(options);
    if (c.updater == Updater::Net) prefix.stageNetUpdate();
    c.prepare(prefix);
    std::vector<std::string> args;
    if (console)
        args.push_back(c.updater == Updater::Net ? "net" : "disk");
    else
        args.push_back("--silent");
    for (const std::string& a : c.args(prefix)) args.push_back(a);
    const std::map<std::string, std::string> before = stateOf(prefix);
    PrefixRun run{prefix.run(program, args, c.env), {}};
    // What the run changed: the package itself differs from prefix to prefix (its databases'
    // password verifiers have salts of their own), but no run changes it.
    const std::map<std::string, std::string> after = stateOf(prefix);
    for (const auto& [path, content] : after) {
        const auto was = before.find(path);
        if (was == before.end() || was->second != content) run.state[path] = content;
    }
    for (const auto& [path, content] : before)
        if (!after.count(path)) run.state[path] = "<removed>";
    const std::string name = console ? "nelvo-update" : fs::path(program).filename().string();
    run.result.out = portable(run.result.out, prefix, name);
    run.result.err = portable(run.result.err, prefix, name);
    expectNoPassword(prefix, run.result, {kPassword});
    return run;
}

// The two states name the same files with the same content; each difference is named once.
void expectSameState(const std::map<std::string, std::string>& console,
                     const std::map<std::string, std::string>& window) {
    for (const auto& [path, content] : console) {
        const auto other = window.find(path);
        if (other == window.end()) {
            ADD_FAILURE() << path << ": left by nelvo-update only";
            continue;
        }
        if (other->second == content) continue;
        const size_t at =
            std::mismatch(content.begin(), content.end(), other->second.begin(), other->second.end()).first -
            content.begin();
        const size_t from = at < 40 ? 0 : at - 40;
        ADD_FAILURE() << path << " differs at byte " << at << ":\n  nelvo-update: …" << content.substr(from, 120)
                      << "\n  windowed:     …" << other->second.substr(from, 120);
    }
    for (const auto& [path, content] : window)
        if (!console.count(path)) ADD_FAILURE() << path << ": left by the windowed program only";
}

class NelvoUpdate : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(NelvoUpdate, DoesWhatTheWindowedProgramDoesSilently) {
    const ConsoleCase& c = GetParam();
    const PrefixRun console = runOnFreshPrefix(c, NELVO_UPDATE_PROGRAM, true);
    const RunResult& r = console.result;
    ASSERT_FALSE(r.timedOut) << ::testing::PrintToString(r);
    EXPECT_EQ(r.exitCode, c.exitCode) << ::testing::PrintToString(r);
    EXPECT_TRUE(r.otherLines.empty()) << ::testing::PrintToString(r);
    std::vector<Message> messages = r.messages;
    if (c.failureMentions) {
        for (Message& m : messages) {
            if (m.style != 16) continue;
            EXPECT_NE(m.text.find(c.failureMentions), std::string::npos) << m.text;
            m.text.clear();
        }
    }
    EXPECT_EQ(messages, c.messages) << ::testing::PrintToString(r);
    if (c.exitCode == 2) {
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.rfind("<program>: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    const std::optional<std::string> windowed = windowedProgram(c.updater);
    // A build without Qt has only nelvo-update: the checks above are all there is.
    if (!windowed) return;
    const PrefixRun window = runOnFreshPrefix(c, *windowed, false);
    EXPECT_EQ(r.exitCode, window.result.exitCode);
    EXPECT_EQ(r.out, window.result.out) << "the transcripts differ";
    EXPECT_EQ(r.err, window.result.err);
    expectSameState(console.state, window.state);
}

// The prefix as started from the desktop menu, with the product in a bottle and in a
// PlayOnLinux prefix.
void twoPrefixes(const DemoPrefix& prefix) {
    const fs::path bottle = prefix.home() / ".local/share/bottles/bottles/Invoices";
    fs::create_directories(bottle.parent_path());
    fs::create_directory_symlink(prefix.layout().root, bottle);
    const fs::path other = prefix.home() / ".PlayOnLinux/wineprefix/Old";
    fs::create_directories(other / "drive_c/windows");
    fs::create_directories(other / "drive_c/Program Files/VORTELAN");
    std::ofstream(other / "drive_c/windows/defs.ini") << "[Common]\n";
    std::ofstream(other / "drive_c/Program Files/VORTELAN/inv.exe") << "MZ";
}

INSTANTIATE_TEST_SUITE_P(
    Console, NelvoUpdate,
    ::testing::Values(
        // disk: the start action, the browse action, and what stops them.
        ConsoleCase{"DiskFullUpdateWaitsForThePackage",
                    Updater::Disk,
                    [](demo::DemoOptions& o) { o.unpackDelaySeconds = 1; },
                    asBuilt,
                    none,
                    {},
                    {prompt(kInstalledText, kNewText, 1), companiesDone(), updateDone()},
                    nullptr,
                    0},
        ConsoleCase{"DiskCancelKeepsTheInstalledProgram",
                    Updater::Disk,
                    [](demo::DemoOptions&) {},
                    asBuilt,
                    [](const DemoPrefix&) { return std::vector<std::string>{"--answer=cancel"}; },
                    {},
                    {prompt(kInstalledText, kNewText, 2), companiesDone(), updateDone()},
                    nullptr,
                    0},
        ConsoleCase{"DiskPackageOnAnotherDriveAsANativePath",
                    Updater::Disk,
                    [](demo::DemoOptions& o) { o.packageFolder = "D:\\עדכון 7.3"; },
                    asBuilt,
                    [](const DemoPrefix& p) {
                        return std::vector<std::string>{"--package=" +
                                                        fs::canonical(p.native(p.layout().packageFile)).string()};
                    },
                    {},
                    {prompt(kInstalledText, kNewText, 1), companiesDone(), updateDone()},
                    nullptr,
                    0},
        ConsoleCase{"DiskCompanyWithAnotherPassword",
                    Updater::Disk,
                    [](demo::DemoOptions& o) { o.companyPasswords[1] = "Lk3P"; },
                    asBuilt,
                    none,
                    {},
                    // Found before anything changes: the pass's message alone.
                    {prompt(kInstalledText, kNewText, 1), Message{"dialog", 16, "", "", 1}},
                    "Not a valid password",
                    1},
        ConsoleCase{"DiskWithoutThePackageEndsTheProgram",
                    Updater::Disk,
                    [](demo::DemoOptions&) {},
                    [](const DemoPrefix& p) { fs::remove(p.native(p.layout().packageFile)); },
                    none,
                    {},
                    {Message{"system", 16, "Nelvo", "", 1}},
                    "Files.exe",
                    1},
        ConsoleCase{"DiskWithoutTheProduct",
                    Updater::Disk,
                    [](demo::DemoOptions& o) { o.installProgram = false; },
                    asBuilt,
                    none,
                    {},
                    {productMissing()},
                    nullptr,
                    1},
        ConsoleCase{"DiskUnknownAnswer",
                    Updater::Disk,
                    [](demo::DemoOptions&) {},
                    asBuilt,
                    [](const DemoPrefix&) { return std::vector<std::string>{"--answer=maybe"}; },
                    {},
                    {},
                    nullptr,
                    2},
        ConsoleCase{"DiskSeveralPrefixesWithoutAChoice",
                    Updater::Disk,
                    [](demo::DemoOptions&) {},
                    twoPrefixes,
                    none,
                    {{"WINEPREFIX", ""}},
                    {},
                    nullptr,
                    2},
        // net: the update run over the staging folder as it stands.
        ConsoleCase{"NetFullUpdate",
                    Updater::Net,
                    [](demo::DemoOptions&) {},
                    asBuilt,
                    none,
                    {},
                    {prompt(kInstalledText, kNewText, 1), companiesDone(), updateDone()},
                    nullptr,
                    0},
        ConsoleCase{"NetCancelKeepsTheInstalledProgram",
                    Updater::Net,
                    [](demo::DemoOptions&) {},
                    asBuilt,
                    [](const DemoPrefix&) { return std::vector<std::string>{"--answer=CANCEL"}; },
                    {},
                    {prompt(kInstalledText, kNewText, 2), companiesDone(), updateDone()},
                    nullptr,
                    0},
        ConsoleCase{"NetNothingNewer",
                    Updater::Net,
                    [](demo::DemoOptions& o) { o.newProgramTime = o.installedProgramTime; },
                    asBuilt,
                    none,
                    {},
                    {notNewer()},
                    nullptr,
                    0},
        ConsoleCase{"NetWithoutTheProduct",
                    Updater::Net,
                    [](demo::DemoOptions& o) { o.installProgram = false; },
                    asBuilt,
                    none,
                    {},
                    {productMissing()},
                    nullptr,
                    1},
        ConsoleCase{"NetWrongPasswordFromTheEnvironment",
                    Updater::Net,
                    [](demo::DemoOptions&) {},
                    asBuilt,
                    none,
                    {{"NELVO_INVOICES_PASSWORD", "Zq8T"}},
                    {prompt(kInstalledText, kNewText, 1), Message{"dialog", 16, "", "", 1}},
                    "Not a valid password",
                    1},
        ConsoleCase{"NetTakesNoPackage",
                    Updater::Net,
                    [](demo::DemoOptions&) {},
                    asBuilt,
                    [](const DemoPrefix&) { return std::vector<std::string>{"--package=Files.exe"}; },
                    {},
                    {},
                    nullptr,
                    2}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

// A real Access (Jet 4) file as the installed and the delivered users database, on a machine
// without an Access ODBC driver: every updater stops at it with the message that says which
// driver is needed, and the file stays as it was, byte for byte, with nothing made beside it.
TEST(AccessFiles, ARealJetFileWithoutADriverGetsTheMessageAndStaysAsItWas) {
    if (!db::chooseAccessDriver("", db::installedOdbcDrivers(), {db::DatabaseKind::Access, 1}).empty())
        GTEST_SKIP() << "this machine has an Access ODBC driver";
    const std::string jet = contentOf(fs::path(NELVO_TEST_DATA) / "access" / "node-adodb-example.mdb");
    ASSERT_FALSE(jet.empty());
    std::vector<std::pair<std::string, std::vector<std::string>>> runs = {{NELVO_UPDATE_PROGRAM, {"net"}}};
    if (const std::optional<std::string> windowed = windowedProgram(Updater::Net))
        runs.push_back({*windowed, {"--silent"}});
    for (const auto& [program, args] : runs) {
        SCOPED_TRACE(program);
        demo::DemoOptions options = optionsWith(kPassword);
        netLayout(options);
        DemoPrefix prefix(options);
        prefix.stageNetUpdate();
        const demo::DemoDatabase& users = prefix.layout().databases.at(1);
        const fs::path installed = prefix.native(users.path);
        const fs::path staged = prefix.native(prefix.layout().installFolder + "\\Nelvo\\USERS.MDB");
        ASSERT_TRUE(fs::exists(staged));
        std::ofstream(installed, std::ios::binary | std::ios::trunc) << jet;
        std::ofstream(staged, std::ios::binary | std::ios::trunc) << jet;

        const RunResult r = prefix.run(program, args);
        ASSERT_FALSE(r.timedOut) << ::testing::PrintToString(r);
        EXPECT_EQ(1, r.exitCode) << ::testing::PrintToString(r);
        const auto failure =
            std::find_if(r.messages.begin(), r.messages.end(), [](const Message& m) { return m.style == 16; });
        ASSERT_NE(r.messages.end(), failure) << ::testing::PrintToString(r);
        EXPECT_NE(std::string::npos, failure->text.find("ODBC של Access")) << failure->text;
        EXPECT_NE(std::string::npos,
                  failure->text.find("'" + users.path + "' is an Access file (Jet 4) and needs an Access ODBC driver"))
            << failure->text;
        EXPECT_NE(std::string::npos, failure->text.find("Microsoft Access Driver (*.mdb)")) << failure->text;
        EXPECT_EQ(jet, contentOf(installed));
        EXPECT_EQ(jet, contentOf(staged));
        EXPECT_FALSE(fs::exists(prefix.native(users.oldPath)));
        for (const auto& e : fs::directory_iterator(installed.parent_path())) {
            std::string name = e.path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            EXPECT_TRUE(name != "NEWUSERS.MDB" && name != "OLDUSERS.MDB" && name != "USERS.LDB") << name;
        }
    }
}

// What nelvo-update alone takes on its command line.
TEST(NelvoUpdateCommandLine, NamesTheUpdateFirstAndExplainsWhatItRefuses) {
    DemoPrefix prefix(optionsWith(kPassword));
    struct Case {
        std::vector<std::string> args;
        const char* mentions;  // in the one line on standard error; null: accepted (help)
    };
    for (const Case& c :
         {Case{{}, "net or disk"}, Case{{"--answer=ok"}, "net or disk"}, Case{{"update"}, "'update'"},
          Case{{"disk", "--silent"}, "--silent"}, Case{{"net", "--answer=ok", "--answer=ok"}, "twice"},
          Case{{"disk", "--package="}, "--package"}, Case{{"disk", "--help"}, "--help"}, Case{{"--help"}, nullptr}}) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = prefix.run(NELVO_UPDATE_PROGRAM, c.args);
        if (!c.mentions) {
            EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r);
            EXPECT_EQ(r.out.rfind("Usage: nelvo-update net", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("Wine prefix: " + prefix.layout().root.string() + " (from WINEPREFIX)"),
                      std::string::npos)
                << r.out;
            continue;
        }
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(r);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.rfind("nelvo-update: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(prefix.native(prefix.layout().logFile))) << "a refused command line ran an update";
}

}  // namespace
}  // namespace nelvo::e2e
