// Which Wine prefix a run updates: the decision, the remembered choice in the settings file,
// and the right-to-left dialog that asks when several prefixes hold the product.
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "env_var.h"
#include "frontend/command_line.h"
#include "frontend/prefix_choice.h"
#include "frontend/product_prefix.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using nelvo::FrmPrefixChoice;
using nelvo::ProductPrefix;
using nelvo::UpdaterSettings;
using Source = nelvo::ProductPrefix::Source;

namespace {

using nelvo::test::EnvVar;

// Creates missing parent folders and replaces an existing file. Binary mode keeps line ends
// exactly as given, which the CRLF row depends on.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Returns the raw bytes, white space included. A file that cannot be opened reads as an empty
// string.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the product's settings file and its program into a prefix, which is enough for the search
// to count it. The contents are token ones.
void makeProduct(const fs::path& prefix) {
    write(prefix / "drive_c/windows/defs.ini", "[Common]\n");
    write(prefix / "drive_c/Program Files/VORTELAN/inv.exe", "MZ");
}

// Relative on purpose: joining an absolute path with "/" would discard the home folder in front of
// it.
const char* kBottles = ".local/share/bottles/bottles/";

// Presses `caption` in the prefix dialog once it is shown, after choosing `row`.
void answerChoice(int row, const QString& caption, QString* grabbedTo = nullptr) {
    // Lives on the heap because it has to outlast this function: the dialog opens later, inside
    // the call under test, and its event loop then drives the timer.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Row and caption are copied into the lambda. Of grabbedTo only the pointer is copied, so its
    // string must still exist when the dialog appears.
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<FrmPrefixChoice*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the click, so that no further tick can act on the dialog while it closes.
        timer->stop();
        // The timer is in the middle of its own signal; deleting it at once would destroy this
        // lambda and its captures while they are in use.
        timer->deleteLater();
        // The row must be set before the click, which ends the dialog. The picture is taken in
        // between and so shows the chosen row.
        dialog->list()->setCurrentRow(row);
        if (grabbedTo) dialog->grab().save(*grabbedTo);
        (caption == QStringLiteral("אישור") ? dialog->okButton() : dialog->cancelButton())->click();
    });
    timer->start();
}

}  // namespace

