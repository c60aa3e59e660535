// The failures a user meets in the windows, made by the real engine on a small installation and
// shown in the real boxes: each starts with a Hebrew sentence, keeps its paths whole and is drawn
// (PNG files in the screenshot folder, to be looked at).
#include <QDialog>
#include <QMessageBox>
#include <QtTest>

#include <filesystem>

#include "database/dao.h"
#include "engine/engine.h"
#include "engine/update_record.h"
#include "engine/user_message.h"
#include "frontend/qt_dialogs.h"
#include "modal_answerer.h"
#include "platform/run_lock.h"
#include "scripted_dialogs.h"
#include "temp_prefix.h"

namespace fs = std::filesystem;
using nelvo::test::ShownMessage;

namespace {

// The trailing backslash matters: the lock file name is appended to this directly.
const char* const kDest = "C:\\Program Files\\VORTELAN\\";
// The doubled backslash before Nelvo is deliberate input: the test below requires that no message
// shows two backslashes in a row.
const char* const kStaging = "C:\\Program Files\\VORTELAN\\\\Nelvo\\";
// Protects all three databases of the installation, and must not turn up in any message.
const std::string kPassword = "pw12";

// A product with a protected template, a company and an update of the program and the template.
struct Installation {
    nelvo::test::TempPrefix prefix;
    Installation() {
        fs::create_directories(prefix.native("C:\\Data\\Alpha"));
        fs::create_directories(prefix.native("C:\\Program Files\\VORTELAN\\Nelvo"));
        // The key 1 ties the company's name in one section to its database path in the other. The
        // template is listed apart, under [Common].
        prefix.write(prefix.native("C:\\windows\\defs.ini"),
                     "[Common]\ntemplate=C:\\Data\\INVOICES.MDB\n[company names]\n1=Alpha\n"
                     "[company paths]\n1=C:\\Data\\Alpha\\INVOICES.MDB\n");
        // In order: the template, the company's database and the staged structure. All get the
        // same table and password, so a scenario only has to spoil one of them.
        for (const char* db : {"C:\\Data\\INVOICES.MDB", "C:\\Data\\Alpha\\INVOICES.MDB",
                               "C:\\Program Files\\VORTELAN\\Nelvo\\INVOICES.MDB"}) {
            // The table is made first, while the file is still unprotected, since execSql is given
            // no password. It takes the native path, whereas setDatabasePassword takes the Windows
            // one.
            nelvo::test::execSql(prefix.native(db), "CREATE TABLE T(a INTEGER PRIMARY KEY);");
            nelvo::db::setDatabasePassword(db, kPassword);
        }
        // The installed and the staged program differ in content and also in the case of their
        // names.
        prefix.write(prefix.native("C:\\Program Files\\VORTELAN\\inv.exe"), "installed");
        prefix.write(prefix.native("C:\\Program Files\\VORTELAN\\Nelvo\\INV.EXE"), "new");
    }

    // The final message of a pass with `password`.
    ShownMessage pass(const std::string& password) const {
        // Dialogs and engine are new for each pass, so the last message belongs to this pass even
        // when one installation is used twice.
        nelvo::test::ScriptedDialogs ui;
        nelvo::EngineSettings settings{password, "WINDOWS-1255"};
        settings.settingsFile = "/home/user/.config/nelvo/nelvo.ini";
        nelvo::Engine engine(ui, settings);
        // This is the product's own settings file, written by the constructor; the one set two
        // lines above belongs to the updater.
        engine.context.settingsFile = "C:\\windows\\defs.ini";
        engine.StagedFilePass(kStaging, kDest, true, nelvo::Binding::StagedStructure);
        // back() needs at least one message, so a scenario used here must end with the engine
        // telling the user something.
        return ui.messages.back();
    }
};

// Skips digits, quotes and other marks; the first letter decides. "1. שלום" passes, "C:\Data" does
// not, and a text without letters gives false.
bool beginsInHebrew(const QString& text) {
    for (const QChar c : text)
        if (c.isLetter()) return c.script() == QChar::Script_Hebrew;
    return false;
}

}  // namespace

// Works in two stages: make() provokes the failures and collects their messages, then the slot
// checks each text and shows it through the real Qt dialogs. make() is no slot, so Qt Test does
// not run it as a test.
class TestFailureMessages : public QObject {
    Q_OBJECT

