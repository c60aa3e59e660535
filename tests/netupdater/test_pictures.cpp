// Renders what a NelvoNet user sees to PNG files ($NELVO_SCREENSHOTS, else ./screenshots):
// the download window on the demo's page, the main window after a failed start-up, the save
// dialog and the question about a running download.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QWebEngineView>

#include <optional>

#include "frontend/program_end.h"
#include "frontend/qt_dialogs.h"
#include "net_test_support.h"
#include "tests/support/screenshots.h"
#include "demo/demo_site.h"
#include "tests/support/loopback_http_server.h"
#include "netupdater/download_dialogs.h"
#include "netupdater/download_progress.h"
#include "netupdater/app_setup.h"
#include "netupdater/frm_main.h"

using namespace nelvo;
using namespace nelvo::net;

namespace {

using nelvo::test::screenshotFolder;

// Samples every third pixel in both directions and stops as soon as 16 different colours are
// found, so a rich picture costs little. A window still blank or plainly filled yields fewer and
// gives false; so does an image without pixels.
bool variedEnough(const QImage& img) {
    QSet<QRgb> colours;
    for (int y = 0; y < img.height() && colours.size() < 16; y += 3)
        for (int x = 0; x < img.width() && colours.size() < 16; x += 3) colours.insert(img.pixel(x, y));
    return colours.size() >= 16;
}

// Saves the window's picture and checks that it shows something: more than a few colours.
// With `caption`, a strip above it shows the window's caption as a title bar would.
bool saveShot(QWidget* w, const QString& name, bool caption = false) {
    QImage img = w->grab().toImage();
    // Nothing is written on this path, and the false result lets a caller inside a QTRY macro grab
    // again until the window has painted. The check comes before the strip is added, so the
    // colours of the caption text cannot make a blank window pass.
    if (img.isNull() || !variedEnough(img)) return false;
    if (caption) {
        const int strip = 30;
        // grab() renders the widget without the frame the window system draws, so the strip is
        // painted here. A 640 by 400 grab becomes 640 by 430, with the window's own picture
        // starting at y = 30.
        QImage framed(img.width(), img.height() + strip, QImage::Format_ARGB32_Premultiplied);
        framed.fill(QColor(60, 64, 72));
        QPainter p(&framed);
        p.setPen(Qt::white);
        QFont f = w->font();
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(10, 0, img.width() - 20, strip), Qt::AlignVCenter | Qt::AlignHCenter, w->windowTitle());
        p.drawImage(0, strip, img);
        // Painting has to end before the assignment, so that img can share the finished pixels; a
        // QImage still being painted on is copied in full.
        p.end();
        img = framed;
    }
    return img.save(QDir(screenshotFolder()).filePath(name));
}

}  // namespace

