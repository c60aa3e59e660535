// NelvoNet's start-up: what it deletes from the staging folder, and the main window that a
// failed start-up leaves on the screen.
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/update_record.h"
#include "frontend/program_end.h"
#include "modal_answerer.h"
#include "platform/operation_hook.h"
#include "platform/run_lock.h"
#include "frontend/qt_dialogs.h"
#include "scripted_dialogs.h"
#include "net_test_support.h"
#include "netupdater/app_setup.h"
#include "netupdater/frm_main.h"
#include "msgbox/twips.h"
#include "netupdater/pictures.h"

using namespace nelvo;
using namespace nelvo::net;
namespace fs = std::filesystem;

class StartUpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { nettest::failOnProgramEnd(); }

    void deletesOnlyTheFilesDirectlyInTheStagingFolder() {
        nettest::ProductPrefix prefix;
        // A name that no Windows text can name goes too: left behind, it would stop every later
        // update in this folder.
        for (const char* name : {"INV.EXE", "readme.txt", "INVOICES.MDB", ".hidden", "no extension"})
            prefix.stageFile(name, "staged");
        prefix.write(prefix.staging() / "..\\..\\x.txt", "saved by a page");
        prefix.write(prefix.staging() / "sub" / "inner.txt", "kept");
        // A link is no file of the folder: it stays, and so does what it points to.
        const fs::path outside = prefix.root() / "outside.txt";
        prefix.write(outside, "the user's own");
        fs::create_symlink(outside, prefix.staging() / "link.txt");
        prefix.write(prefix.staging() / "sub" / "deeper" / "INV.EXE", "kept");
        prefix.installFile("inv.exe", "installed");

        QtUserDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        std::optional<int> ended;
        frm.setProgramEnd([&](int code) { ended = code; });
        QVERIFY(frm.startUp());

        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(prefix.staging()))
            left.push_back(e.path().lexically_relative(prefix.staging()).string());
        std::sort(left.begin(), left.end());
        std::string shown;
        for (const auto& l : left) shown += l + ";";
        QVERIFY2(left ==
                     (std::vector<std::string>{"link.txt", "sub", "sub/deeper", "sub/deeper/INV.EXE", "sub/inner.txt"}),
                 shown.c_str());
        QCOMPARE(test::readFile(outside), std::string("the user's own"));
        QCOMPARE(test::readFile(prefix.install() / "inv.exe"), std::string("installed"));

        // The download window is open and the main window has closed unseen.
        QVERIFY(frm.browser() && frm.browser()->isVisible());
        QTRY_VERIFY(frm.window() == nullptr);
        QCOMPARE(frm.updateRuns(), 0);
        QVERIFY(!ended);
    }

    // With UpdatePublicKey set, closing the download window while files of the signed update
    // are missing or cut short names them; the user may go back to download them.
    void closingWithSignedFilesMissingNamesThem() {
        resetReportedFailures();
        nettest::ProductPrefix prefix;
        prefix.installFile("inv.exe", "installed", nettest::oldDate());
        QtUserDialogs qtDialogs;
        test::RecordingDialogs dialogs(qtDialogs);
        UpdaterSettings settings;
        settings.updatePublicKey = "nc3Z+W245OTHfdDh49bepCBSXw6x2VLL0qanVtwnUHQ=";
        FrmMain frm(dialogs, settings);
        std::optional<int> ended;
        frm.setProgramEnd([&](int code) { ended = code; });
        QVERIFY(frm.startUp());
        QPointer<frmBrowser> browser = frm.browser();

        // What the user saved: the manifest, a readme cut short; not the database nor the signature.
        const std::string hash(64, 'a');
        prefix.stageFile("nelvo-update.manifest", "nelvo-update 1\nrelease 2026-12-15T10:00:00Z\nfile readme.txt 5 " +
                                                      hash + "\nfile USERS.MDB 10 " + hash + "\n");
        prefix.stageFile("readme.txt", "abc");
        QtUserDialogs::setNextSystemAnswer(mb::IdOk);  // back to the page
        browser->close();
        QVERIFY(browser && browser->isVisible());
        QCOMPARE(frm.updateRuns(), 0);
        std::vector<test::ShownMessage> shown = dialogs.take();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].style, 49);
        QVERIFY2(shown[0].text.find("\r\nreadme.txt\r\nUSERS.MDB\r\nnelvo-update.manifest.sig\r\n") !=
                     std::string::npos,
                 shown[0].text.c_str());

        // Closing all the same runs the update, which refuses it whole.
        QtUserDialogs::setNextSystemAnswer(mb::IdCancel);
        QtUserDialogs::setNextSystemAnswer(mb::IdOk);
        browser->close();
        QTRY_VERIFY(ended.has_value());
        QCOMPARE(*ended, kExitFailure);
        QCOMPARE(frm.updateRuns(), 1);
        shown = dialogs.take();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[1].style, 16);
        QCOMPARE(QString::fromStdString(shown[1].text),
                 QStringLiteral("העדכון לא הותקן: אין לעדכון חתימה של הספק: הקובץ nelvo-update.manifest.sig חסר "
                                "בתיקיית העדכון."));
        QVERIFY(!std::filesystem::exists(prefix.install() / "readme.txt"));
    }

    // A staging folder that is a link to another folder: nothing there is deleted, start-up
    // stops as for any other failure of it, and the log says why.
    void aStagingFolderThatIsALinkDeletesNothing() {
        nettest::ProductPrefix prefix(false);
        const fs::path documents = prefix.root() / "Documents";
        for (const char* name : {"thesis.odt", "photo.jpg", ".bashrc"}) prefix.write(documents / name, name);
        fs::create_directory_symlink(documents, prefix.staging());
        test::ScriptedDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        std::optional<int> ended;
        frm.setProgramEnd([&](int code) { ended = code; });

        QVERIFY(!frm.startUp());
        QVERIFY(frm.browser() == nullptr);
        QVERIFY(dialogs.messages.empty());
        for (const char* name : {"thesis.odt", "photo.jpg", ".bashrc"})
            QCOMPARE(test::readFile(documents / name), std::string(name));
        QVERIFY(frm.window() && frm.window()->isVisible());
        const std::string notes = dialogs.allNotes();
        QVERIFY2(notes.find("is a link to another folder; nothing in it was deleted") != std::string::npos,
                 notes.c_str());
        QTest::mouseClick(frm.window()->Command3, Qt::LeftButton);
        QCOMPARE(ended, std::optional<int>(kExitFailure));
    }

    void aFailedStartUpShowsTheMainWindow_data() {
        QTest::addColumn<bool>("stagingExists");
        QTest::newRow("no staging folder") << false;
        QTest::newRow("read-only staging folder") << true;
    }

    void aFailedStartUpShowsTheMainWindow() {
        QFETCH(bool, stagingExists);
        nettest::ProductPrefix prefix(stagingExists);
        if (stagingExists) {
            prefix.stageFile("readme.txt", "cannot go");
            fs::permissions(prefix.staging(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                  fs::perms::others_read);
        }
        QtUserDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        frm.setSearchedPlaces(prefix.install().string() + "\n" + prefix.root().string() + " (from WINEPREFIX)");
        std::optional<int> ended;
        frm.setProgramEnd([&](int code) { ended = code; });

        QVERIFY(!frm.startUp());
        QVERIFY(frm.browser() == nullptr);
        QVERIFY(QApplication::topLevelWidgets().size() >= 1);
        FrmMainWindow* w = frm.window();
        QVERIFY(w && w->isVisible());
        if (stagingExists) QVERIFY(fs::exists(prefix.staging() / "readme.txt"));

        // The window as drawn in twips, at the screen's dpi.
        const double dpi = w->screen()->logicalDotsPerInchY();
        const auto tw = [dpi](int t) { return twipsToWholePixels(t, dpi); };
        QCOMPARE(w->windowTitle(), QString());
        // As designed, and taller by what the reason needs; the button and the icon keep their
        // place at the foot.
        QCOMPARE(w->width(), tw(5895));
        QVERIFY(w->height() >= tw(1650));
        const int grown = w->height() - tw(1650);
        QCOMPARE(w->font().pointSizeF(), 11.25);
        QVERIFY(w->font().bold());
        QCOMPARE(w->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(w->Command3->text(), QStringLiteral("סגור"));
        QCOMPARE(w->Command3->geometry(), QRect(tw(840), tw(960) + grown, tw(885), tw(375)));
        QCOMPARE(w->Image1->geometry(), QRect(tw(120), tw(960) + grown, tw(480), tw(480)));
        QVERIFY(w->lblReason->geometry().bottom() < w->Command3->geometry().top());
        QVERIFY(!w->Image1->pixmap().isNull());
        // The window says why, and where the product was looked for.
        // What it says, without the marks that keep its paths whole on screen.
        QString reason = w->lblReason->text();
        reason.remove(QRegularExpression(QStringLiteral("[\\x{2060}\\x{202A}-\\x{202C}]")));
        reason.replace(QChar(0x00A0), QLatin1Char(' '));
        QVERIFY2(reason.contains(QStringLiteral("התוכנה לא נמצאה")), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("המקומות שנבדקו")), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("drive_c")), qPrintable(reason));
        w->grab().save(test::screenshotFolder() + QStringLiteral("/netupdater-startup-failed-%1.png")
                                                      .arg(stagingExists ? QStringLiteral("read-only-staging")
                                                                         : QStringLiteral("no-installation")));

        QVERIFY(!ended);
        QTest::mouseClick(w->Command3, Qt::LeftButton);
        QVERIFY(ended.has_value());
        QCOMPARE(*ended, kExitFailure);
        QTRY_VERIFY(frm.window() == nullptr);
        QCOMPARE(frm.updateRuns(), 0);
    }

    // An update that NelvoDisk left unfinished: NelvoNet keeps the staging folder, says that the
    // update will be finished, and finishes it when its window closes.
    void anInterruptedUpdateIsKeptAndFinishedOnClosing() {
        resetReportedFailures();
        nettest::ProductPrefix prefix;
        prefix.installFile("inv.exe", "installed", nettest::oldDate());
        prefix.stageFile("INV.EXE", "new program", nettest::oldDate() + std::chrono::hours(24 * 30));
        prefix.stageFile("a.txt", "first");
        prefix.stageFile("b.txt", "second");
        prefix.stageFile("Files.exe", "the package, left for NelvoDisk");
        {
            // The disk updater's run, cut off at its second copy.
            test::ScriptedDialogs disk;
            Engine engine(disk, EngineSettings{});
            engine.context.settingsFile = "C:\\windows\\defs.ini";
            auto copies = std::make_shared<int>(0);
            platform::setOperationHook([copies](std::string_view op) {
                if (op == "copy" && ++*copies == 2) throw Failure(err::DeviceIo, "the machine went off");
            });
            engine.StagedFilePass("C:\\Program Files\\VORTELAN\\\\Nelvo\\", "c:\\program files\\Vortelan\\", true,
                                  Binding::SettingsStructure);
            platform::setOperationHook({});
            // Listed in Windows' order, a.txt went first; b.txt and the program did not.
            QCOMPARE(test::readFile(prefix.install() / "a.txt"), std::string("first"));
            QVERIFY(!fs::exists(prefix.install() / "b.txt"));
            QCOMPARE(test::readFile(prefix.install() / "inv.exe"), std::string("installed"));
        }
        resetReportedFailures();

        test::ScriptedDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        std::optional<int> ended;
        frm.setProgramEnd([&](int code) { ended = code; });
        QVERIFY(frm.startUp());
        QVERIFY(frm.keptInterruptedUpdate());
        for (const char* name : {"INV.EXE", "a.txt", "b.txt", "Files.exe"})
            QVERIFY2(fs::exists(prefix.staging() / name), name);
        QCOMPARE(dialogs.messages.size(), size_t(1));
        QCOMPARE(QString::fromStdString(dialogs.messages[0].text),
                 QStringLiteral("עדכון קודם נקטע באמצע. קבצי העדכון נשמרו, והוא יושלם כאשר חלון ההורדה ייסגר."));

        frm.browser()->close();
        QTRY_VERIFY(ended.has_value());
        QCOMPARE(*ended, kExitOk);
        QCOMPARE(frm.updateRuns(), 1);
        QCOMPARE(test::readFile(prefix.install() / "a.txt"), std::string("first"));
        QCOMPARE(test::readFile(prefix.install() / "b.txt"), std::string("second"));
        QCOMPARE(test::readFile(prefix.install() / "inv.exe"), std::string("new program"));
        QVERIFY(dialogs.messages.size() >= 2);
        QCOMPARE(dialogs.messages.back().text, std::string("עדכון בוצע בהצלחה"));
        const std::string record = test::readFile(prefix.install() / kUpdateRecordName);
        QVERIFY2(record.size() >= 9 && record.substr(record.size() - 9) == "finished\n", record.c_str());
    }

    // A second NelvoNet, opened while another run holds the installation, empties nothing.
    void theStagingFolderIsEmptiedOnlyUnderTheLock() {
        nettest::ProductPrefix prefix;
        prefix.installFile("inv.exe", "installed");
        prefix.stageFile("USERS.MDB", "being applied by the other run");
        const std::unique_ptr<platform::ExclusiveHold> other =
            platform::tryHoldExclusively("C:\\Program Files\\VORTELAN\\" + std::string(kRunLockName));
        QVERIFY(other);
        test::ScriptedDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        std::optional<int> ended;
        frm.setProgramEnd([&](int code) { ended = code; });

        QVERIFY(!frm.startUp());
        QCOMPARE(test::readFile(prefix.staging() / "USERS.MDB"), std::string("being applied by the other run"));
        QVERIFY(frm.window() && frm.window()->isVisible());
        const QString reason = frm.window()->lblReason->text();
        QVERIFY2(reason.contains(QStringLiteral("עדכון אחר של התוכנה פועל כעת")), qPrintable(reason));
        frm.window()->grab().save(test::screenshotFolder() + QStringLiteral("/netupdater-startup-another-run.png"));
        QTest::mouseClick(frm.window()->Command3, Qt::LeftButton);
        QCOMPARE(ended, std::optional<int>(kExitFailure));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    nelvo::net::setUpApplication();
    StartUpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