    struct Made {
        // Becomes part of the picture's file name and labels failed checks, so it must be unique
        // and fit for a file name.
        QString name;
        ShownMessage message;
    };

    // Each scenario has a block of its own, so its installation is destroyed before the next one
    // is built and one kind of damage cannot affect another.
    std::vector<Made> make() {
        std::vector<Made> made;
        {
            Installation i;
            made.push_back({QStringLiteral("no-password"), i.pass("")});
            made.push_back({QStringLiteral("wrong-password"), i.pass("nope")});
        }
        {
            Installation i;
            // Only the company's database changes; the template and the staged structure still
            // open with the password of the pass.
            nelvo::db::setDatabasePassword("C:\\Data\\Alpha\\INVOICES.MDB", "alfa");
            made.push_back({QStringLiteral("company-other-password"), i.pass(kPassword)});
        }
        {
            Installation i;
            // Plain text replaces the staged structure, so the file exists but cannot be opened as
            // a database.
            i.prefix.write(i.prefix.native("C:\\Program Files\\VORTELAN\\Nelvo\\INVOICES.MDB"), "cut short");
            made.push_back({QStringLiteral("structure-not-a-database"), i.pass(kPassword)});
        }
        {
            Installation i;
            // fs::permissions replaces the whole mode, leaving read access for the owner only.
            // Root is not bound by these bits, so the scenario needs an ordinary user.
            fs::permissions(i.prefix.native("C:\\Program Files\\VORTELAN\\inv.exe"), fs::perms::owner_read);
            made.push_back({QStringLiteral("program-read-only"), i.pass(kPassword)});
        }
        {
            Installation i;
            // The lock needs a name: a temporary would be gone before the pass starts. Declared
            // after the installation, it is also destroyed before the prefix.
            const auto other = nelvo::platform::tryHoldExclusively(std::string(kDest) + nelvo::kRunLockName);
            made.push_back({QStringLiteral("another-run"), i.pass(kPassword)});
        }
        {
            Installation i;
            // defs.ini still lists the company, so the pass looks for a database that is gone.
            fs::remove(i.prefix.native("C:\\Data\\Alpha\\INVOICES.MDB"));
            made.push_back({QStringLiteral("company-missing"), i.pass(kPassword)});
        }
        // What the platform says, as a failure that nothing handled shows it.
        made.push_back(
            {QStringLiteral("path-not-found"),
             ShownMessage{"system", 16, "Nelvo",
                          nelvo::hebrewFirst(nelvo::err::PathNotFound,
                                             "Path not found: C:\\Program Files\\VORTELAN\\\\Nelvo\\Files.exe")}});
        return made;
    }

private slots:
    void everyFailureStartsInHebrewAndIsDrawn() {
        QWidget owner;
        owner.resize(400, 300);
        owner.show();
        nelvo::QtUserDialogs ui(&owner);
        // The returned list lives as long as the loop, and all engine passes are over before the
        // first box opens.
        for (const Made& m : make()) {
            const QString text = QString::fromStdString(m.message.text);
            QVERIFY2(beginsInHebrew(text), qPrintable(m.name + QStringLiteral(": ") + text));
            // A line break must be there: the opening Hebrew sentence is not the whole message.
            QVERIFY2(text.contains(QLatin1Char('\n')), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("\\\\")), qPrintable(text));
            QVERIFY2(!text.contains(QString::fromStdString(kPassword)), qPrintable(text));
            const QString file = nelvo::test::screenshotFolder() + QStringLiteral("/failure-%1.png").arg(m.name);
            nelvo::test::ModalAnswerer answerer([&](QWidget* w) {
                if (!w->isActiveWindow()) return false;
                QCoreApplication::processEvents();
                w->grab().save(file);
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    box->buttons().front()->click();
                else if (auto* b = w->findChild<QAbstractButton*>())
                    b->click();
                else
                    w->close();
                return true;
            });
            // The recorded box kind picks the call, so each message appears in the sort of box it
            // was made for. The hand-made path-not-found entry is of the "system" kind.
            if (m.message.box == "dialog")
                ui.ShowMessageBox(m.message.text, m.message.style, m.message.title);
            else
                ui.SystemMessage(m.message.text, m.message.style);
            QVERIFY2(!answerer.forced(), qPrintable(m.name));
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        }
    }
};

// Widgets need a full QApplication, and so a Qt platform plugin to run on.
QTEST_MAIN(TestFailureMessages)
#include "test_failure_messages.moc"
