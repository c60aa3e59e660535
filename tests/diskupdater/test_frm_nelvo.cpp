// FrmNelvo driven as a user drives it, on a temporary prefix with a real package program.
#include <fcntl.h>
#include <sys/stat.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

#include "diskupdater/app_setup.h"
#include "diskupdater/frm_nelvo.h"
#include "diskupdater/picture_button.h"
#include "frontend/program_end.h"
#include "msgbox/show_message_box.h"
#include "platform/files.h"
#include "modal_answerer.h"
#include "scripted_dialogs.h"
#include "temp_prefix.h"

using nelvo::FrmNelvo;
using nelvo::QtUserDialogs;
using nelvo::test::ShownMessage;
namespace fs = std::filesystem;

namespace {

constexpr int kWait = 30000;  // bound on every wait; the steps take well under a second

const QString kMissing = QStringLiteral("ציין את המסלול");

// A prefix with the product folder, and package programs that write the update's files when
// the test lets them (a "go" file), so the test sees the window waiting for certain.
class World {
public:
    nelvo::test::TempPrefix prefix;
    fs::path product = prefix.native("C:\\Program Files\\VORTELAN");
    fs::path staging = product / "Nelvo";

    World() { fs::create_directories(staging); }

    // The installed program, dated `date` ("YYYY-MM-DD HH:MM:SS", local time).
    void installProgram(const std::string& date) const { writeDated(product / "inv.exe", "old", date); }

