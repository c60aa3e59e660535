// The first run from the desktop menu: the product in a prefix, no settings file, so no
// database password. Silent mode and the window stop before changing anything and say where
// the password goes; the window's password dialog, answered with "remember", lets the update
// through and keeps the password for the next run, readable by its owner only.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <fstream>
#include <sstream>

#include "database/dao.h"
#include "diskupdater/frm_nelvo.h"
#include "diskupdater/picture_button.h"
#include "engine/update_record.h"
#include "frontend/password_dialog.h"
#include "frontend/program_end.h"
#include "frontend/silent_run.h"
#include "msgbox/frm_message_box.h"
#include "msgbox/show_message_box.h"
#include "modal_answerer.h"
#include "scripted_dialogs.h"
#include "temp_prefix.h"

using nelvo::FrmNelvo;
using nelvo::QtUserDialogs;
using nelvo::test::ShownMessage;
namespace fs = std::filesystem;

namespace {

constexpr int kWait = 30000;
const std::string kPassword = "Pw26";

// The product as the Debian package and the product's installer leave it: the program, the
// installed invoices database (protected), defs.ini naming the new structure, and the update
// package in the staging folder. The settings file of the updater is not there.
class World {
public:
    nelvo::test::TempPrefix prefix;
    fs::path product = prefix.native("C:\\Program Files\\VORTELAN");
    fs::path staging = product / "Nelvo";
    fs::path config = prefix.root() / "home" / ".config" / "nelvo" / "nelvo.ini";

    World() {
        setenv("NELVO_CONFIG", config.c_str(), 1);
        unsetenv("NELVO_INVOICES_PASSWORD");
        fs::create_directories(staging);
        writeDated(product / "inv.exe", "installed program", 1709288100);  // 2024-03-01
        nelvo::test::execSql(product / "INVOICES.MDB",
                             "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);"
                             "INSERT INTO Orders VALUES(1, 'חשבונית 1'), (2, 'חשבונית 2');");
        nelvo::db::setDatabasePassword("C:\\Program Files\\VORTELAN\\INVOICES.MDB", kPassword);
        fs::create_directories(prefix.native("C:\\data"));
        nelvo::test::execSql(prefix.native("C:\\data\\INVOICES.MDB"),
                             "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Total REAL DEFAULT 0);");
        nelvo::db::setDatabasePassword("C:\\data\\INVOICES.MDB", kPassword);
        prefix.write(prefix.native("C:\\windows\\defs.ini"), "[Common]\r\ntemplate=C:\\data\\INVOICES.MDB\r\n");
        // Unpacks the same bytes with the same date every time, beside itself.
        const fs::path package = staging / "Files.exe";
        prefix.write(package,
                     "#!/bin/sh\nprintf 'new program' > INV.EXE\ntouch -d '2024-04-02 09:00:00' INV.EXE\n"
                     "printf 'selects the row' > INVOICES.MDB\nprintf 'read me' > readme.txt\n");
        fs::permissions(package, fs::perms::owner_all);
    }
    ~World() { unsetenv("NELVO_CONFIG"); }

    static void writeDated(const fs::path& file, const std::string& bytes, time_t when) {
        std::ofstream(file, std::ios::binary) << bytes;
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
    }

    // Every file of the installation and of the Windows directory, with its bytes. The
    // staging folder is the package's (it unpacks there whatever the update does), and the
    // updater's own files may be written by a refused run.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(prefix.root()); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_directory() && (it->path() == staging || name == "Nelvo.verified")) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file() || name == "Nelvo.log" || name == nelvo::kRunLockName) continue;
            files[it->path().string()] = nelvo::test::readFile(it->path());
        }
        return files;
    }

    std::vector<std::string> orders() const {
        return nelvo::test::queryRows(product / "INVOICES.MDB", "SELECT * FROM Orders ORDER BY Id");
    }
};

QString shots() { return nelvo::test::screenshotFolder(); }

// Grabs every modal window it sees to "<prefix>-<n>-<object name>.png", then lets `act` answer it.
class RenderingAnswerer : public nelvo::test::ModalAnswerer {
public:
    RenderingAnswerer(QString prefix, std::function<void(QWidget*)> act)
        : ModalAnswerer([this, prefix, act](QWidget* w) {
              if (!w->isActiveWindow()) return false;
              QCoreApplication::processEvents();
              const QString file =
                  shots() + QStringLiteral("/%1-%2-%3.png").arg(prefix).arg(++count_).arg(w->objectName());
              w->grab().save(file);
              rendered << file;
              act(w);
              return true;
          }) {}
    QStringList rendered;

private:
    int count_ = 0;
};

// Answers the message dialog by its first button, and the password dialog as `password` says
// (empty: Cancel).
void answer(QWidget* w, const std::string& password, bool remember) {
    if (auto* dialog = qobject_cast<nelvo::PasswordDialog*>(w)) {
        if (password.empty()) {
            dialog->cancelButton->click();
            return;
        }
        dialog->passwordEdit->setText(QString::fromStdString(password));
        dialog->rememberBox->setChecked(remember);
        dialog->grab().save(shots() + QStringLiteral("/first-run-password-typed.png"));
        dialog->okButton->click();
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        box->buttons().front()->click();
        return;
    }
    if (auto* button = w->findChild<QAbstractButton*>())
        button->click();
    else
        w->close();
}

}  // namespace

class TestFirstRun : public QObject {
    Q_OBJECT

    std::optional<nelvo::test::RecordingDialogs> recorded_;
    FrmNelvo::DialogsLayer watch() {
        return [this](nelvo::UserDialogs& dialogs) -> nelvo::UserDialogs& { return recorded_.emplace(dialogs); };
    }

