// NelvoNet's start-up: what it deletes from the staging folder, and the main window that a
// failed start-up leaves on the screen.
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>

#include "frontend/program_end.h"
#include "frontend/qt_dialogs.h"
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
        for (const char* name : {"INV.EXE", "readme.txt", "INVOICES.MDB", ".hidden", "no extension"})
            prefix.stageFile(name, "staged");
        prefix.write(prefix.staging() / "sub" / "inner.txt", "kept");
        prefix.write(prefix.staging() / "sub" / "deeper" / "INV.EXE", "kept");
        prefix.installFile("inv.exe", "installed");

        QtUserDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        std::optional<int> ended;
        frm.setProgramEnd([&](int code) { ended = code; });
        QVERIFY(frm.startUp());

        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(prefix.staging()))
            left.push_back(fs::relative(e.path(), prefix.staging()).string());
        std::sort(left.begin(), left.end());
        QCOMPARE(left, (std::vector<std::string>{"sub", "sub/deeper", "sub/deeper/INV.EXE", "sub/inner.txt"}));
        QCOMPARE(test::readFile(prefix.install() / "inv.exe"), std::string("installed"));

        // The download window is open and the main window has closed unseen.
        QVERIFY(frm.browser() && frm.browser()->isVisible());
        QTRY_VERIFY(frm.window() == nullptr);
        QCOMPARE(frm.updateRuns(), 0);
        QVERIFY(!ended);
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
            fs::permissions(prefix.staging(), fs::perms::owner_read | fs::perms::owner_exec |
                                                  fs::perms::group_read | fs::perms::others_read);
        }
        QtUserDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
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
        QCOMPARE(w->size(), QSize(tw(5895), tw(1650)));
        QCOMPARE(w->font().pointSizeF(), 11.25);
        QVERIFY(w->font().bold());
        QCOMPARE(w->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(w->Command3->text(), QStringLiteral("סגור"));
        QCOMPARE(w->Command3->geometry(), QRect(tw(840), tw(960), tw(885), tw(375)));
        QCOMPARE(w->Image1->geometry(), QRect(tw(120), tw(960), tw(480), tw(480)));
        QVERIFY(!w->Image1->pixmap().isNull());

        QVERIFY(!ended);
        QTest::mouseClick(w->Command3, Qt::LeftButton);
        QVERIFY(ended.has_value());
        QCOMPARE(*ended, kExitFailure);
        QTRY_VERIFY(frm.window() == nullptr);
        QCOMPARE(frm.updateRuns(), 0);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    nelvo::net::setUpApplication();
    StartUpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