// Qt Test runs the private slots in the order of declaration. Each test sets up its own product
// folders, checks the state of the window and only then takes the picture, so a wrong state fails
// before its picture is saved.
class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { nettest::failOnProgramEnd(); }

    void downloadWindowOnTheDemoPage() {
        nettest::ProductPrefix prefix;
        QTemporaryDir site;
        // The list is compared whole with what serveFolder returns, so its order counts: capitals
        // before small letters, and INV.EXE before INVOICES.MDB because the dot sorts before O.
        const QStringList names{"INV.EXE", "INVOICES.MDB", "SELECT_VALUES.MDB", "USERS.MDB", "readme.txt"};
        for (const QString& name : names) prefix.write(site.filePath(name).toStdString(), "x");
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        QCOMPARE(serveFolder(server, site.path()), names);
        // One file that arrives slowly, to show a download under way.
        server.setResource(QStringLiteral("/INVOICES.MDB"),
                           {"application/octet-stream", QByteArray(4 * 1024 * 1024, 'x'), "INVOICES.MDB", 1536 * 1024});

        QtUserDialogs dialogs;
        UpdaterSettings settings;
        settings.downloadHost = "http://127.0.0.1:" + std::to_string(server.port());
        FrmMain frm(dialogs, settings);
        frm.setProgramEnd([](int) {});
        QVERIFY(frm.startUp());
        frmBrowser* b = frm.browser();
        QTRY_VERIFY_WITH_TIMEOUT(!b->Busy() && !b->timTimer->isActive(), 60000);
        QCOMPARE(b->windowTitle(), QStringLiteral("עדכון Nelvo \u2013 הורדות"));
        // The first paint of the page can follow its load by a frame or two.
        QTRY_VERIFY_WITH_TIMEOUT(saveShot(b, QStringLiteral("net-download-window.png"), true), 60000);

        // The answer has to be in place before the click, because the download it starts asks
        // where to save.
        SaveDialog::setNextAnswer(QString::fromStdString((prefix.staging() / "INVOICES.MDB").string()));
        // runJavaScript returns before the script has run, so the effect of the click is polled
        // for below.
        b->brwWebBrowser->page()->runJavaScript(
            QStringLiteral("document.querySelector('a[href=\"/INVOICES.MDB\"]').click()"));
        // The size test comes first so that element 0 is read only when it exists. Received bytes
        // above zero show that data is flowing.
        QTRY_VERIFY_WITH_TIMEOUT(b->downloads().size() == 1 && b->downloads()[0]->receivedBytes() > 0, 60000);
        QCOMPARE(b->windowTitle(), QStringLiteral("FileDownload..."));
        QVERIFY(b->downloadsWindow() && b->downloadsWindow()->isVisible());
        b->downloadsWindow()->setNotice(QStringLiteral("העדכון יתחיל כשההורדה תסתיים."));
        QTRY_VERIFY_WITH_TIMEOUT(saveShot(b->downloadsWindow(), QStringLiteral("net-download-progress.png")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(saveShot(b, QStringLiteral("net-download-window-downloading.png"), true), 60000);
        // Comes after the pictures, which need the download unfinished. Waiting for the end keeps
        // the form from being destroyed with a transfer still open.
        server.release();
        QTRY_VERIFY_WITH_TIMEOUT(b->downloads()[0]->isFinished(), 60000);
    }

    void mainWindowAfterAFailedStartUp() {
        nettest::ProductPrefix prefix(/*withStagingFolder=*/false);
        QtUserDialogs dialogs;
        FrmMain frm(dialogs, UpdaterSettings{});
        frm.setProgramEnd([](int) {});
        // Without a staging folder start-up returns false, and the main window stays open to be
        // photographed.
        QVERIFY(!frm.startUp());
        QVERIFY(QTest::qWaitForWindowExposed(frm.window()));
        QVERIFY(saveShot(frm.window(), QStringLiteral("net-main-window-failed-start.png")));
    }

    void saveDialog() {
        nettest::ProductPrefix prefix;
        prefix.stageFile("readme.txt", "x");
        std::unique_ptr<QFileDialog> dialog(
            SaveDialog::create(nullptr, QString::fromStdString((prefix.staging() / "INV.EXE").string())));
        QCOMPARE(dialog->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(),
                 QDir(QString::fromStdString(prefix.staging().string())).canonicalPath());
        // This is the object name inside Qt's own file dialog; a native dialog has no such child,
        // so the pointer is checked before use.
        QLineEdit* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("INV.EXE"));
        dialog->resize(640, 400);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // The dialog's file list is filled in the background, so the picture may need more than
        // one try.
        QTRY_VERIFY(saveShot(dialog.get(), QStringLiteral("net-save-dialog.png")));
    }

    void runningDownloadQuestion() {
        std::unique_ptr<QMessageBox> box(RunningDownloadQuestion::create(nullptr, {QStringLiteral("INVOICES.MDB")}));
        QCOMPARE(box->windowTitle(), QStringLiteral("Nelvo"));
        QCOMPARE(box->layoutDirection(), Qt::RightToLeft);
        // Enter and Escape both choose waiting, so neither key cancels a download by accident.
        QCOMPARE(box->defaultButton()->objectName(), QStringLiteral("waitButton"));
        QCOMPARE(box->escapeButton()->objectName(), QStringLiteral("waitButton"));
        box->show();
        // The positions compared next are reliable only once the box has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        // The default button stands at the right, where a right-to-left reader starts.
        QVERIFY(box->defaultButton()->mapToGlobal(QPoint()).x() >
                box->findChild<QPushButton*>(QStringLiteral("cancelDownloadButton"))->mapToGlobal(QPoint()).x());
        QVERIFY(saveShot(box.get(), QStringLiteral("net-wait-question.png")));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    nelvo::net::setUpApplication();
    PicturesTest test;
    // qExec returns the number of failed tests, so the process exits with zero only when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "test_pictures.moc"
