// End to end: the built NelvoNet in silent mode, as a child process without a display, on
// demo prefixes whose staging folder holds what the vendor's page delivers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "demo/demo_data.h"
#include "e2e_support.h"
#include "engine/update_verification.h"
#include "platform/files.h"
#include "signing/signing.h"
#include "child_process.h"
#include "temp_prefix.h"

namespace fs = std::filesystem;
using nelvo::test::queryRows;
using nelvo::test::readFile;

namespace {

// Distinctive, so that finding it anywhere is no accident.
const std::string kPassword = "Q#7z";
const std::string kWrongPassword = "W!9x";

// One line of the child's standard output, read back from JSON. In silent mode a message box
// becomes such a line, and `answer` is the reply that was given to it.
struct Message {
    std::string box;
    int style = 0;
    std::string text;
    int answer = 0;
};

// How one child run ended. The exit code stays -1 and the messages stay empty when the child had
// to be given up for taking too long.
struct Outcome {
    int exitCode = -1;
    std::string out, err;
    std::vector<Message> messages;
};

// A demo product laid out for the internet updater: "defs.ini" names the installed
// databases, and the staging folder "Nelvo" holds the update's files.
class NetDemo {
public:
    // `signingKeyFile`: the vendor's key the update is signed with; empty: not signed.
    explicit NetDemo(bool programInstalled = true, const std::string& signingKeyFile = {}) {
        // A constructor cannot use the ASSERT macros, so a missing folder is thrown and the test
        // fails through the exception.
        if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
        nelvo::demo::DemoOptions o;
        o.invoicesPassword = kPassword;
        o.packageFolder = o.installFolder;
        o.installProgram = programInstalled;
        o.signingKeyFile = signingKeyFile;
        // A fixed time instead of the current one, so the comparison of program dates does not
        // depend on the day the tests run.
        o.newProgramTime = std::chrono::sys_days{std::chrono::June / 1 / 2024} + std::chrono::hours(9);
        layout_ = nelvo::demo::buildDemo(root(), o);
        nelvo::e2e::stageNetUpdate(layout_, root().parent_path() / "unpack");
        // The configuration lies beside the prefix, not in it, and the path must be set before
        // writeConfig opens it.
        config_ = root().parent_path() / "nelvo.ini";
        writeConfig("[Nelvo]\nInvoicesPassword=" + kPassword + "\n");
    }

    fs::path root() const { return fs::path(dir_.path().toStdString()) / "prefix"; }
    const nelvo::demo::DemoLayout& layout() const { return layout_; }
    fs::path native(const std::string& windows) const { return layout_.native(windows); }
    fs::path install() const { return native(layout_.installFolder); }
    fs::path staging() const { return install() / "Nelvo"; }
    // Replaces the whole file. Whoever adds a setting has to write InvoicesPassword again as well,
    // as NelvoNetSigned::configure does.
    void writeConfig(const std::string& text) const {
        std::ofstream(config_, std::ios::binary | std::ios::trunc) << text;
    }

