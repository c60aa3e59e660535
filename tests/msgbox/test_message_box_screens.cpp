// Renders the dialog as a person sees it into PNG files, for a look by eye, and checks what
// can be checked in the pictures: the icon is drawn, and the text is drawn where it belongs.
// The folder is $NELVO_SCREENSHOTS, or "screenshots" in the working directory.
#include <QtTest>

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include "msgbox/frm_message_box.h"
#include "screenshots.h"
#include "suites.h"

using namespace nelvo;
using nelvo::test::hasInk;
using nelvo::test::screenshotFolder;

namespace {

// Shows a real dialog for each table row, grabs it into an image, checks the image for drawn
// content and saves it as a PNG. The checks ask only whether something is drawn in the expected
// areas; the look itself is left to the person who opens the files.
class MessageBoxScreensTest : public QObject {
    Q_OBJECT

private slots:
    void render_data();
    void render();
};

void MessageBoxScreensTest::render_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("title");
    // The style also names the output file, so a new row needs a style not used by another row, or
    // it overwrites that picture.
    QTest::newRow("16") << 16 << QStringLiteral("לא ניתן לפתוח את הקובץ C:\\Program Files\\VORTELAN\\INVOICES.MDB")
                        << QString();
    QTest::newRow("64") << 64 << QStringLiteral("עדכון בוצע בהצלחה") << QString();
    QTest::newRow("3") << 3 << QStringLiteral("עדכון בוצע בהצלחה\r\nלהפעיל את התוכנה עכשיו?")
                       << QStringLiteral("Nelvo");
    QTest::newRow("48") << 48 << QStringLiteral("שימו לב: הקובץ בשימוש") << QString();
    QTest::newRow("36") << 36 << QStringLiteral("להמשיך בעדכון?") << QString();
    QTest::newRow("260") << 260 << QStringLiteral("להתקין את הגרסה החדשה של INV.EXE?") << QStringLiteral("Nelvo");
}

void MessageBoxScreensTest::render() {
    QFETCH(int, style);
    QFETCH(QString, prompt);
    QFETCH(QString, title);

    frmMessageBox d;
    d.SetParam(prompt, style, title);
    // show() returns at once, so the test can go on to grab the window. The isVisible() checks
    // below also depend on it, since a child of a hidden window is not visible.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const QImage image = d.grab().toImage();
    // The grab is made in device pixels: at a ratio of 2, a 200 by 100 dialog gives a 400 by 200
    // image.
    QCOMPARE(image.size(), d.size() * d.devicePixelRatio());

    QVERIFY2(hasInk(image, d.lblMsg->geometry()), "no prompt drawn");
    if (d.Pic->isVisible()) {
        const QRect icon(d.Pic->pos(), QSize(32, 32));
        int coloured = 0;
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x)
                if (QColor(image.pixel(x, y)).saturation() > 200) ++coloured;
        // The square has 32 * 32 = 1024 pixels, so about a quarter must be strongly coloured.
        // Greys, black and white have saturation 0 and do not count.
        QVERIFY2(coloured > 250, "no icon drawn");
    }
    // Taking 4 off each side leaves the button's edge out, so that a border alone is not taken for
    // a caption.
    for (QPushButton* b : d.Cmd)
        if (b->isVisible()) QVERIFY2(hasInk(image, b->geometry().adjusted(4, 4, -4, -4)), "no caption drawn");

    const QString folder = screenshotFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("message_box_%1.png").arg(style));
    QVERIFY2(image.save(file), qPrintable(file));
    qInfo("%s", qPrintable(file));
}

}  // namespace

int runMessageBoxScreensTests(int argc, char** argv) {
    MessageBoxScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_message_box_screens.moc"
