// The update log: a block per run in the installation folder, every message and note in it,
// and never the password.
#include <QtTest>

#include <sys/stat.h>

#include "frontend/update_log.h"
#include "scripted_dialogs.h"
#include "temp_prefix.h"

using nelvo::LoggingDialogs;
using nelvo::UpdateLog;
using nelvo::test::ScriptedDialogs;
namespace fs = std::filesystem;

namespace {

// Reads the file as UTF-8 and splits it at line feeds. The empty piece after the last line feed is
// skipped, so the size of the result is the number of written lines; a blank line in the log would
// go uncounted.
QStringList logLines(const fs::path& file) {
    return QString::fromStdString(nelvo::test::readFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// UpdateLog is given a program name and no path, so it has to find its folder inside the
// TempPrefix. The prefix is therefore declared before the log, which also means the log is
// destroyed while its folder still exists.
class TestUpdateLog : public QObject {
    Q_OBJECT
private slots:
    // Two runs write to one file. A block is the heading, the system message, two notes and the
    // message dialog, 5 lines, so the file must end with 10.
    void oneBlockPerRunWithEverythingShown() {
        nelvo::test::TempPrefix prefix;
        fs::create_directories(prefix.native("C:\\Program Files\\VORTELAN"));
        const fs::path file = prefix.native("C:\\Program Files\\VORTELAN\\Nelvo.log");
        // The log is destroyed at the end of a pass, so the second pass opens a file that already
        // has content and must add to it.
        for (int run = 0; run < 2; ++run) {
            UpdateLog log("NelvoDisk");
            QVERIFY(log.isOpen());
            QCOMPARE(log.nativePath(), file);
            ScriptedDialogs inner;
            // The scripted answers are used in order: SystemMessage gets 2 and ShowMessageBox gets
            // 1. LoggingDialogs has to hand them back and also write them into the log lines.
            inner.answers = {2, 1};
            LoggingDialogs ui(inner, log);
            QCOMPARE(ui.SystemMessage("גירסא נוכחית\r\n האם ברצונך להתקין ?", 1), 2);
            ui.Note("Copied C:\\u\\\\readme.txt -> c:\\program files\\Vortelan\\\\readme.txt");
            ui.Note("USERS.MDB: table Users: 12 rows carried, 2 kept as delivered");
            QCOMPARE(ui.ShowMessageBox("עדכון בוצע בהצלחה", 64, ""), 1);
            // The progress step must reach the inner dialogs but adds no line to the log; the
            // total of 10 lines would show it if it did. The same goes for DateText.
            nelvo::ProgressStep step;
            step.table = "Users";
            ui.Progress(step);
            const nelvo::FileTime date{std::chrono::sys_days{std::chrono::March / 5 / 2024} + std::chrono::hours(9)};
            QCOMPARE(ui.DateText(date), std::string("2024-03-05 09:00"));
            // Every call reached the real user interface unchanged.
            QCOMPARE(inner.messages.size(), size_t(2));
            QCOMPARE(inner.messages[0].box, std::string("system"));
            QCOMPARE(inner.messages[0].style, 1);
            QCOMPARE(QString::fromStdString(inner.messages[0].text),
                     QStringLiteral("גירסא נוכחית\r\n האם ברצונך להתקין ?"));
            QCOMPARE(inner.notes.size(), size_t(2));
            QCOMPARE(inner.steps.size(), size_t(1));
            QCOMPARE(inner.steps[0].table, std::string("Users"));
        }
        const QStringList lines = logLines(file);
        QCOMPARE(lines.size(), 10);
        for (int block = 0; block < 2; ++block) {
            const QStringList b = lines.mid(block * 5, 5);
            // The heading holds the time of the run, so its shape is checked and not its value.
            QVERIFY2(QRegularExpression(
                         QStringLiteral("^==== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d NelvoDisk ====$"))
                         .match(b[0])
                         .hasMatch(),
                     qPrintable(b[0]));
            // The line break inside the message is written as " / ", which keeps one message on
            // one line. The second blank after the slash is the message's own, from "\r\n " in its
            // text. endsWith leaves the start of the line out of the comparison.
            QVERIFY(b[1].endsWith(
                QStringLiteral("system message (style 1, answer 2): גירסא נוכחית /  האם ברצונך להתקין ?")));
            QVERIFY(b[2].endsWith(
                QStringLiteral("Copied C:\\u\\\\readme.txt -> c:\\program files\\Vortelan\\\\readme.txt")));
            QVERIFY(b[3].endsWith(QStringLiteral("USERS.MDB: table Users: 12 rows carried, 2 kept as delivered")));
            QVERIFY(b[4].endsWith(QStringLiteral("message dialog (style 64, answer 1): עדכון בוצע בהצלחה")));
        }
    }

    // The inner EndProgram throws ProgramEnded and does not come back, so LoggingDialogs must
    // write its line before it passes the call on. Written afterwards, the line would be lost.
    void endOfProgramIsLoggedBeforeItEnds() {
        nelvo::test::TempPrefix prefix;
        fs::create_directories(prefix.native("C:\\Program Files\\VORTELAN"));
        UpdateLog log("NelvoDisk");
        ScriptedDialogs inner;
        LoggingDialogs ui(inner, log);
        ui.SystemMessage("לא נמצע גירסה עדכני יותר", 0);
        try {
            ui.EndProgram();
            QFAIL("EndProgram returned");
        } catch (const nelvo::test::ProgramEnded&) {
        }
        const QStringList lines = logLines(log.nativePath());
        QVERIFY(lines.last().endsWith(QStringLiteral("program ended")));
    }

    // The log is handed no secret, so it masks nothing: text that happens to equal a password
    // (say "rows") stays as written, and no "****" tells a reader where a password stood.
    // That no secret reaches it is checked by the runs of the programs (expectNoPassword).
    void nothingIsMasked() {
        nelvo::test::TempPrefix prefix;
        fs::create_directories(prefix.native("C:\\Program Files\\VORTELAN"));
        {
            // The inner block destroys the log before the file is read back.
            UpdateLog log("NelvoNet");
            ScriptedDialogs inner;
            LoggingDialogs ui(inner, log);
            ui.Note("Table Cities: 2 rows carried");
            ui.SystemMessage("rows", 16);
        }
        const std::string text = nelvo::test::readFile(prefix.native("C:\\Program Files\\VORTELAN\\Nelvo.log"));
        QVERIFY2(text.find("Table Cities: 2 rows carried") != std::string::npos, text.c_str());
        QVERIFY2(text.find("****") == std::string::npos, text.c_str());
    }

    // The folder and the file exist in another case than the one the updater uses, as Windows
    // names may. The log must find them regardless of case and append, not start a second file.
    void existingLogKeepsItsSpellingAndContent() {
        nelvo::test::TempPrefix prefix;
        const fs::path existing = prefix.native("C:\\Program Files\\Vortelan\\NELVO.LOG");
        prefix.write(existing, "earlier run\n");
        {
            UpdateLog log("NelvoDisk");
            QCOMPARE(log.nativePath(), existing);
            log.line("later");
        }
        const QStringList lines = logLines(existing);
        QCOMPARE(lines.first(), QStringLiteral("earlier run"));
        QVERIFY(lines.last().endsWith(QStringLiteral(" later")));
        // One entry in the folder means that no Nelvo.log was made beside NELVO.LOG.
        QCOMPARE(std::distance(fs::directory_iterator(existing.parent_path()), fs::directory_iterator()), 1);
    }

    // A missing installation folder leaves the log closed. Lines given to it are dropped, the
    // folder is not created, and the dialogs still reach the user.
    void noInstallationFolderNoLog() {
        nelvo::test::TempPrefix prefix;
        UpdateLog log("NelvoDisk");
        QVERIFY(!log.isOpen());
        log.line("dropped");
        QVERIFY(!fs::exists(prefix.native("C:\\Program Files\\VORTELAN")));
        ScriptedDialogs inner;
        LoggingDialogs ui(inner, log);
        // No answer is scripted here, and the inner dialogs then give 1.
        QCOMPARE(ui.SystemMessage("still shown", 0), 1);
        QCOMPARE(inner.messages.size(), size_t(1));
    }

    // Whatever stands in the log's place, nothing is written through it to another file, and
    // the run's messages are still shown.
    void nothingWrittenThroughTheLogsPlace_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file outside") << "symlink";
        QTest::newRow("link to nothing yet") << "dangling";
        QTest::newRow("hard link to a file outside") << "hardlink";
        QTest::newRow("fifo") << "fifo";
    }
    void nothingWrittenThroughTheLogsPlace() {
        QFETCH(QString, kind);
        nelvo::test::TempPrefix prefix;
        const fs::path folder = prefix.native("C:\\Program Files\\VORTELAN");
        fs::create_directories(folder);
        const fs::path outside = prefix.root() / "outside.txt";
        const fs::path log = folder / "Nelvo.log";
        // For "dangling" the target is left out, so an open that creates files through the link
        // would bring outside.txt into being.
        if (kind != QLatin1String("dangling")) prefix.write(outside, "the user's own\n");
        if (kind == QLatin1String("symlink") || kind == QLatin1String("dangling")) fs::create_symlink(outside, log);
        if (kind == QLatin1String("hardlink")) fs::create_hard_link(outside, log);
        // Opening a fifo for writing normally waits for a reader. There is none here, so a plain
        // open would hang the test.
        if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(log.c_str(), 0600), 0);
        {
            UpdateLog updateLog("NelvoDisk");
            QVERIFY(!updateLog.isOpen());
            ScriptedDialogs inner;
            LoggingDialogs ui(inner, updateLog);
            QCOMPARE(ui.SystemMessage("still shown", 0), 1);
            QCOMPARE(inner.messages.size(), size_t(1));
        }
        // What counts as untouched depends on the kind: the target of the dangling link must still
        // be missing, and a linked file must keep its text. The fifo has no link to outside.txt,
        // so isOpen() is its check.
        if (kind == QLatin1String("dangling"))
            QVERIFY(!fs::exists(outside));
        else if (kind != QLatin1String("fifo"))
            QCOMPARE(nelvo::test::readFile(outside), std::string("the user's own\n"));
    }

    // A log made by the updater is its owner's only; one from before that everyone could read
    // becomes so too.
    void logIsTheOwnersOnly() {
        nelvo::test::TempPrefix prefix;
        const fs::path folder = prefix.native("C:\\Program Files\\VORTELAN");
        fs::create_directories(folder);
        const fs::path file = folder / "Nelvo.log";
        // The first pass creates the file. The second finds it, widened to 0644 beforehand, and
        // must narrow it again.
        for (bool existed : {false, true}) {
            if (existed) fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
            { UpdateLog log("NelvoDisk"); }
            QCOMPARE(int(fs::status(file).permissions() & fs::perms::mask), 0600);
        }
    }

    // Each line is on disk when the call returns: a run that is killed loses nothing.
    void linesAreOnDiskAtOnce() {
        nelvo::test::TempPrefix prefix;
        fs::create_directories(prefix.native("C:\\Program Files\\VORTELAN"));
        UpdateLog log("NelvoDisk");
        log.line("first");
        // The file is read while the log is still open, so text held in a buffer would be missing
        // here.
        QVERIFY(logLines(log.nativePath()).last().endsWith(QStringLiteral(" first")));
        log.line("second");
        // The heading and two lines make 3.
        QCOMPARE(logLines(log.nativePath()).size(), 3);
    }
};

// The tests need no windows, so they run without a GUI application.
QTEST_GUILESS_MAIN(TestUpdateLog)
#include "test_update_log.moc"