    // Runs NelvoNet once on this prefix and waits for its end. The prefix is kept between calls,
    // so a second run meets what the first one left behind.
    Outcome run(const QStringList& args, const QString& envPassword = {},
                const std::map<QString, QString>& extraEnv = {}) const {
        const fs::path scratch = root().parent_path() / "run";
        std::map<std::string, std::string> env = nelvo::test::cleanEnvironment(scratch);
        // The extra variables go in first. The assignments after them win, so a test cannot move
        // the run to another prefix or configuration by accident.
        for (const auto& [key, value] : extraEnv) env[key.toStdString()] = value.toStdString();
        env["WINEPREFIX"] = root().string();
        env["NELVO_CONFIG"] = config_.string();
        // A program that reached for a display would fail here.
        env["QT_QPA_PLATFORM"] = "xcb";
        // Set only when a test gives a password. Otherwise the password from the configuration
        // file is the one in use.
        if (!envPassword.isEmpty()) env["NELVO_INVOICES_PASSWORD"] = envPassword.toStdString();
        std::vector<std::string> argv = {NELVO_NET_PROGRAM};
        for (const QString& a : args) argv.push_back(a.toStdString());
        const nelvo::test::ChildRun child = nelvo::test::runChild(argv, env, scratch, 120);
        Outcome r;
        // The failure is recorded here, and the output of an unfinished child is not parsed, since
        // its last line may be cut off.
        if (child.timedOut) {
            ADD_FAILURE() << "NelvoNet did not end";
            return r;
        }
        r.exitCode = child.exitCode;
        r.out = child.out;
        r.err = child.err;
        // Standard output must hold nothing but JSON objects, one to a line. A line that does not
        // parse gives an empty object and fails the next check, but the loop goes on, so the
        // message count still shows how many lines came.
        for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            EXPECT_FALSE(o.isEmpty()) << "not a JSON line: " << line.toStdString();
            // A "system" box carries the caption "Nelvo", and a box of another kind has an empty
            // title.
            EXPECT_EQ(o.value("title").toString().toStdString(), o.value("box").toString() == "system" ? "Nelvo" : "");
            r.messages.push_back({o.value("box").toString().toStdString(), o.value("style").toInt(),
                                  o.value("text").toString().toStdString(), o.value("answer").toInt()});
        }
        return r;
    }

    std::string log() const { return readFile(native(layout_.logFile)); }

private:
    QTemporaryDir dir_;
    nelvo::demo::DemoLayout layout_;
    fs::path config_;
};

// The query gives one row even for an empty table, so at(0) holds a number. A missing table is an
// error and not a zero.
long long count(const fs::path& db, const std::string& table) {
    return std::stoll(queryRows(db, "select count(*) from " + table).at(0));
}

// Sorted by name, so two databases compare equal whatever order their tables were created in.
// SQLite's own tables are left out.
std::vector<std::string> tables(const fs::path& db) {
    return queryRows(db,
                     "select name from sqlite_master where type='table' and name not like 'sqlite_%' order by name");
}

// Looks for both passwords in each place, so a run given the wrong one is also checked for the
// right one from the configuration.
void expectNoPassword(const NetDemo& demo, const Outcome& run) {
    for (const std::string& p : {kPassword, kWrongPassword}) {
        EXPECT_EQ(run.out.find(p), std::string::npos) << "password on standard output";
        EXPECT_EQ(run.err.find(p), std::string::npos) << "password on standard error";
        EXPECT_EQ(demo.log().find(p), std::string::npos) << "password in Nelvo.log";
    }
}

// Nothing of the update reached the product: no file copied, no database touched.
void expectNothingApplied(const NetDemo& demo) {
    // The newline at the end is part of the search, so a longer version that merely begins with
    // the same characters does not match.
    const std::string installed = "VORTELAN_VERSION=" + std::string(nelvo::demo::kInstalledProgramVersion) + "\n";
    EXPECT_NE(readFile(demo.native(demo.layout().program)).find(installed), std::string::npos);
    EXPECT_FALSE(fs::exists(demo.install() / "readme.txt"));
    // Rebuilding a database leaves its former file at oldPath. No file there means that the pass
    // never got to it.
    for (const auto& d : demo.layout().databases) EXPECT_FALSE(fs::exists(demo.native(d.oldPath))) << d.path;
}

}  // namespace

TEST(NelvoNetSilent, WithoutAnInstalledProgramItAsksForThePathAndAppliesNothing) {
    NetDemo demo(/*programInstalled=*/false);
    const Outcome run = demo.run({"--silent"});
    ASSERT_EQ(run.messages.size(), 1u) << run.out;
    EXPECT_EQ(run.messages[0].box, "system");
    EXPECT_EQ(run.messages[0].style, 0);
    EXPECT_EQ(run.messages[0].text, "ציין את המסלול");
    EXPECT_EQ(run.exitCode, 1);
    // expectNothingApplied cannot serve here: it reads the installed program, and this demo has
    // none.
    EXPECT_FALSE(fs::exists(demo.install() / "readme.txt"));
    for (const auto& d : demo.layout().databases) EXPECT_FALSE(fs::exists(demo.native(d.oldPath))) << d.path;
    // The staging folder stays as it was: silent mode never empties it.
    EXPECT_TRUE(fs::exists(demo.staging() / "INV.EXE"));
}