// Each test gets a temporary home folder, fills it with made-up prefixes and points the code at
// it, either by argument or through HOME, WINEPREFIX and NELVO_CONFIG. The slots cover the
// decision alone, the writing of the settings file, the dialog alone, and then all three together
// through settleProductPrefix.
class TestPrefixChoice : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row, so no row sees the
    // prefixes or settings of another.
    void init() {
        home_.emplace();
        home = fs::path(home_->path().toStdString());
        config = home / ".config/nelvo/nelvo.ini";
    }
    void cleanup() {
        // The prefix in use is state of the whole process, and settleProductPrefix sets it.
        // Without this reset the next test would start with a prefix in a deleted folder.
        nelvo::platform::usePrefix({});
        home_.reset();
    }

    // Who decides the prefix, in order: $WINEPREFIX, a remembered prefix that still holds the
    // product, the search (one, several, none), then a remembered one that no longer does.
    void decision_data() {
        QTest::addColumn<QStringList>("products");  // prefixes (under home) that hold the product
        QTest::addColumn<QString>("winePrefix");    // $WINEPREFIX, "" unset
        QTest::addColumn<QString>("remembered");    // WinePrefix=, relative to home
        // The enum travels as an int, which spares it a meta type declaration.
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("path");  // relative to home; "" none
        const QString b = QString::fromLatin1(kBottles);
        // With no product anywhere the answer is still a path, ~/.wine, although that folder does
        // not exist here.
        QTest::newRow("none: ~/.wine") << QStringList{} << ""
                                       << "" << int(Source::Default) << ".wine";
        QTest::newRow("one bottle") << QStringList{b + "Office"} << ""
                                    << "" << int(Source::Found) << b + "Office";
        // No path is given when several prefixes qualify; the caller has to ask or give up.
        QTest::newRow("several wait for a choice") << QStringList{".wine", b + "Office"} << ""
                                                   << "" << int(Source::Several) << "";
        QTest::newRow("remembered wins over several")
            << QStringList{".wine", b + "Office"} << "" << b + "Office" << int(Source::Settings) << b + "Office";
        // The variable wins even though "elsewhere" holds no product: it is taken as given,
        // without a check.
        QTest::newRow("WINEPREFIX wins over remembered") << QStringList{".wine", b + "Office"} << "elsewhere"
                                                         << b + "Office" << int(Source::Environment) << "elsewhere";
        // A remembered prefix without the product gives way to the one the search finds.
        QTest::newRow("remembered bottle gone, one other found")
            << QStringList{b + "New"} << "" << b + "Gone" << int(Source::Found) << b + "New";
        // When the search finds nothing either, the remembered prefix is kept in preference to
        // ~/.wine.
        QTest::newRow("remembered bottle gone, none found")
            << QStringList{} << "" << b + "Gone" << int(Source::Settings) << b + "Gone";
    }
    void decision() {
        QFETCH(QStringList, products);
        QFETCH(QString, winePrefix);
        QFETCH(QString, remembered);
        QFETCH(int, source);
        QFETCH(QString, path);
        for (const QString& p : products) makeProduct(home / p.toStdString());
        const std::string env = winePrefix.isEmpty() ? "" : (home / winePrefix.toStdString()).string();
        // nullptr unsets the variable, so a WINEPREFIX in the tester's own environment cannot
        // decide the row.
        EnvVar wp("WINEPREFIX", winePrefix.isEmpty() ? nullptr : env.c_str());
        UpdaterSettings settings;
        if (!remembered.isEmpty()) settings.winePrefix = (home / remembered.toStdString()).string();

        // The home folder is passed in, so this test can leave HOME alone.
        const ProductPrefix p = nelvo::findProductPrefix(settings, home);
        QCOMPARE(int(p.source), source);
        // An empty expectation must stay empty: home joined with an empty path would give the home
        // folder with a slash at its end.
        QCOMPARE(QString::fromStdString(p.path.string()),
                 path.isEmpty() ? QString() : QString::fromStdString((home / path.toStdString()).string()));
        // The one row with this result has .wine and Office. The text must name both on a single
        // line, with the keeper in brackets after the quoted path.
        if (p.source == Source::Several) {
            QCOMPARE(p.found.size(), size_t(2));
            const std::string text = nelvo::severalPrefixesText(p);
            QVERIFY(text.find((home / ".wine").string()) != std::string::npos);
            QVERIFY(text.find((home / kBottles / "Office").string() + "' (Bottles)") != std::string::npos);
            QVERIFY(text.find('\n') == std::string::npos);
        }
    }

    // Remembering keeps every other line of the settings file.
    void remember_data() {
        QTest::addColumn<QString>("before");  // "<none>": no file
        QTest::addColumn<QString>("after");
        QTest::newRow("no file") << "<none>"
                                 << "[Nelvo]\nWinePrefix=/p\n";
        // The new key goes after the last key of [Nelvo], before the blank line. The key of the
        // same name in [Other] must stay untouched.
        QTest::newRow("added to [Nelvo]")
            << "[Nelvo]\nInvoicesPassword=K7vQ\n\n[Other]\nWinePrefix=keep\n"
            << "[Nelvo]\nInvoicesPassword=K7vQ\nWinePrefix=/p\n\n[Other]\nWinePrefix=keep\n";
        // Section and key are found whatever their case. The line is replaced where it stands, in
        // the standard spelling and without spaces, while the section header keeps its own.
        QTest::newRow("replaced, any case") << "; mine\n[nelvo]\nwineprefix = /old\nCodePage=WINDOWS-1255\n"
                                            << "; mine\n[nelvo]\nWinePrefix=/p\nCodePage=WINDOWS-1255\n";
        // The last line has no line end; one is added first, then a blank line and the new
        // section. Otherwise the header would be glued to "x=1".
        QTest::newRow("no [Nelvo] section") << "[Other]\nx=1"
                                            << "[Other]\nx=1\n\n[Nelvo]\nWinePrefix=/p\n";
        // The whole file comes out with plain LF ends, not just the added line.
        QTest::newRow("line ends CRLF") << "[Nelvo]\r\nDownloadHost=h\r\n"
                                        << "[Nelvo]\nDownloadHost=h\nWinePrefix=/p\n";
    }
    void remember() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // Points the settings code at the temporary file. In the "no file" row even its folder is
        // missing, so remembering has to create that too.
        EnvVar cfg("NELVO_CONFIG", config.c_str());
        if (before != QLatin1String("<none>")) {
            write(config, before.toStdString());
            ::chmod(config.c_str(), 0640);
        }
        std::string error;
        QVERIFY(UpdaterSettings::rememberWinePrefix("/p", error));
        QCOMPARE(QString::fromStdString(read(config)), after);
        struct stat st {};
        QCOMPARE(::stat(config.c_str(), &st), 0);
        // A new file is readable by its owner alone, while an existing one keeps its mode. 0640
        // was set above because it differs from 0600, so a mode that was reset would show. The
        // mask drops the file type bits.
        QCOMPARE(st.st_mode & 0777, before == QLatin1String("<none>") ? 0600u : 0640u);
        QCOMPARE(QString::fromStdString(UpdaterSettings::load().winePrefix), QStringLiteral("/p"));
        // No ".new" file may be left beside the settings after a successful write.
        QVERIFY(!fs::exists(config.string() + ".new"));
    }

    // A settings file that cannot be written (here its folder is a file): the reason, no file.
    void rememberFailsCleanly() {
        // A plain file in the place of the folder makes the write fail for every user, root
        // included, which permission bits would not.
        write(home / "taken", "a file where the folder should be");
        EnvVar cfg("NELVO_CONFIG", (home / "taken/nelvo.ini").c_str());
        std::string error;
        QVERIFY(!UpdaterSettings::rememberWinePrefix("/p", error));
        // The reason must name the path that stands in the way.
        QVERIFY2(error.find((home / "taken").string()) != std::string::npos, error.c_str());
        QCOMPARE(QString::fromStdString(read(home / "taken")), QStringLiteral("a file where the folder should be"));
    }

    // The dialog reads right to left, lists every prefix with who keeps it, and gives the row chosen.
    void dialog() {
        // The dialog shortens paths under HOME to "~", so HOME has to be the temporary folder
        // before the dialog is built.
        EnvVar h("HOME", home.c_str());
        const std::vector<nelvo::platform::WinePrefix> prefixes = {
            {home / ".wine", "Wine"},
            {home / kBottles / "Office", "Bottles"},
            {home / "Games/vortelan-invoices", "Lutris"},
        };
        FrmPrefixChoice d(prefixes);
        d.show();
        // Positions and mouse events below are only meaningful once the window is laid out and on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(d.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(d.windowTitle(), QStringLiteral("בחירת התקנה"));
        QCOMPARE(d.list()->count(), 3);
        // The first row is selected from the start, so Enter has something to accept at once.
        QCOMPARE(d.list()->currentRow(), 0);
        QVERIFY(d.list()->item(1)->text().contains(QStringLiteral("Bottles")));
        // Inside the home folder a folder is shown from "~"; the tooltip has it whole.
        QVERIFY(d.list()->item(1)->text().contains(QStringLiteral("~/.local/share/bottles/bottles/Office")));
        QCOMPARE(d.list()->item(1)->toolTip(), QString::fromStdString((home / kBottles / "Office").string()));
        // The buttons stand right to left: "אישור" on the right.
        QVERIFY(d.okButton()->mapTo(&d, QPoint()).x() > d.cancelButton()->mapTo(&d, QPoint()).x());
        QVERIFY(d.grab().save(QStringLiteral("prefix_choice.png")));

        // A click on a row, then Enter: the default button takes it.
        const auto rowCentre = [](FrmPrefixChoice& f, int row) {
            // visualItemRect gives viewport coordinates, which is why the clicks go to viewport()
            // and not to the list.
            return f.list()->visualItemRect(f.list()->item(row)).center();
        };
        QTest::mouseClick(d.list()->viewport(), Qt::LeftButton, {}, rowCentre(d, 1));
        // The key is sent to the list, which has the focus after a click, so the list must let
        // Return through to the dialog's default button.
        QTest::keyClick(d.list(), Qt::Key_Return);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.chosenRow(), 1);

        // A double click chooses a row at once.
        FrmPrefixChoice again(prefixes);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        // The click selects row 2 and must leave the dialog open; the double click that follows
        // accepts it.
        QTest::mouseClick(again.list()->viewport(), Qt::LeftButton, {}, rowCentre(again, 2));
        QTest::mouseDClick(again.list()->viewport(), Qt::LeftButton, {}, rowCentre(again, 2));
        QCOMPARE(again.result(), int(QDialog::Accepted));
        QCOMPARE(again.chosenRow(), 2);
    }

    // Several prefixes: the windowed program asks before its first window and remembers the
    // answer; a second start does not ask again.
    void settleAsksAndRemembers() {
        makeProduct(home / ".wine");
        makeProduct(home / kBottles / "Office");
        EnvVar wp("WINEPREFIX", nullptr);
        EnvVar h("HOME", home.c_str());
        EnvVar cfg("NELVO_CONFIG", config.c_str());
        // The existing password line lets the test see that remembering adds to the file and does
        // not rewrite it.
        write(config, "[Nelvo]\nInvoicesPassword=K7vQ\n");

        // Armed beforehand, because the next call blocks in the modal dialog until somebody
        // answers. Row 1 is the bottle; ~/.wine is listed first.
        answerChoice(1, QStringLiteral("אישור"), new QString(QStringLiteral("prefix_choice_asked.png")));
        const std::optional<ProductPrefix> p = nelvo::settleProductPrefix(UpdaterSettings::load(), false);
        QVERIFY(p);
        // Chosen marks an answer just given in the dialog; the second call below gets Settings for
        // the same path.
        QCOMPARE(int(p->source), int(Source::Chosen));
        QCOMPARE(p->path, home / kBottles / "Office");
        // The choice is also put into effect for the process, not merely returned.
        QCOMPARE(nelvo::platform::prefixRoot(), home / kBottles / "Office");
        QVERIFY(p->rememberError.empty());
        QCOMPARE(QString::fromStdString(read(config)),
                 QString::fromStdString(
                     "[Nelvo]\nInvoicesPassword=K7vQ\nWinePrefix=" + (home / kBottles / "Office").string() + "\n"));

        // No answer is armed this time: if the dialog opened again, it would stand there with
        // nobody to press a button.
        const std::optional<ProductPrefix> again = nelvo::settleProductPrefix(UpdaterSettings::load(), false);
        QCOMPARE(int(again->source), int(Source::Settings));
        QCOMPARE(again->path, home / kBottles / "Office");
    }

    // Cancelling gives no prefix and writes no settings file, so the next start asks again.
    void settleCancelled() {
        makeProduct(home / ".wine");
        makeProduct(home / "Games/inv");
        EnvVar wp("WINEPREFIX", nullptr);
        EnvVar h("HOME", home.c_str());
        EnvVar cfg("NELVO_CONFIG", config.c_str());
        answerChoice(0, QStringLiteral("ביטול"));
        QVERIFY(!nelvo::settleProductPrefix(UpdaterSettings::load(), false));
        QVERIFY(!fs::exists(config));
    }

    // A silent run cannot ask, so several prefixes become a UsageError. Its text must list what
    // was found and name WINEPREFIX, the variable that settles the matter.
    void settleSilentIsAUsageError() {
        makeProduct(home / ".wine");
        makeProduct(home / ".PlayOnLinux/wineprefix/inv");
        EnvVar wp("WINEPREFIX", nullptr);
        EnvVar h("HOME", home.c_str());
        EnvVar cfg("NELVO_CONFIG", config.c_str());
        try {
            nelvo::settleProductPrefix(UpdaterSettings::load(), true);
            QFAIL("no usage error");
        } catch (const nelvo::UsageError& e) {
            const std::string text = e.what();
            QVERIFY(text.find((home / ".PlayOnLinux/wineprefix/inv").string()) != std::string::npos);
            QVERIFY(text.find("WINEPREFIX") != std::string::npos);
        }
        // A refused run must not remember anything either.
        QVERIFY(!fs::exists(config));
    }

private:
    // Optional so that init() can make a new folder for each test and cleanup() can delete it; the
    // two paths below are valid only between those calls.
    std::optional<QTemporaryDir> home_;
    fs::path home;
    fs::path config;
};

// The dialogs are widgets, so a QApplication is needed here as well.
QTEST_MAIN(TestPrefixChoice)
#include "test_prefix_choice.moc"