    // A shell program at `file` that waits for the go file of `tag`, then writes INV.EXE
    // (unless `newProgramDate` is empty) and readme.txt beside itself, and leaves a trace.
    void writePackage(const fs::path& file, const std::string& tag, const std::string& newProgramDate,
                      bool gated = false) const {
        std::string script = "#!/bin/sh\n";
        if (gated)
            script += "i=0\nwhile [ ! -e '" + goFile(tag).string() +
                      "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n";
        if (!newProgramDate.empty())
            script += "printf '" + tag + "' > INV.EXE\ntouch -d '" + newProgramDate + "' INV.EXE\n";
        script += "printf 'read me' > readme.txt\n: > '" + trace(tag).string() + "'\n";
        prefix.write(file, script);
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    fs::path goFile(const std::string& tag) const { return prefix.root() / ("go-" + tag); }
    fs::path trace(const std::string& tag) const { return prefix.root() / ("ran-" + tag); }
    void letGo(const std::string& tag) const { prefix.write(goFile(tag), ""); }

    void writeDated(const fs::path& file, const std::string& bytes, const std::string& date) const {
        prefix.write(file, bytes);
        const QDateTime when =
            QDateTime::fromString(QString::fromStdString(date), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
};

QString text(const fs::path& file) { return QString::fromStdString(nelvo::test::readFile(file)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

QStringList summary(const std::vector<ShownMessage>& shown) {
    QStringList out;
    for (const ShownMessage& m : shown)
        out << q(m.box) + QLatin1Char(' ') + QString::number(m.style) + QLatin1Char(' ') +
                   q(m.text).section(QLatin1Char('\r'), 0, 0) + QStringLiteral(" -> ") + QString::number(m.answer);
    return out;
}

// The last message dialog among `shown`, if any.
std::optional<ShownMessage> lastDialog(const std::vector<ShownMessage>& shown) {
    for (auto m = shown.rbegin(); m != shown.rend(); ++m)
        if (m->box == "dialog") return *m;
    return std::nullopt;
}

const QString kPromptStart = QStringLiteral("system 1 גירסא נוכחית על תאריך ");

void save(QWidget* w, const QString& name) {
    QVERIFY(w->grab().save(nelvo::test::screenshotFolder() + QLatin1Char('/') + name));
}

// An installed USERS.MDB of two users and, on a disk in the prefix, an update of a newer
// inv.exe and a USERS.MDB that only selects the row: the structure it gets is the database that
// the Windows directory's defs.ini names, made of `structure`. Returns the disk's folder.
fs::path usersUpdateOnDisk(World& world, const std::string& structure) {
    world.installProgram("2024-03-01 10:15:00");
    fs::create_directories(world.prefix.native("C:\\data"));
    nelvo::test::execSql(world.product / "USERS.MDB",
                         "CREATE TABLE Users(id INTEGER PRIMARY KEY, name TEXT);"
                         "INSERT INTO Users VALUES(1,'אבי'),(2,'דנה');");
    nelvo::test::execSql(world.prefix.native("C:\\data\\users.mdb"), structure);
    world.prefix.write(world.prefix.native("C:\\windows\\defs.ini"), "[Common]\r\nusers=C:\\data\\users.mdb\r\n");
    const fs::path disk = world.prefix.native("C:\\Media\\Disk 1");
    world.writeDated(disk / "inv.exe", "from disk", "2024-04-02 09:00:00");
    world.prefix.write(disk / "USERS.MDB", "only selects the row");
    world.writePackage(disk / "run.exe", "disk", "");
    return disk;
}

}  // namespace

class TestFrmNelvo : public QObject {
    Q_OBJECT

    nelvo::UpdaterSettings settings_;
    std::unique_ptr<nelvo::test::ModalGuard> guard_;
    std::optional<nelvo::test::RecordingDialogs> recorded_;

    // For a window whose messages the test reads with takeShown().
    FrmNelvo::DialogsLayer watch() {
        return [this](nelvo::UserDialogs& dialogs) -> nelvo::UserDialogs& { return recorded_.emplace(dialogs); };
    }
    // The messages the window showed or answered since the last call.
    std::vector<ShownMessage> takeShown() { return recorded_ ? recorded_->take() : std::vector<ShownMessage>{}; }

    // Waits for the action that `click` starts to come back to the window.
    static void waitForAction(FrmNelvo& frm, QSignalSpy& spy) {
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, kWait);
        QVERIFY(frm.state() == FrmNelvo::State::Idle || frm.state() == FrmNelvo::State::Ended);
    }

    // Browses to `package`, agrees to the update and to its outcome, and waits for the window.
    static void browseAndAgree(FrmNelvo& frm, QSignalSpy& finished, const fs::path& package) {
        nelvo::CommonDialog::setNextAnswer(QString::fromStdString(package.string()));
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);
        nelvo::setNextMessageBoxAnswer(1);
        QTest::mouseClick(frm.ComOut, Qt::LeftButton);
        waitForAction(frm, finished);
    }

private slots:
    void init() {
        nelvo::resetReportedFailures();
        QtUserDialogs::setNextSystemAnswer(std::nullopt);
        recorded_.reset();
        nelvo::clearNextMessageBoxAnswer();
        nelvo::CommonDialog::setNextAnswer(std::nullopt);
        nelvo::setEndProgramHook([](int code) { throw nelvo::ProgramEnded{code}; });
        guard_ = std::make_unique<nelvo::test::ModalGuard>(kWait);
    }
    void cleanup() {
        QVERIFY2(!guard_->tripped(), "a modal window was left unanswered");
        guard_.reset();
        nelvo::setEndProgramHook({});
        QtUserDialogs::setNextSystemAnswer(std::nullopt);
        nelvo::clearNextMessageBoxAnswer();
    }

    void openingState() {
        World world;
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frm));
        QCOMPARE(frm.windowTitle(), QStringLiteral("עדכון"));
        QCOMPARE(frm.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
        QCOMPARE(frm.Label1->text(), QStringLiteral("אם תוכנה נמצאת בתיקיה אחרת , ציין את המסלול"));
        QCOMPARE(frm.Label1->palette().color(QPalette::WindowText),
                 frm.palette().color(QPalette::Active, QPalette::Highlight));
        QCOMPARE(frm.ComOut->text(), QStringLiteral("..."));
        QCOMPARE(frm.CmdGo->text(), QStringLiteral("אישור"));
        QCOMPARE(frm.ComExit->text(), QStringLiteral("סגור"));
        QVERIFY(frm.font().bold());
        QCOMPARE(frm.font().pointSizeF(), 9.75);
        QCOMPARE(frm.Label1->font().pointSizeF(), 11.25);
        QCOMPARE(frm.Text1->font().pointSizeF(), 9.0);
        // Arial, or a stand-in with Hebrew glyphs.
        const QString family = QFontInfo(frm.font()).family();
        QVERIFY2((QStringList{"Arial", "Liberation Sans", "DejaVu Sans"}.contains(family)), qPrintable(family));
        QVERIFY(QFontMetrics(frm.Label1->font()).inFont(QChar(0x05D0)));  // א
        // The window's values.
        QCOMPARE(q(frm.values().engine.context.installFolder), QStringLiteral("C:\\Program Files\\VORTELAN\\"));
        QCOMPARE(q(frm.values().stagingFolder), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
        QCOMPARE(q(frm.values().packageFolder), QString());
        QCOMPARE(q(frm.values().windowsDirectory), QString());
        QCOMPARE(q(frm.values().engine.context.settingsFile), QString());
        QVERIFY(!frm.values().engine.context.installProgram);
        // Twips at the screen's resolution: at 96 dpi, 15 twips a pixel.
        if (frm.screen()->logicalDotsPerInchX() != 96) QSKIP("the layout figures below are for 96 dpi");
        QCOMPARE(frm.size(), QSize(453, 156));
        QCOMPARE(frm.Frame1->geometry(), QRect(8, 8, 425, 105));
        QCOMPARE(frm.Label1->geometry(), QRect(16, 16, 353, 25));
        QCOMPARE(frm.Text1->geometry(), QRect(8, 56, 353, 25));
        QCOMPARE(frm.ComOut->geometry(), QRect(368, 56, 49, 25));
        QCOMPARE(frm.CmdGo->geometry(), QRect(240, 120, 76, 25));
        QCOMPARE(frm.ComExit->geometry(), QRect(104, 120, 76, 25));
        save(&frm, QStringLiteral("frm_nelvo.png"));
    }

    // The start action starts Files.exe, shows its folder, waits for it to end, then runs the
    // version check and the pass on that folder.
    void startActionWaitsForThePackage() {
        World world;
        world.installProgram("2024-03-01 10:15:00");
        world.writePackage(world.staging / "Files.exe", "pkg", "2024-03-05 00:00:00", /*gated=*/true);
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frm));
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);
        nelvo::setNextMessageBoxAnswer(1);

        QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        // The package runs and has written nothing yet: the window waits and says so.
        QCOMPARE(frm.state(), FrmNelvo::State::Waiting);
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\PROGRAM FILES\\VORTELAN\\NELVO\\"));
        QCOMPARE(frm.Label1->text(), QStringLiteral("ממתין לסיום Files.exe..."));
        QVERIFY(!frm.CmdGo->isEnabled());
        QVERIFY(!frm.ComOut->isEnabled());
        QVERIFY(frm.ComExit->isEnabled());
        QVERIFY(frm.Text1->isReadOnly());
        QTest::mouseClick(frm.CmdGo, Qt::LeftButton);  // a second press does nothing meanwhile
        QCOMPARE(takeShown().size(), size_t(0));
        save(&frm, QStringLiteral("frm_nelvo_waiting.png"));

        world.letGo("pkg");
        waitForAction(frm, finished);
        QCOMPARE(finished.count(), 1);
        const QStringList shown = summary(takeShown());
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown[0].startsWith(kPromptStart) && shown[0].endsWith(QLatin1String("-> 1")), qPrintable(shown[0]));
        QCOMPARE(shown[1], QStringLiteral("dialog 64 עדכון בוצע בהצלחה -> 1"));
        // The pass read what the package wrote, and copied into the product folder.
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("pkg"));
        QCOMPARE(text(world.product / "readme.txt"), QStringLiteral("read me"));
        QVERIFY(!fs::exists(world.product / "INV.EXE") ||
                fs::equivalent(world.product / "INV.EXE", world.product / "inv.exe"));
        // The window's values after the run.
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\PROGRAM FILES\\VORTELAN\\NELVO\\"));
        QCOMPARE(q(frm.values().packageFolder), frm.Text1->text());
        QCOMPARE(q(frm.values().engine.context.installFolder), frm.Text1->text());
        QCOMPARE(q(frm.values().stagingFolder), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
        QCOMPARE(q(frm.values().windowsDirectory), QStringLiteral("C:\\windows"));
        QCOMPARE(q(frm.values().engine.context.settingsFile), QStringLiteral("C:\\windows\\defs.ini"));
        QVERIFY(frm.values().engine.context.installProgram);
        QCOMPARE(frm.Label1->text(), QStringLiteral("אם תוכנה נמצאת בתיקיה אחרת , ציין את המסלול"));
        QVERIFY(frm.CmdGo->isEnabled() && frm.ComOut->isEnabled() && !frm.Text1->isReadOnly());
        QCOMPARE(nelvo::exitStatus(), 0);
    }

    // What the user types is replaced before it is read; the real question box is answered
    // Cancel, and the window will not close while the update runs.
    void typedTextIsReplacedAndCancelKeepsTheProgram() {
        World world;
        world.installProgram("2024-03-01 10:15:00");
        world.writePackage(world.staging / "Files.exe", "pkg", "2024-03-05 00:00:00");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frm));
        frm.Text1->clear();
        QTest::keyClicks(frm.Text1, QStringLiteral("D:\\elsewhere\\"));
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        nelvo::setNextMessageBoxAnswer(1);
        bool stayedOpen = false;
        FrmNelvo::State stateDuringBox = FrmNelvo::State::Idle;
        nelvo::test::BoxAnswerer answerer({QStringLiteral("ביטול")}, [&](QMessageBox*) {
            stateDuringBox = frm.state();
            frm.close();
            stayedOpen = frm.isVisible();
        });
        QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        waitForAction(frm, finished);
        QVERIFY(!answerer.forced());
        QCOMPARE(answerer.seen().size(), size_t(1));
        QVERIFY(answerer.seen()[0].text.startsWith(QStringLiteral("גירסא נוכחית על תאריך ")));
        QCOMPARE(answerer.seen()[0].title, QStringLiteral("Nelvo"));
        QCOMPARE(stateDuringBox, FrmNelvo::State::Updating);
        QVERIFY(stayedOpen);
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\PROGRAM FILES\\VORTELAN\\NELVO\\"));
        QVERIFY(!frm.values().engine.context.installProgram);
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("old"));
        QCOMPARE(text(world.product / "readme.txt"), QStringLiteral("read me"));
        const auto last = lastDialog(takeShown());
        QVERIFY(last && last->text == "עדכון בוצע בהצלחה" && last->style == 64);
    }

    // Where the action finds no "inv.exe", the package has still run and Text1 shows its
    // folder; then "ציין את המסלול" and nothing more.
    void productMissing_data() {
        QTest::addColumn<bool>("browse");
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("installFolder");
        QTest::newRow("start action, nothing installed") << false << "C:\\PROGRAM FILES\\VORTELAN\\NELVO\\"
                                                         << "C:\\Program Files\\VORTELAN\\";
        QTest::newRow("browse to a folder without inv.exe") << true << "C:\\UPDATES\\DISK1\\"
                                                            << "C:\\UPDATES\\DISK1\\";
    }
    void productMissing() {
        QFETCH(bool, browse);
        QFETCH(QString, text1);
        QFETCH(QString, installFolder);
        World world;
        if (browse) world.installProgram("2024-03-01 10:15:00");  // installed, but not where the file was chosen
        const fs::path package =
            browse ? world.prefix.native("C:\\Updates\\Disk1\\setup.exe") : world.staging / "Files.exe";
        // A package that brings no program: the chosen file's folder holds no "inv.exe" either
        // once it has ended.
        world.writePackage(package, "pkg", "");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);
        if (browse) {
            nelvo::CommonDialog::setNextAnswer(QString::fromStdString(package.string()));
            QTest::mouseClick(frm.ComOut, Qt::LeftButton);
        } else {
            QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        }
        waitForAction(frm, finished);
        QVERIFY(fs::exists(world.trace("pkg")));
        QCOMPARE(frm.Text1->text(), text1);
        QCOMPARE(q(frm.values().engine.context.installFolder), installFolder);
        const std::vector<ShownMessage> messages = takeShown();
        const QStringList shown = summary(messages);
        QCOMPARE(shown, QStringList{QStringLiteral("system 0 ") + kMissing + QStringLiteral(" -> 1")});
        QVERIFY(!lastDialog(messages));
        QVERIFY(!fs::exists(world.product / "readme.txt"));
        QVERIFY(!frm.values().engine.context.installProgram);
        QCOMPARE(q(frm.values().stagingFolder), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
        QCOMPARE(nelvo::exitStatus(), 1);
        QCOMPARE(frm.state(), FrmNelvo::State::Idle);
    }

    void cancelledBrowseChangesNothing() {
        World world;
        world.installProgram("2024-03-01 10:15:00");
        world.writePackage(world.staging / "Files.exe", "pkg", "2024-03-05 00:00:00");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        const int shownBefore = nelvo::CommonDialog::showCount();
        nelvo::CommonDialog::setNextAnswer(QString());
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        QTest::mouseClick(frm.ComOut, Qt::LeftButton);
        QCOMPARE(nelvo::CommonDialog::showCount(), shownBefore + 1);
        QCOMPARE(frm.CommonDialog1.Filter, QStringLiteral("All Files (*.*)"));
        QCOMPARE(frm.CommonDialog1.FilterIndex, 2);
        QCOMPARE(frm.state(), FrmNelvo::State::Idle);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
        QCOMPARE(q(frm.values().engine.context.installFolder), QStringLiteral("C:\\Program Files\\VORTELAN\\"));
        QCOMPARE(q(frm.values().packageFolder), QString());
        QVERIFY(!fs::exists(world.trace("pkg")));
        QVERIFY(takeShown().empty());
    }

    // The filter "All Files (*.*)" shows every file, also one without a dot, as on Windows.
    void openFileDialogShowsAllFiles() {
        nelvo::CommonDialog dialog;
        dialog.Filter = QStringLiteral("All Files (*.*)");
        dialog.FilterIndex = 2;
        QCOMPARE(dialog.qtFilters(), QStringList{QStringLiteral("All Files (*.*) (*)")});
        QCOMPARE(dialog.qtSelectedFilter(), QStringLiteral("All Files (*.*) (*)"));
        dialog.Filter = QStringLiteral("Programs|*.exe;*.com|Everything|*.*");
        dialog.FilterIndex = 2;
        QCOMPARE(dialog.qtFilters(),
                 (QStringList{QStringLiteral("Programs (*.exe *.com)"), QStringLiteral("Everything (*)")}));
        QCOMPARE(dialog.qtSelectedFilter(), QStringLiteral("Everything (*)"));

        // The real dialog, cancelled from a timer: what it offers, and an empty choice.
        World world;
        world.prefix.write(world.prefix.root() / "pick" / "Files", "x");
        QWidget owner;
        owner.show();
        QString offered;
        QStringList filters, patterns;
        nelvo::test::AnswerOnce<QFileDialog> answer(
            [&](QFileDialog* fd) {
                offered = fd->selectedNameFilter();
                filters = fd->nameFilters();
                if (auto* model = fd->findChild<QFileSystemModel*>()) patterns = model->nameFilters();
                fd->setDirectory(QString::fromStdString((world.prefix.root() / "pick").string()));
                fd->reject();
            },
            kWait);
        nelvo::CommonDialog shown;
        shown.Filter = QStringLiteral("All Files (*.*)");
        shown.FilterIndex = 2;
        shown.FileName = QStringLiteral("stale");
        shown.ShowOpen(&owner);
        // It reads as on Windows, and matches every name, also one without a dot.
        QCOMPARE(offered, QStringLiteral("All Files (*.*)"));
        QCOMPARE(filters, QStringList{QStringLiteral("All Files (*.*) (*)")});
        QCOMPARE(patterns, QStringList{QStringLiteral("*")});
        QCOMPARE(shown.FileName, QString());
    }

    // The browse button's dialog speaks Hebrew (Qt's own words for it too) and opens on the
    // folder that the window shows, not on the folder the program was started from.
    void openFileDialogInHebrewOnTheShownFolder() {
        World world;
        world.prefix.write(world.staging / "Files.exe", "x");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frm));
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
        QString directory;
        QStringList labels;
        nelvo::test::AnswerOnce<QFileDialog> answer(
            [&](QFileDialog* fd) {
                directory = fd->directory().canonicalPath();
                for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                    if (auto* label = fd->findChild<QLabel*>(QLatin1String(name))) labels << label->text();
                save(fd, QStringLiteral("disk-open-file-dialog.png"));
                fd->reject();
            },
            kWait);
        QSignalSpy spy(&frm, &FrmNelvo::actionFinished);
        QTest::mouseClick(frm.ComOut, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!directory.isEmpty(), kWait);
        QCOMPARE(directory, QDir(QString::fromStdString(world.staging.string())).canonicalPath());
        QCOMPARE(labels.size(), 3);
        static const QRegularExpression hebrew(QStringLiteral("[\\x{05D0}-\\x{05EA}]"));
        for (const QString& label : labels) QVERIFY2(label.contains(hebrew), qPrintable(label));
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
    }

    // Browse as the first action: "inv.exe" lies beside the chosen file, the version check and
    // the pass run on that folder, and the database named in the Windows directory's defs.ini
    // gives the structure of the installed one.
    void browseRunsTheUpdateWithTheSettingsFile() {
        World world;
        const fs::path disk = usersUpdateOnDisk(world,
                                                "CREATE TABLE Users(id INTEGER PRIMARY KEY, name TEXT, email TEXT);"
                                                "CREATE TABLE Roles(id INTEGER PRIMARY KEY, role TEXT);");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        browseAndAgree(frm, finished, disk / "run.exe");
        QVERIFY(fs::exists(world.trace("disk")));
        QCOMPARE(frm.Text1->text(), QStringLiteral("C:\\MEDIA\\DISK 1\\"));
        QCOMPARE(q(frm.values().engine.context.installFolder), QStringLiteral("C:\\MEDIA\\DISK 1\\"));
        QCOMPARE(q(frm.values().stagingFolder), QStringLiteral("C:\\Program Files\\VORTELAN\\\\Nelvo"));
        const QStringList shown = summary(takeShown());
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown[0].startsWith(kPromptStart), qPrintable(shown[0]));
        QCOMPARE(shown[1], QStringLiteral("dialog 64 עדכון בוצע בהצלחה -> 1"));
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("from disk"));
        QCOMPARE(text(world.product / "readme.txt"), QStringLiteral("read me"));
        // The installed database took the structure of the one named in defs.ini, with its rows.
        QCOMPARE(nelvo::test::queryRows(world.product / "USERS.MDB", "SELECT id, name, email FROM Users ORDER BY id"),
                 (std::vector<std::string>{"1|אבי|<null>", "2|דנה|<null>"}));
        QCOMPARE(nelvo::test::queryRows(world.product / "USERS.MDB", "SELECT count(*) FROM Roles"),
                 std::vector<std::string>{"0"});
        QVERIFY(frm.dialogs().progressWindow() == nullptr || !frm.dialogs().progressWindow()->isVisible());
    }

    // The restore button puts back the program and the database that the update replaced; a
    // database changed since is named in a question, and Cancel changes nothing.
    void restoreButtonPutsThePreviousReleaseBack() {
        World world;
        const fs::path disk =
            usersUpdateOnDisk(world, "CREATE TABLE Users(id INTEGER PRIMARY KEY, name TEXT, email TEXT);");
        const std::string usersBefore = nelvo::test::readFile(world.product / "USERS.MDB");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QVERIFY(frm.CmdRestore->isEnabled());
        QCOMPARE(frm.CmdRestore->text(), QStringLiteral("שחזר גרסה קודמת"));
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        browseAndAgree(frm, finished, disk / "run.exe");
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("from disk"));
        takeShown();
        save(&frm, QStringLiteral("frm_nelvo_restore.png"));

        // Changed since the update: asked, and Cancel leaves everything as it is.
        nelvo::test::execSql(world.product / "USERS.MDB", "INSERT INTO Users VALUES(3,'גל','');");
        const std::string changed = nelvo::test::readFile(world.product / "USERS.MDB");
        finished.clear();
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdCancel);
        QTest::mouseClick(frm.CmdRestore, Qt::LeftButton);
        waitForAction(frm, finished);
        const std::vector<ShownMessage> asked = takeShown();
        QStringList shown = summary(asked);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("system 49 הקבצים הבאים השתנו מאז העדכון:")), qPrintable(shown[0]));
        QVERIFY2(asked[0].text.find("USERS.MDB") != std::string::npos, asked[0].text.c_str());
        QVERIFY(nelvo::test::readFile(world.product / "USERS.MDB") == changed);

        // OK puts the previous release back and keeps the changed file beside it.
        finished.clear();
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);  // the question
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);  // the outcome
        QTest::mouseClick(frm.CmdRestore, Qt::LeftButton);
        waitForAction(frm, finished);
        shown = summary(takeShown());
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1], QStringLiteral("system 64 הגרסה הקודמת שוחזרה בהצלחה -> 1"));
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("old"));
        QVERIFY(nelvo::test::readFile(world.product / "USERS.MDB") == usersBefore);
        QCOMPARE(nelvo::test::queryRows(world.product / "oldusers.mdb", "SELECT id, name FROM Users ORDER BY id"),
                 (std::vector<std::string>{"1|אבי", "2|דנה", "3|גל"}));
        QVERIFY(frm.state() == FrmNelvo::State::Idle);
    }

    // The install-program flag set in a first run holds in a second, whatever its answer.
    void secondRunKeepsTheFlag() {
        World world;
        world.installProgram("2024-03-01 10:15:00");
        world.writePackage(world.staging / "Files.exe", "first", "2024-03-05 00:00:00");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);
        nelvo::setNextMessageBoxAnswer(1);
        QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        waitForAction(frm, finished);
        QVERIFY(frm.values().engine.context.installProgram);
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("first"));

        world.writePackage(world.staging / "Files.exe", "second", "2024-03-09 12:00:00");
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdCancel);
        nelvo::setNextMessageBoxAnswer(1);
        QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kWait);
        const QStringList shown = summary(takeShown());
        QCOMPARE(shown.size(), 4);
        QVERIFY2(shown[2].startsWith(kPromptStart) && shown[2].endsWith(QLatin1String("-> 2")), qPrintable(shown[2]));
        QVERIFY(frm.values().engine.context.installProgram);
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("second"));
    }

    // An update whose program is not newer ends the program before anything is applied.
    void notNewerEndsTheProgram() {
        World world;
        world.installProgram("2024-03-05 00:00:00");
        world.writePackage(world.staging / "Files.exe", "same", "2024-03-05 00:00:00");
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QSignalSpy ended(&frm, &FrmNelvo::programEnded);
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);
        QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kWait);
        QCOMPARE(frm.endedWith(), std::optional<int>(0));
        const std::vector<ShownMessage> messages = takeShown();
        QCOMPARE(summary(messages), QStringList{QStringLiteral("system 0 לא נמצע גירסה עדכני יותר -> 1")});
        QVERIFY(!fs::exists(world.product / "readme.txt"));
        QCOMPARE(text(world.product / "inv.exe"), QStringLiteral("old"));
        QVERIFY(!lastDialog(messages));
    }

    // Failures outside the pass are reported with their description and end the program.
    void failureOutsideThePassEndsTheProgram_data() {
        QTest::addColumn<bool>("withPackage");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("no Files.exe in the staging folder") << false << "Files.exe";
        QTest::newRow("no destination folder for the version check") << true << "Vortelan";
    }
    void failureOutsideThePassEndsTheProgram() {
        QFETCH(bool, withPackage);
        QFETCH(QString, mentions);
        World world;
        const fs::path elsewhere = world.prefix.native("C:\\Elsewhere");
        if (withPackage) {
            // The product is missing from the fixed destination, but "inv.exe" is beside the chosen file.
            world.writeDated(elsewhere / "inv.exe", "x", "2024-03-05 00:00:00");
            world.writePackage(elsewhere / "Files.exe", "pkg", "");
            fs::remove_all(world.product);
        }
        FrmNelvo frm(settings_, nullptr, nullptr, watch());
        frm.show();
        QSignalSpy ended(&frm, &FrmNelvo::programEnded);
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);
        if (withPackage) {
            nelvo::CommonDialog::setNextAnswer(QString::fromStdString((elsewhere / "Files.exe").string()));
            QTest::mouseClick(frm.ComOut, Qt::LeftButton);
        } else {
            QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kWait);
        QCOMPARE(frm.endedWith(), std::optional<int>(1));
        const auto shown = takeShown();
        QVERIFY(!shown.empty());
        QCOMPARE(shown.back().style, 16);
        QVERIFY2(q(shown.back().text).contains(mentions, Qt::CaseInsensitive), shown.back().text.c_str());
        QVERIFY(!lastDialog(shown));
        QVERIFY(!frm.CmdGo->isEnabled());
    }

    // Closing while a started program is awaited closes the window; the program runs on.
    void closingWhileWaiting() {
        World world;
        world.installProgram("2024-03-01 10:15:00");
        world.writePackage(world.staging / "Files.exe", "pkg", "2024-03-05 00:00:00", /*gated=*/true);
        {
            FrmNelvo frm(settings_, nullptr, nullptr, watch());
            frm.show();
            QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
            QCOMPARE(frm.state(), FrmNelvo::State::Waiting);
            QTest::mouseClick(frm.ComExit, Qt::LeftButton);
            QVERIFY(!frm.isVisible());
        }
        world.letGo("pkg");
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(world.trace("pkg")), kWait);
        QVERIFY(takeShown().empty());
        QVERIFY(!fs::exists(world.product / "readme.txt"));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // NelvoDisk's own set-up: its name, direction and the words of Qt's dialogs.
    nelvo::setUpDiskApplication();
    TestFrmNelvo test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_frm_nelvo.moc"