TEST(NelvoNetSilent, WithoutANewerProgramTheProgramEndsBeforeThePass) {
    struct Case {
        const char* name;
        bool removeStagedProgram;
    };
    // Equal dates are the edge case: the staged program must be strictly newer, or the run ends.
    // Having nothing newer is no error, so the exit code is 0, unlike the 1 for a product that was
    // not found.
    for (const Case c : {Case{"no INV.EXE staged", true}, Case{"INV.EXE as old as the installed one", false}}) {
        SCOPED_TRACE(c.name);
        NetDemo demo;
        if (c.removeStagedProgram) {
            fs::remove(demo.staging() / "INV.EXE");
        } else {
            // Copies the installed file's own time, so the two dates match exactly, down to the
            // fractions of a second the file system keeps.
            fs::last_write_time(demo.staging() / "INV.EXE", fs::last_write_time(demo.native(demo.layout().program)));
        }
        const Outcome run = demo.run({"--silent"});
        ASSERT_EQ(run.messages.size(), 1u) << run.out;
        EXPECT_EQ(run.messages[0].box, "system");
        EXPECT_EQ(run.messages[0].text, "לא נמצע גירסה עדכני יותר");
        EXPECT_EQ(run.exitCode, 0);
        expectNothingApplied(demo);
        expectNoPassword(demo, run);
    }
}

// The answer decides only about the program file. With "cancel" the databases are still rebuilt
// and readme.txt is still copied, so the checks below are the same for both cases except for the
// version.
TEST(NelvoNetSilent, AFullUpdateRebuildsEveryDatabaseOnTheStagedStructure) {
    struct Case {
        const char* name;
        const char* answer;
        bool programReplaced;
    };
    for (const Case c : {Case{"OK to the new program", "--answer=ok", true},
                         Case{"Cancel to the new program", "--answer=cancel", false}}) {
        SCOPED_TRACE(c.name);
        NetDemo demo;
        const fs::path stagedInvoices = demo.staging() / "INVOICES.MDB";
        // Counted before the run, because afterwards the same path holds the rebuilt database. The
        // users and lookup databases are compared in other ways below.
        std::map<std::string, long long> customersBefore;
        for (const auto& d : demo.layout().databases)
            if (d.label != "users" && d.label != "lookup")
                customersBefore[d.path] = count(demo.native(d.path), "Customers");
        // Relies on the order in the demo's layout: index 1 is the users database, as index 0 is
        // the template in the wrong password test.
        const long long usersBefore = count(demo.native(demo.layout().databases[1].path), "Users");

        const Outcome run = demo.run({"--silent", c.answer});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // The order is fixed: the question about the new program, the report on the pass, then the
        // closing dialog. The count is asserted because the lines below index into the list.
        ASSERT_EQ(run.messages.size(), 3u) << run.out;
        EXPECT_EQ(run.messages[0].style, 1);
        // rfind with position 0 tests for a beginning. The date that follows in the text is left
        // open.
        EXPECT_EQ(run.messages[0].text.rfind("גירסא נוכחית על תאריך ", 0), 0u);
        EXPECT_EQ(run.messages[1].box, "system");
        EXPECT_EQ(run.messages[1].text, "פעולה עברה בהצלחה");
        EXPECT_EQ(run.messages[2].box, "dialog");
        EXPECT_EQ(run.messages[2].style, 64);
        EXPECT_EQ(run.messages[2].text, "עדכון בוצע בהצלחה");

        const std::string program = readFile(demo.native(demo.layout().program));
        const std::string_view version =
            c.programReplaced ? nelvo::demo::kNewProgramVersion : nelvo::demo::kInstalledProgramVersion;
        EXPECT_NE(program.find("VORTELAN_VERSION=" + std::string(version) + "\n"), std::string::npos) << program;
        EXPECT_TRUE(fs::exists(demo.install() / "readme.txt"));

        for (const auto& d : demo.layout().databases) {
            SCOPED_TRACE(d.label);
            const fs::path now = demo.native(d.path);
            // A skipped database must be left alone: it gets no backup, and its number of
            // customers stays the same.
            if (d.skipped) {
                EXPECT_FALSE(fs::exists(demo.native(d.oldPath)));
                EXPECT_EQ(count(now, "Customers"), customersBefore[d.path]);
                continue;
            }
            ASSERT_TRUE(fs::exists(demo.native(d.oldPath))) << "no backup at " << d.oldPath;
            if (d.label == "users") {
                EXPECT_EQ(tables(now), tables(demo.staging() / "USERS.MDB"));
                // The product's users are added to those already in the staged file: 5 installed
                // and 2 staged would have to give 7.
                EXPECT_EQ(count(now, "Users"), usersBefore + count(demo.staging() / "USERS.MDB", "Users"));
            } else if (d.label == "lookup") {
                EXPECT_EQ(tables(now), tables(demo.staging() / "SELECT_VALUES.MDB"));
            } else {
                // The template and every company take the staged structure with all their rows.
                EXPECT_EQ(tables(now), tables(stagedInvoices));
                // The staged file is expected to have no customers, as the check after this loop
                // says, so the sum comes to the number before the run. The backup must hold that
                // same number, which shows it was taken before the rebuild.
                EXPECT_EQ(count(now, "Customers"), customersBefore[d.path] + count(stagedInvoices, "Customers"));
                EXPECT_EQ(count(demo.native(d.oldPath), "Customers"), customersBefore[d.path]);
            }
        }
        // The staged structure itself is never changed.
        EXPECT_EQ(count(stagedInvoices, "Customers"), 0);
        expectNoPassword(demo, run);
    }
}