    // Runs the start action of a fresh window to its end.
    std::vector<ShownMessage> runWindow(const std::string& password, bool remember, const QString& renderAs) {
        nelvo::resetReportedFailures();
        recorded_.reset();
        FrmNelvo frm(nelvo::UpdaterSettings::load(), nullptr, nullptr, watch());
        frm.show();
        if (!QTest::qWaitForWindowExposed(&frm)) qWarning("the window was not exposed before its picture");
        frm.grab().save(shots() + QStringLiteral("/%1-window.png").arg(renderAs));
        QSignalSpy finished(&frm, &FrmNelvo::actionFinished);
        RenderingAnswerer answerer(renderAs, [&](QWidget* w) { answer(w, password, remember); });
        QTest::mouseClick(frm.CmdGo, Qt::LeftButton);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, kWait); }();
        [&] { QVERIFY2(!answerer.forced(), qPrintable(answerer.closedByForce().join('\n'))); }();
        return recorded_->take();
    }

private slots:
    void init() {
        QtUserDialogs::setNextSystemAnswer(std::nullopt);
        nelvo::clearNextMessageBoxAnswer();
        nelvo::setEndProgramHook([](int code) { throw nelvo::ProgramEnded{code}; });
    }
    void cleanup() { nelvo::setEndProgramHook({}); }

    void silentModeStopsBeforeAnyChangeAndNamesTheSettingsFile() {
        World world;
        QVERIFY(!fs::exists(world.config));
        nelvo::resetReportedFailures();
        // The package unpacks once, so that the snapshot holds what a run finds.
        std::ostringstream first, err;
        const std::map<std::string, std::string> before = [&] {
            nelvo::CommandLine cl;
            cl.silent = true;
            nelvo::runSilentMode(nelvo::UpdateKind::Disk, cl, nelvo::UpdaterSettings::load(), "NelvoDisk",
                                 "NelvoDisk --silent", first, err);
            return world.snapshot();
        }();
        QCOMPARE(world.orders(), (std::vector<std::string>{"1|חשבונית 1", "2|חשבונית 2"}));

        nelvo::resetReportedFailures();
        std::ostringstream out;
        nelvo::CommandLine cl;
        cl.silent = true;
        const int status = nelvo::runSilentMode(nelvo::UpdateKind::Disk, cl, nelvo::UpdaterSettings::load(),
                                                "NelvoDisk", "NelvoDisk --silent", out, err);
        QCOMPARE(status, nelvo::kExitFailure);
        QVERIFY(before == world.snapshot());
        QVERIFY(!fs::exists(world.config));
        const QStringList lines = QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 2, qPrintable(lines.join('\n')));  // the version question, then the refusal
        const QString last = lines.last();
        QVERIFY2(last.contains(QStringLiteral("\"box\":\"dialog\"")), qPrintable(last));
        QVERIFY2(last.contains(QStringLiteral("חסרה הסיסמה של מסדי הנתונים של החשבוניות")), qPrintable(last));
        QVERIFY2(last.contains(QStringLiteral("InvoicesPassword")), qPrintable(last));
        QVERIFY2(last.contains(QString::fromStdString(world.config.string())), qPrintable(last));
        QVERIFY2(!last.contains(QString::fromStdString(kPassword)), qPrintable(last));
    }

    void theWindowAsksForThePasswordAndRemembersIt() {
        World world;
        // Before: the password dialog cancelled. Nothing changes, and the message says where
        // the password goes.
        const std::map<std::string, std::string> before = world.snapshot();
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);  // the version question
        std::vector<ShownMessage> shown = runWindow("", false, QStringLiteral("first-run-before"));
        QVERIFY(before == world.snapshot());
        QVERIFY(!fs::exists(world.config));
        QCOMPARE(world.orders(), (std::vector<std::string>{"1|חשבונית 1", "2|חשבונית 2"}));
        QCOMPARE(nelvo::test::readFile(world.product / "inv.exe"), std::string("installed program"));
        QVERIFY(!shown.empty());
        const ShownMessage& refusal = shown.back();
        QCOMPARE(refusal.box, std::string("dialog"));
        QCOMPARE(refusal.style, nelvo::mb::Critical);
        QVERIFY2(refusal.text.rfind("חסרה הסיסמה של מסדי הנתונים של החשבוניות", 0) == 0, refusal.text.c_str());
        QVERIFY2(refusal.text.find("InvoicesPassword") != std::string::npos, refusal.text.c_str());
        QVERIFY2(refusal.text.find(world.config.string()) != std::string::npos, refusal.text.c_str());

        // After: the password typed, "remember" ticked. The update applies, and the settings
        // file keeps the password for the owner's eyes only.
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);  // the version question
        QtUserDialogs::setNextSystemAnswer(nelvo::mb::IdOk);  // the company databases' message
        shown = runWindow(kPassword, true, QStringLiteral("first-run-after"));
        QVERIFY(!shown.empty());
        QCOMPARE(shown.back().text, std::string("עדכון בוצע בהצלחה"));
        QCOMPARE(world.orders(), (std::vector<std::string>{"1|חשבונית 1|0.0", "2|חשבונית 2|0.0"}));
        QCOMPARE(nelvo::test::readFile(world.product / "inv.exe"), std::string("new program"));
        QVERIFY(world.snapshot() != before);
        struct stat st {};
        QCOMPARE(::stat(world.config.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        const std::string settings = nelvo::test::readFile(world.config);
        QVERIFY2(settings.find("[Nelvo]\nInvoicesPassword=" + kPassword + "\n") != std::string::npos, settings.c_str());
        QCOMPARE(nelvo::UpdaterSettings::load().invoicesPassword, kPassword);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestFirstRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_first_run.moc"