// NelvoNet killed in the middle of an update, then run again over what the kill left: the
// second run finishes the update, and every backup holds the rows the product had.
TEST(NelvoNetSilent, ARunAfterAnInterruptedUpdateFinishesIt) {
    // The kills come from the test switches, which only a build for testing obeys.
    if (!nelvo::platform::environmentSwitchesBuiltIn())
        GTEST_SKIP() << "built without NELVO_TEST_HOOKS: NelvoNet ignores NELVO_KILL_AT";
    long long operations = 0;
    long long firstChange = 0;  // the first copy: the checks before it change nothing to finish
    {
        // A first run that nothing interrupts writes one line per operation to the trace. Its line
        // numbers serve as kill points for the later demos, which works because each NetDemo is
        // built with the same options and so goes through the same operations.
        NetDemo counted;
        const fs::path trace = counted.root().parent_path() / "ops.trace";
        const Outcome run =
            counted.run({"--silent"}, {}, {{"NELVO_TRACE_OPS", QString::fromStdString(trace.string())}});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            ++operations;
            // Keeps the number of the first line that ends in " copy", counted from 1; zero means
            // none was seen yet.
            if (!firstChange && line.size() > 5 && line.substr(line.size() - 5) == " copy") firstChange = operations;
        }
    }
    ASSERT_GT(firstChange, 0);
    ASSERT_GT(operations - firstChange, 8);
    // The kill points are spread from the first copy to just before the end. With 100 operations
    // and the first copy at 20, the span is 80 and the kills come at 40, 60, 80 and 99. A span
    // above 8 keeps the four points apart: 9 still gives offsets 2, 4, 6 and 8.
    const long long span = operations - firstChange;
    for (const long long killAt :
         {firstChange + span / 4, firstChange + span / 2, firstChange + span * 3 / 4, operations - 1}) {
        SCOPED_TRACE("killed at operation " + std::to_string(killAt) + " of " + std::to_string(operations));
        NetDemo demo;
        std::map<std::string, long long> customersBefore;
        for (const auto& d : demo.layout().databases)
            if (d.label != "users" && d.label != "lookup")
                customersBefore[d.path] = count(demo.native(d.path), "Customers");
        const Outcome killed = demo.run({"--silent"}, {}, {{"NELVO_KILL_AT", QString::number(killAt)}});
        // A killed child is reported as -1. Had the run got to its end without reaching the kill
        // point, the code would be 0 and the test would stop here.
        ASSERT_EQ(killed.exitCode, -1) << killed.out;

        // The same demo again, now without the kill switch, so this run starts from the half-done
        // product.
        const Outcome rerun = demo.run({"--silent"});
        EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
        ASSERT_EQ(rerun.messages.size(), 3u) << rerun.out;
        // The notice about the interrupted update stands where a normal run asks about the new
        // program.
        EXPECT_EQ(rerun.messages[0].text, "עדכון קודם נקטע באמצע ויושלם כעת");
        EXPECT_EQ(rerun.messages[1].text, "פעולה עברה בהצלחה");
        EXPECT_EQ(rerun.messages[2].text, "עדכון בוצע בהצלחה");
        EXPECT_NE(demo.log().find("Finishing the interrupted update"), std::string::npos);
        // The newlines on both sides make this a search for a whole line, not for the word inside
        // another entry.
        EXPECT_NE(readFile(demo.install() / "Nelvo.update").find("\nfinished\n"), std::string::npos);
        const std::string program = readFile(demo.native(demo.layout().program));
        EXPECT_NE(program.find("VORTELAN_VERSION=" + std::string(nelvo::demo::kNewProgramVersion) + "\n"),
                  std::string::npos);
        for (const auto& [path, before] : customersBefore) {
            SCOPED_TRACE(path);
            // The keys were taken from this same list, so the search finds an entry and `d` can be
            // used without a check.
            const auto d = std::find_if(demo.layout().databases.begin(), demo.layout().databases.end(),
                                        [&](const auto& x) { return x.path == path; });
            if (d->skipped) continue;
            // This would fail if the second run made its backup from a database that the first had
            // already half rebuilt. The check after it catches rows that were lost or added twice.
            EXPECT_EQ(count(demo.native(d->oldPath), "Customers"), before) << "the backup lost the installed rows";
            EXPECT_EQ(count(demo.native(path), "Customers"),
                      before + count(demo.staging() / "INVOICES.MDB", "Customers"));
        }
    }
}

TEST(NelvoNetSilent, AWrongInvoicesPasswordIsReportedAndNeverShown) {
    NetDemo demo;
    // The configuration still holds the right password. The run fails only because the one from
    // the environment takes precedence.
    const Outcome run = demo.run({"--silent"}, QString::fromStdString(kWrongPassword));
    EXPECT_EQ(run.exitCode, 1);
    // back() on an empty list is undefined, so this has to be an assertion that stops the test.
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back().box, "dialog");
    EXPECT_EQ(run.messages.back().style, 16);
    EXPECT_NE(run.messages.back().text.find("Not a valid password."), std::string::npos) << run.messages.back().text;
    const auto& templ = demo.layout().databases[0];
    // The template is the first database of the layout. Without a backup of it, the wrong password
    // stopped the pass before anything was replaced.
    EXPECT_FALSE(fs::exists(demo.native(templ.oldPath)));
    expectNoPassword(demo, run);
}

TEST(NelvoNetSilent, AWrongCommandLineIsAUsageError) {
    NetDemo demo;
    // Three ways to be wrong: an answer without silent mode, an option that is refused, and an
    // answer that is neither of the known words.
    for (const QStringList& args : {QStringList{"--answer=ok"}, QStringList{"--silent", "--package=x"},
                                    QStringList{"--silent", "--answer=maybe"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome run = demo.run(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.empty());
        EXPECT_NE(run.err.find("NelvoNet"), std::string::npos);
        // Exactly one newline: the complaint is a single line, and standard output stays free for
        // JSON.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
    // One demo serves all three runs, since none of them may change it.
    expectNothingApplied(demo);
}

// The vendor's signed update, checked against UpdatePublicKey before anything is applied.
class NelvoNetSigned : public ::testing::Test {
protected:
    // Must stay declared above key_: members are initialised in this order, and the initialiser of
    // key_ writes its file into this folder.
    QTemporaryDir keys_;
    std::string keyFile() const { return (fs::path(keys_.path().toStdString()) / "vendor.key").string(); }
    // generateKey writes the signing key to the file, which the demo uses to sign, and returns the
    // text that goes into UpdatePublicKey.
    std::string key_ = nelvo::signing::generateKey(keyFile());

    void configure(const NetDemo& demo) const {
        demo.writeConfig("[Nelvo]\nInvoicesPassword=" + kPassword + "\nUpdatePublicKey=" + key_ + "\n");
    }
};

TEST_F(NelvoNetSigned, AppliesTheSignedDownloadAndRecordsItsRelease) {
    NetDemo demo(true, keyFile());
    configure(demo);
    const Outcome run = demo.run({"--silent"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_EQ(run.messages.size(), 3u) << run.out;
    EXPECT_EQ(run.messages[2].text, "עדכון בוצע בהצלחה");
    const std::string installed = "VORTELAN_VERSION=" + std::string(nelvo::demo::kNewProgramVersion) + "\n";
    EXPECT_NE(readFile(demo.native(demo.layout().program)).find(installed), std::string::npos);
    // The record must begin with the release line; what follows it is not checked.
    EXPECT_EQ(readFile(demo.install() / nelvo::kReleaseRecordName).rfind("release 2026-12-15T10:00:00Z\n", 0), 0u);
    EXPECT_NE(demo.log().find("Signed update accepted: release 2026-12-15T10:00:00Z"), std::string::npos);
}

TEST_F(NelvoNetSigned, RefusesTheWholeUpdateWhenADownloadIsMissingOrChanged) {
    struct Case {
        const char* name;
        std::function<void(const NetDemo&)> spoil;
        std::string message;
    };
    const Case cases[] = {
        {"a listed file not downloaded", [](const NetDemo& d) { fs::remove(d.staging() / "SELECT_VALUES.MDB"); },
         "העדכון לא הותקן: הקובץ SELECT_VALUES.MDB חסר בתיקיית העדכון."},
        {"a download cut short", [](const NetDemo& d) { fs::resize_file(d.staging() / "INVOICES.MDB", 4096); },
         "העדכון לא הותקן: הקובץ INVOICES.MDB שונה מהקובץ שהספק חתם עליו."},
        {"the signature not downloaded", [](const NetDemo& d) { fs::remove(d.staging() / nelvo::kSignatureName); },
         "העדכון לא הותקן: אין לעדכון חתימה של הספק: הקובץ nelvo-update.manifest.sig חסר בתיקיית העדכון."},
    };
    // Each case starts from a correctly signed update and spoils one thing in it afterwards, so
    // the refusal can only come from that change. A single bad file has to stop everything,
    // including the files that are still intact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetDemo demo(true, keyFile());
        configure(demo);
        c.spoil(demo);
        const Outcome run = demo.run({"--silent"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        ASSERT_EQ(run.messages.size(), 1u) << run.out;
        EXPECT_EQ(run.messages[0].box, "system");
        EXPECT_EQ(run.messages[0].style, 16);
        EXPECT_EQ(run.messages[0].text, c.message);
        expectNothingApplied(demo);
        // A refused release must leave no record, or it would look as if it had been installed.
        EXPECT_FALSE(fs::exists(demo.install() / nelvo::kReleaseRecordName));
        EXPECT_NE(demo.log().find("Signed update refused: "), std::string::npos);
    }
}

int main(int argc, char** argv) {
    // The tests show no window themselves, so the core application is enough, even without a
    // display.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
