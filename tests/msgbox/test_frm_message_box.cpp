// The real dialog under the offscreen platform: how it closes, which button is the default,
// where its parts stand on screen, its font, and ShowMessageBox around it.
#include <QtTest>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "modal_answerer.h"
#include "drawn_text.h"
#include "msgbox/frm_message_box.h"
#include "msgbox/message_box_layout.h"
#include "msgbox/message_icons.h"
#include "msgbox/show_message_box.h"
#include "suites.h"

using namespace nelvo;

namespace {

using ModalAnswer = nelvo::test::AnswerOnce<nelvo::frmMessageBox>;

// A short one-line prompt for the tests in which the text itself does not matter much.
const QString kSuccess = QStringLiteral("עדכון בוצע בהצלחה");

// Rounds to whole pixels. A twip is 1/1440 inch, so at 96 dpi a pixel is 15 twips: 240 twips give
// 16 pixels and 1275 give 85.
int px(double twips, double dpi) { return int(std::lround(twipsToPixels(twips, dpi))); }

// Closes the dialog the way a person would: a click, a key at the focused widget, or the
// title bar's close button.
void closeBy(frmMessageBox* d, const QString& way, int button) {
    // Keys go to the widget that has the focus, as they would from a keyboard. This is null when
    // no window of the program is active, so the key ways need an active dialog. The button index
    // matters for "click" alone.
    QWidget* focus = QApplication::focusWidget();
    if (way == "click")
        QTest::mouseClick(d->Cmd[button], Qt::LeftButton);
    else if (way == "enter")
        QTest::keyClick(focus, Qt::Key_Enter);
    else if (way == "return")
        QTest::keyClick(focus, Qt::Key_Return);
    else if (way == "escape")
        QTest::keyClick(focus, Qt::Key_Escape);
    else if (way == "shift+escape")
        QTest::keyClick(focus, Qt::Key_Escape, Qt::ShiftModifier);
    else if (way == "ctrl+alt+escape")
        QTest::keyClick(focus, Qt::Key_Escape, Qt::ControlModifier | Qt::AltModifier);
    else if (way == "close")
        d->windowHandle()->close();
}

// Columns where an image holds ink (pixels clearly darker than the background) in rows
// [top, bottom).
std::pair<int, int> inkColumns(const QImage& image, int top, int bottom) {
    // The bottom right pixel stands for the background, so the image must have no ink in that
    // corner.
    const int background = qGray(image.pixel(image.width() - 1, image.height() - 1));
    int left = -1, right = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
            if (background - qGray(image.pixel(x, y)) > 96) {
                // The columns are scanned from left to right, so the first one with ink sets the
                // left edge and later ones keep moving the right edge. One dark pixel is enough,
                // and the break then goes on to the next column.
                if (left < 0) left = x;
                right = x;
                break;
            }
    // Both values stay -1 when the rows hold no ink, so a caller has to check for that before
    // using them as positions.
    return {left, right};
}

// The dialog is tested in two ways. SetParam and show() open it without blocking, for looking at
// its parts; ShowMessageBox blocks until it is closed, so a ModalAnswer has to be set up
// beforehand to act on it.
class FrmMessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closesWithTheRightCode_data();
    void closesWithTheRightCode();
    void activationMakesTheDefaultButton_data();
    void activationMakesTheDefaultButton();
    void captionsAndTagsPerSet_data();
    void captionsAndTagsPerSet();
    void buttonsStandRightToLeft_data();
    void buttonsStandRightToLeft();
    void partsStandWhereTheLayoutPutsThem();
    void promptMovesRightWhenTheRowIsWider();
    void centredOnTheScreen();
    void fixedDialogWindow();
    void fontShowsHebrew();
    void promptLines_data();
    void promptLines();
    void measureIsInTwipsAtAnyDpi();
    void shorterLinesAlignRight();
    void promptReadsRightToLeft();
    void datesAndPathsKeepTheirOrder_data();
    void datesAndPathsKeepTheirOrder();
    void captionsHavePadding_data();
    void captionsHavePadding();
    void icons();
    void ownedByTheActiveWindowAndReleased();
    void nextAnswerHook();
};

// An answer left over from an earlier test would make the next ShowMessageBox return it without
// showing a dialog.
void FrmMessageBoxTest::init() { clearNextMessageBoxAnswer(); }

// topLevelWidgets() returns a list of its own, so deleting a dialog does not disturb the loop.
// Dialogs that a test keeps on its stack are already gone by now.
void FrmMessageBoxTest::cleanup() {
    // A failed test must not leave a dialog behind for the next one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<frmMessageBox*>(w)) delete w;
}

// A style is a sum: the low bits choose the button set, 16 to 64 the icon, and 0x100 or 0x200 make
// the second or third button the default. The expected value is the code of the button that
// answers.
void FrmMessageBoxTest::closesWithTheRightCode_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("expected");

    // With a single button there is one possible answer, so each way of closing must give 1,
    // modifier keys or not.
    for (const char* way : {"click", "enter", "return", "escape", "shift+escape", "ctrl+alt+escape", "close"})
        QTest::addRow("16 %s", way) << 16 << QString(way) << 0 << 1;
    // 260 is 256 + 4: Yes and No with the second as default. Escape, Enter and the close button
    // all answer with the default, No, which is 7; a click on Yes still gives 6.
    QTest::newRow("260 escape") << 260 << "escape" << 0 << 7;
    QTest::newRow("260 enter") << 260 << "enter" << 0 << 7;
    QTest::newRow("260 close") << 260 << "close" << 0 << 7;
    QTest::newRow("260 click Yes") << 260 << "click" << 0 << 6;
    // 514 is 512 + 2: three buttons with the third as default, so Escape gives 5.
    QTest::newRow("514 escape") << 514 << "escape" << 0 << 5;
    QTest::newRow("514 click Abort") << 514 << "click" << 0 << 3;
    QTest::newRow("3 click Cancel") << 3 << "click" << 2 << 2;
    // Escape means the default button, not Cancel: this set has a Cancel button with code 2, yet
    // the answer is 6, the first button's.
    QTest::newRow("3 escape") << 3 << "escape" << 0 << 6;
    QTest::newRow("1 click Cancel") << 1 << "click" << 1 << 2;
    QTest::newRow("5 escape") << 5 << "escape" << 0 << 4;
    // A default that points past the buttons in use falls back to the first. 0x100 asks for the
    // second of one button and gives 1; 0x204 asks for the third of two and gives 6.
    QTest::newRow("default bit beyond one button") << 0x100 << "escape" << 0 << 1;
    QTest::newRow("default bit beyond two buttons") << 0x204 << "close" << 0 << 6;
}

void FrmMessageBoxTest::closesWithTheRightCode() {
    QFETCH(int, style);
    QFETCH(QString, way);
    QFETCH(int, button);
    QFETCH(int, expected);

    // The answerer must exist before the call below, which does not return until the dialog is
    // closed.
    ModalAnswer answer([&](frmMessageBox* d) { closeBy(d, way, button); });
    const int result = ShowMessageBox(kSuccess, style, QString());
    QVERIFY(answer.acted());
    QVERIFY2(!answer.forced(), "the dialog stayed open");
    QCOMPARE(result, expected);
}

// The index follows from the style: 16 has no default bit and gives button 0, 260 and 0x103 carry
// 0x100 and give button 1, and 514 carries 0x200 and gives button 2.
void FrmMessageBoxTest::activationMakesTheDefaultButton_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("code");
    QTest::newRow("16") << 16 << 0 << "אישור" << 1;
    QTest::newRow("260") << 260 << 1 << "לא" << 7;
    QTest::newRow("514") << 514 << 2 << "דלג" << 5;
    QTest::newRow("0x103") << 0x103 << 1 << "לא" << 7;
}

void FrmMessageBoxTest::activationMakesTheDefaultButton() {
    QFETCH(int, style);
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(int, code);

    // -1 means that no button was found, so a missing default or focus cannot pass for button 0.
    int defaults = 0, defaultIndex = -1, focused = -1, resultOnActivation = 0;
    QString defaultCaption;
    // The values are collected here and compared after the call. A failing QCOMPARE returns from
    // the function it stands in, which here would be the lambda, and the dialog would be left
    // open.
    ModalAnswer answer([&](frmMessageBox* d) {
        for (int i = 0; i < 3; ++i) {
            if (d->Cmd[i]->isDefault()) {
                ++defaults;
                defaultIndex = i;
                defaultCaption = d->Cmd[i]->text();
            }
            if (d->Cmd[i]->hasFocus()) focused = i;
        }
        // Read before any key is sent: the dialog already holds the default button's code once it
        // is active, which is why closing it without a choice gives that code.
        resultOnActivation = d->m_Result;
        closeBy(d, "escape", 0);
    });
    const int result = ShowMessageBox(kSuccess, style, QString());
    QVERIFY(answer.acted());
    QVERIFY(!answer.forced());
    // Exactly one button may be the default, and it must also have the focus.
    QCOMPARE(defaults, 1);
    QCOMPARE(defaultIndex, index);
    QCOMPARE(defaultCaption, caption);
    QCOMPARE(focused, index);
    QCOMPARE(resultOnActivation, code);
    QCOMPARE(result, code);
}

// The tag is the code a button returns, kept as text. Sets 6 and 7 are expected to look like sets
// 4 and 5.
void FrmMessageBoxTest::captionsAndTagsPerSet_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("0") << 0 << QStringList{"אישור"} << QStringList{"1"};
    QTest::newRow("1") << 1 << QStringList{"אישור", "ביטול"} << QStringList{"1", "2"};
    QTest::newRow("2") << 2 << QStringList{"סיים", "חזור", "דלג"} << QStringList{"3", "4", "5"};
    QTest::newRow("3") << 3 << QStringList{"כן", "לא", "ביטול"} << QStringList{"6", "7", "2"};
    QTest::newRow("4") << 4 << QStringList{"כן", "לא"} << QStringList{"6", "7"};
    QTest::newRow("5") << 5 << QStringList{"חזור", "ביטול"} << QStringList{"4", "2"};
    QTest::newRow("6") << 6 << QStringList{"כן", "לא"} << QStringList{"6", "7"};
    QTest::newRow("7") << 7 << QStringList{"חזור", "ביטול"} << QStringList{"4", "2"};
}

void FrmMessageBoxTest::captionsAndTagsPerSet() {
    QFETCH(int, style);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, tags);

    frmMessageBox d;
    d.SetParam(kSuccess, style, QString());
    d.show();
    for (int i = 0; i < 3; ++i) {
        // The captions fill the buttons from index 0. The rest must be hidden, and what they hold
        // does not matter.
        const bool used = i < captions.size();
        QCOMPARE(d.Cmd[i]->isVisible(), used);
        if (!used) continue;
        QCOMPARE(d.Cmd[i]->text(), captions[i]);
        QCOMPARE(d.Cmd[i]->property("tag").toString(), tags[i]);
    }
}

// The short prompts are narrower than the row of buttons and the long one is meant to be wider, so
// both ways of lining up prompt and row are covered.
void FrmMessageBoxTest::buttonsStandRightToLeft_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("two, short prompt") << 4 << "כן?";
    QTest::newRow("three, short prompt") << 3 << "כן?";
    QTest::newRow("three, long prompt") << 2
                                        << "הפעולה נכשלה באמצע ולכן יש לבחור אם לסיים, לחזור על הפעולה או לדלג עליה";
}

void FrmMessageBoxTest::buttonsStandRightToLeft() {
    QFETCH(int, style);
    QFETCH(QString, prompt);

    frmMessageBox d;
    d.SetParam(prompt, style, QString());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The distance from one button to the next is 1275 twips: a button of 1215 and a gap of 60.
    const int step = px(1275, d.logicalDpiX());
    // Of the styles in the table, 4 has two buttons, while 2 and 3 have three.
    const int n = style == 4 ? 2 : 3;
    for (int i = 0; i + 1 < n; ++i) {
        // Screen coordinates are compared, so the order is the one the user sees. Cmd(0) must be
        // the rightmost.
        const int right = d.Cmd[i]->mapToGlobal(QPoint(0, 0)).x();
        const int next = d.Cmd[i + 1]->mapToGlobal(QPoint(0, 0)).x();
        QVERIFY2(right > next, qPrintable(QString("Cmd(%1) is not right of Cmd(%2)").arg(i).arg(i + 1)));
        // Positions are rounded to pixels one by one, so two of them can differ from the rounded
        // step by a pixel.
        QVERIFY(std::abs(right - next - step) <= 1);
        QCOMPARE(d.Cmd[i]->y(), d.Cmd[i + 1]->y());
    }
    // The row is centred under the content: the prompt and its icon, or the row itself.
    QRect content = d.lblMsg->geometry().united(d.Cmd[0]->geometry()).united(d.Cmd[n - 1]->geometry());
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the edge. These
    // styles have no icon bits, so label and buttons make up the whole content.
    const double contentCentre = (content.left() + content.right() + 1) / 2.0;
    const double rowCentre = (d.Cmd[n - 1]->x() + d.Cmd[0]->geometry().right() + 1) / 2.0;
    QVERIFY2(std::abs(rowCentre - contentCentre) <= 1.0,
             qPrintable(QString("row centre %1, content centre %2").arg(rowCentre).arg(contentCentre)));
    // Whichever is wider, prompt or row, starts at the left margin of 240 twips.
    QCOMPARE(content.left(), px(240, d.logicalDpiX()));
}

// Checks the places and sizes of a dialog with an icon and one button against the layout's numbers
// in twips, allowing a pixel or so where several rounded values add up.
void FrmMessageBoxTest::partsStandWhereTheLayoutPutsThem() {
    frmMessageBox d;
    const QString prompt = QStringLiteral("לא ניתן לפתוח את קובץ הנתונים של החברה");
    d.SetParam(prompt, 16, QString());
    d.show();
    const double dx = d.logicalDpiX(), dy = d.logicalDpiY();

    // Label at 240/240, as wide as the prompt.
    QCOMPARE(d.lblMsg->pos(), QPoint(px(240, dx), px(240, dy)));
    const QFontMetricsF fm(d.font(), &d);
    QVERIFY(d.lblMsg->width() >= fm.horizontalAdvance(prompt));
    // The label may be rounded up to whole pixels but must not be padded further, since the icon's
    // place is counted from its right edge.
    QVERIFY(d.lblMsg->width() <= fm.horizontalAdvance(prompt) + 2);
    QCOMPARE(d.lblMsg->text(), prompt);

    // Icon 240 twips right of the label, at top 120, 495 square.
    QVERIFY(d.Pic->isVisible());
    QVERIFY(std::abs(d.Pic->x() - (d.lblMsg->geometry().right() + 1 + px(240, dx))) <= 1);
    QCOMPARE(d.Pic->y(), px(120, dy));
    // At 96 dpi 495 twips are 33 pixels, one more than the 32 of the picture, so widget and pixmap
    // are checked separately.
    QCOMPARE(d.Pic->size(), QSize(px(495, dx), px(495, dy)));
    QCOMPARE(d.Pic->pixmap().size(), QSize(32, 32));
    // The icon must not take the focus away from the buttons.
    QCOMPARE(d.Pic->focusPolicy(), Qt::NoFocus);

    // One button, 1215 x 345, 240 twips below the label.
    QCOMPARE(d.Cmd[0]->size(), QSize(px(1215, dx), px(345, dy)));
    // Counted from the label's lower edge, so a taller prompt pushes the button down.
    QVERIFY(std::abs(d.Cmd[0]->y() - (d.lblMsg->geometry().bottom() + 1 + px(240, dy))) <= 1);
    QVERIFY(!d.Cmd[1]->isVisible());
    QVERIFY(!d.Cmd[2]->isVisible());

    // Outer size W + 480 by label + 1365, less the frame.
    const double w = std::round(pixelsToTwips(d.lblMsg->width(), dx));
    // 735 is the gap of 240 plus the icon's 495, and 480 is a margin of 240 on both sides. width()
    // leaves out the window frame, so the frame's share is taken off.
    QVERIFY(std::abs(d.width() - twipsToPixels(w + 735 + 480 - kFrameWidth, dx)) <= 1.5);
    QVERIFY(std::abs(d.height() - twipsToPixels(pixelsToTwips(d.lblMsg->height(), dy) + 1365 - kFrameHeight, dy)) <=
            1.5);
    // Nothing sticks out of the window.
    for (QWidget* part :
         {static_cast<QWidget*>(d.lblMsg), static_cast<QWidget*>(d.Pic), static_cast<QWidget*>(d.Cmd[0])})
        QVERIFY(d.rect().contains(part->geometry()));

    // No icon bits: the picture stays hidden.
    frmMessageBox plain;
    // Style 3 chooses three buttons and carries no icon bits.
    plain.SetParam(prompt, 3, QString());
    plain.show();
    QVERIFY(!plain.Pic->isVisible());
}

void FrmMessageBoxTest::promptMovesRightWhenTheRowIsWider() {
    frmMessageBox d;
    // Three buttons are much wider than this one word, so here the row sets the width of the
    // content.
    d.SetParam(QStringLiteral("להמשיך?"), 3, QString());
    d.show();
    // With the row wider than the prompt, the prompt's right edge lines up with Cmd(0)'s.
    QVERIFY(std::abs(d.lblMsg->geometry().right() - d.Cmd[0]->geometry().right()) <= 1);
    // Cmd(2) is the leftmost button, so it stands at the margin while the prompt is moved to the
    // right.
    QCOMPARE(d.Cmd[2]->x(), px(240, d.logicalDpiX()));
}

void FrmMessageBoxTest::centredOnTheScreen() {
    frmMessageBox d;
    d.SetParam(kSuccess, 64, QString());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The frame is added from the layout's own constants, because the dialog is centred by that
    // size and not by the frame the platform happens to draw.
    const QSize outer(d.width() + px(kFrameWidth, d.logicalDpiX()), d.height() + px(kFrameHeight, d.logicalDpiY()));
    // The available area leaves out panels and task bars, so the centre can differ from that of
    // the whole screen.
    const QPoint centre = d.screen()->availableGeometry().center();
    const QPoint expected = centre - QPoint(outer.width() / 2, outer.height() / 2);
    // The tolerance covers both directions together: manhattanLength() adds the horizontal and the
    // vertical difference.
    QVERIFY2((d.frameGeometry().topLeft() - expected).manhattanLength() <= 2,
             qPrintable(QString("at %1,%2, expected %3,%4")
                            .arg(d.frameGeometry().x())
                            .arg(d.frameGeometry().y())
                            .arg(expected.x())
                            .arg(expected.y())));
}

void FrmMessageBoxTest::fixedDialogWindow() {
    frmMessageBox d;
    d.SetParam(kSuccess, 64, QStringLiteral("כותרת"));
    d.show();
    QCOMPARE(d.windowTitle(), QStringLiteral("כותרת"));
    // Equal minimum and maximum sizes keep the user from resizing the dialog, whose parts stand at
    // fixed places.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.size(), d.minimumSize());
    const Qt::WindowFlags f = d.windowFlags();
    // The mask leaves just the window type; without it the hint bits would make the comparison
    // fail.
    QCOMPARE(f & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(!(f & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(f & Qt::WindowMaximizeButtonHint));
    QCOMPARE(d.layoutDirection(), Qt::RightToLeft);

    // Without a title the title bar text stays empty, and nothing is put in its place.
    frmMessageBox untitled;
    untitled.SetParam(kSuccess, 64, QString());
    untitled.show();
    QCOMPARE(untitled.windowTitle(), QString());
}

void FrmMessageBoxTest::fontShowsHebrew() {
    frmMessageBox d;
    d.SetParam(kSuccess, 3, QString());
    d.show();
    const QFont font = d.font();
    // 8.25 points are 11 pixels at 96 dpi.
    QCOMPARE(font.pointSizeF(), 8.25);
    // Tahoma is not present on every system. Where it is missing, the family must be one of the
    // substitutes registered for it, so both kinds of machine can pass.
    const bool tahomaInstalled = QFontDatabase::families().contains("Tahoma", Qt::CaseInsensitive);
    if (tahomaInstalled)
        QCOMPARE(font.family(), QStringLiteral("Tahoma"));
    else
        QVERIFY2(QFont::substitutes("Tahoma").contains(font.family()), qPrintable(font.family()));
    for (QWidget* w : {static_cast<QWidget*>(d.lblMsg), static_cast<QWidget*>(d.Cmd[0])}) QCOMPARE(w->font(), font);

    // Laid out as it is drawn: no glyph is the missing-glyph box, and one font draws the
    // Hebrew, the Latin letters and the digits alike.
    const QString text = kSuccess + QStringLiteral(" אישור ביטול כן לא חזור סיים דלג C:\\INV.EXE 2024?");
    // The dialog is passed as the paint device so that the text is laid out at its resolution. The
    // text mixes the captions with a path and digits to cover the scripts that messages contain.
    QTextLayout layout(text, font, &d);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // Without any glyph runs the loop below would check nothing and still pass.
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun& run : runs) {
        // A run keeps the font that supplied its glyphs. A different family here means that Qt
        // fell back to another font for part of the text. QFontInfo gives the family in use, which
        // may differ from the one asked for.
        QVERIFY2(run.rawFont().familyName().compare(QFontInfo(font).family(), Qt::CaseInsensitive) == 0,
                 qPrintable(run.rawFont().familyName() + " next to " + QFontInfo(font).family()));
        // Glyph 0 is the font's sign for a character it does not have.
        for (quint32 glyph : run.glyphIndexes()) QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
    }
}

// CR LF, a lone LF and a lone CR all count as one line break and reach the label as LF.
void FrmMessageBoxTest::promptLines_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");
    QTest::newRow("one line") << "שורה"
                              << "שורה" << 1;
    QTest::newRow("CR LF") << "שורה\r\nשנייה"
                           << "שורה\nשנייה" << 2;
    QTest::newRow("LF") << "שורה\nשנייה"
                        << "שורה\nשנייה" << 2;
    QTest::newRow("CR") << "שורה\rשנייה"
                        << "שורה\nשנייה" << 2;
    // An empty line between two breaks is kept and takes up its height, which makes three lines.
    QTest::newRow("three, one empty") << "א\r\n\r\nב"
                                      << "א\n\nב" << 3;
    // An empty prompt still measures one line high, so the layout below it does not collapse.
    QTest::newRow("empty") << ""
                           << "" << 1;
}

void FrmMessageBoxTest::promptLines() {
    QFETCH(QString, prompt);
    QFETCH(QString, shown);
    QFETCH(int, lines);

    frmMessageBox d;
    d.SetParam(prompt, 0, QString());
    d.show();
    QCOMPARE(d.lblMsg->text(), shown);

    // The height of one line is the base, and each further line adds the line spacing. Three lines
    // are the first height plus two spacings, not three times the height.
    const QSizeF one = measurePrompt(QStringLiteral("א"), d.font(), &d);
    const QSizeF size = measurePrompt(prompt, d.font(), &d);
    const QFontMetricsF fm(d.font(), &d);
    const double pitch = pixelsToTwips(fm.lineSpacing(), d.logicalDpiY());
    QVERIFY(std::abs(size.height() - (one.height() + (lines - 1) * pitch)) < 0.01);

    double widest = 0;
    // The widest line decides the width of the label.
    for (const QString& line : shown.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
    // 15 twips are one pixel at 96 dpi, so the measured width may be off by less than a pixel
    // there.
    QVERIFY(std::abs(size.width() - pixelsToTwips(widest, d.logicalDpiX())) < 15);

    // Every line fits into the label.
    QVERIFY(d.lblMsg->height() >= fm.lineSpacing() * (lines - 1) + fm.height() - 0.5);
    QVERIFY(d.lblMsg->width() >= widest - 0.5);
}

void FrmMessageBoxTest::measureIsInTwipsAtAnyDpi() {
    // Twips are a physical length: the same prompt measures the same at 96 and at 192 dpi.
    const QFont font = messageBoxFont();
    // Nothing is painted on these images. They are paint devices that exist to report a
    // resolution.
    QImage at96(10, 10, QImage::Format_ARGB32), at192(10, 10, QImage::Format_ARGB32);
    // Qt keeps the resolution in dots per metre and an inch is 0.0254 m, so 96 dpi become 3780 and
    // 192 dpi become 7559.
    at96.setDotsPerMeterX(qRound(96 / 0.0254));
    at96.setDotsPerMeterY(qRound(96 / 0.0254));
    at192.setDotsPerMeterX(qRound(192 / 0.0254));
    at192.setDotsPerMeterY(qRound(192 / 0.0254));
    const QString prompt = QStringLiteral("עדכון בוצע בהצלחה\r\nשורה שנייה");
    const QSizeF a = measurePrompt(prompt, font, &at96);
    const QSizeF b = measurePrompt(prompt, font, &at192);
    // Rules out a measure of zero, which would make the relative comparison below meaningless.
    QVERIFY(a.width() > 1000);
    // Glyph widths and line heights are fitted to pixels, which weighs more at 96 dpi than at 192.
    // The two results therefore agree within a few per cent and not exactly.
    QVERIFY2(std::abs(a.width() - b.width()) / a.width() < 0.06,
             qPrintable(QString("%1 vs %2 twips").arg(a.width()).arg(b.width())));
    QVERIFY2(std::abs(a.height() - b.height()) / a.height() < 0.1,
             qPrintable(QString("%1 vs %2 twips").arg(a.height()).arg(b.height())));
}

void FrmMessageBoxTest::shorterLinesAlignRight() {
    frmMessageBox d;
    d.SetParam(QStringLiteral("השורה הראשונה ארוכה בהרבה\r\nקצרה"), 0, QString());
    d.show();
    // The drawn pixels are examined, since the label's geometry does not tell where a shorter line
    // stands inside it.
    const QImage image = d.lblMsg->grab().toImage();
    const QFontMetrics fm(d.font(), &d);
    // The first line takes up the rows from 0 to the font's height; the second starts one line
    // spacing lower.
    const auto [firstLeft, firstRight] = inkColumns(image, 0, fm.height());
    const auto [secondLeft, secondRight] = inkColumns(image, fm.lineSpacing(), fm.lineSpacing() + fm.height());
    // The long line fills the label: it is neither clipped nor padded.
    QVERIFY2(firstLeft >= 0 && firstLeft <= 3, qPrintable(QString::number(firstLeft)));
    QVERIFY2(firstRight >= image.width() - 4, qPrintable(QString::number(firstRight)));
    // The short one stands at the right.
    QVERIFY2(secondRight >= image.width() - 4, qPrintable(QString::number(secondRight)));
    // The right edge alone would also fit a line stretched over the whole label. Ink that starts
    // past the middle shows that the short line is pushed to the right.
    QVERIFY(secondLeft > image.width() / 2);
}

// The mixed prompt is compared with dialogs that show its two parts alone: the picture of the name
// must match its right end and the picture of the word its left end.
void FrmMessageBoxTest::promptReadsRightToLeft() {
    // A prompt that opens with a file name reads from the right: the name stands rightmost.
    frmMessageBox mixed, nameOnly, wordOnly;
    mixed.SetParam(QStringLiteral("INV.EXE עודכן"), 0, QString());
    nameOnly.SetParam(QStringLiteral("INV.EXE"), 0, QString());
    wordOnly.SetParam(QStringLiteral("עודכן"), 0, QString());
    for (frmMessageBox* d : {&mixed, &nameOnly, &wordOnly}) d->show();

    const QImage line = mixed.lblMsg->grab().toImage();
    // Lays the part against one end of the mixed line and counts the columns where a pixel clearly
    // differs. The part has to be narrower than the line for the columns to match up.
    auto differingColumns = [&](const QImage& part, bool atRight) {
        // A part 40 pixels wide at the right of a line of 100 is compared from column 60 on; at
        // the left the offset is 0.
        const int offset = atRight ? line.width() - part.width() : 0;
        int differing = 0;
        for (int x = 0; x < part.width(); ++x)
            for (int y = 0; y < std::min(part.height(), line.height()); ++y)
                if (std::abs(qGray(part.pixel(x, y)) - qGray(line.pixel(x + offset, y))) > 96) {
                    ++differing;
                    break;
                }
        return differing;
    };
    const QImage name = nameOnly.lblMsg->grab().toImage();
    const QImage word = wordOnly.lblMsg->grab().toImage();
    // Two columns are allowed for smoothing at the edges of the letters.
    QVERIFY2(differingColumns(name, true) <= 2, "the file name is not at the right");
    QVERIFY2(differingColumns(word, false) <= 2, "the Hebrew word is not at the left");
    QVERIFY(differingColumns(name, false) > 4);  // the comparison can see a difference
}

// The pieces listed must appear from left to right in the drawn line in this order, although the
// sentence around them runs from right to left.
void FrmMessageBoxTest::datesAndPathsKeepTheirOrder_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QStringList>("inOrder");
    QTest::newRow("version question")
        << QStringLiteral(
               "גירסא נוכחית על תאריך 01/03/2023 10:15:00 קיימת גירסא עדכנית על תאריך 05/03/2023\r\n האם ברצונך להתקין ?")
        << QStringList{"01/03/2023", "10:15:00"};
    QTest::newRow("file in a failure") << QStringLiteral(
                                              "לא ניתן לפתוח את הקובץ C:\\Program Files\\VORTELAN\\INVOICES.MDB")
                                       << QStringList{"C:", "Program", "Files", "VORTELAN", "INVOICES.MDB"};
    // A backslash has no direction of its own. At the end of a path, with Hebrew after it, it
    // could jump to the other side of the folder name, so the last letter and the backslash are
    // checked as one piece.
    QTest::newRow("folder ending with a backslash")
        << QStringLiteral("התיקייה C:\\Program Files\\VORTELAN\\ לא נמצאה") << QStringList{"C:", "Program", "N\\"};
}

// Dates, numbers and paths inside a Hebrew sentence keep their own order as the dialog draws
// them; the reader's text is the prompt itself.
void FrmMessageBoxTest::datesAndPathsKeepTheirOrder() {
    QFETCH(QString, prompt);
    QFETCH(QStringList, inOrder);
    frmMessageBox d;
    d.SetParam(prompt, 64, QString());
    d.show();
    const QString shown = d.lblMsg->text();
    QCOMPARE(nelvo::test::readText(shown), QString(prompt).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    // The pieces in the table stand in the first line of their prompts, so that line alone is
    // examined.
    const QString firstLine = shown.section(QLatin1Char('\n'), 0, 0);
    const nelvo::test::DrawnText drawn(firstLine, d.lblMsg->font());
    QVERIFY2(drawn.leftToRight(inOrder), qPrintable(firstLine));
    // The label is as wide as what it draws.
    QVERIFY(d.lblMsg->width() >= QFontMetricsF(d.lblMsg->font()).horizontalAdvance(firstLine) - 0.5);
}

void FrmMessageBoxTest::captionsHavePadding_data() {
    QTest::addColumn<int>("style");
    // Styles 0 to 5 cover the six button sets that differ; 6 and 7 repeat 4 and 5.
    for (int style : {0, 1, 2, 3, 4, 5}) QTest::newRow(qPrintable(QString::number(style))) << style;
}

// Each caption keeps a margin inside its button, as the style draws a button that fits it.
void FrmMessageBoxTest::captionsHavePadding() {
    QFETCH(int, style);
    frmMessageBox d;
    d.SetParam(QStringLiteral("?"), style, QString());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    for (QPushButton* b : d.Cmd) {
        if (!b->isVisible()) continue;
        // sizeHint() is the size the style asks for to draw the caption with its usual margins.
        // The buttons have a fixed size, so a wider font or caption could outgrow it.
        const QSize need = b->sizeHint();
        QVERIFY2(need.width() <= b->width() && need.height() <= b->height(),
                 qPrintable(QString("%1: needs %2x%3, has %4x%5")
                                .arg(b->text())
                                .arg(need.width())
                                .arg(need.height())
                                .arg(b->width())
                                .arg(b->height())));
        const int textWidth = b->fontMetrics().horizontalAdvance(b->text());
        // 16 pixels are 8 on either side of a centred caption.
        QVERIFY(b->width() - textWidth >= 16);
    }
}

void FrmMessageBoxTest::icons() {
    struct Expect {
        int number;
        QColor main;
    };
    // 103 and 104 share a colour, so colour alone cannot tell them apart; the comparison with the
    // images seen before does.
    const Expect expected[] = {{101, QColor(255, 0, 0)},
                               {102, QColor(255, 255, 0)},
                               {103, QColor(0, 0, 255)},
                               {104, QColor(0, 0, 255)}};
    QList<QImage> seen;
    for (const Expect& e : expected) {
        const QImage image = messageIcon(e.number).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        int main = 0, opaque = 0, light = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Pixels that are partly transparent are left out, since their colour is mixed
                // with the edge.
                if (c.alpha() < 255) continue;
                ++opaque;
                if (c == e.main) ++main;
                if (qGray(c.rgb()) > 200 || c == QColor(0, 0, 0)) ++light;
            }
        // Mostly the kind's colour, with a sign in a contrasting one.
        QVERIFY2(main > 150, qPrintable(QString("%1: %2 pixels of its colour").arg(e.number).arg(main)));
        QVERIFY2(light > 20, qPrintable(QString("%1: no sign").arg(e.number)));
        QVERIFY(opaque < 32 * 32);  // transparent corners
        // An icon is compared with those before it in the table, which covers each pair once.
        for (const QImage& other : seen) QVERIFY(image != other);
        seen.append(image);
    }
    // Numbers without a picture give a null pixmap; 100 and 105 lie just outside the range in use.
    for (int number : {0, 100, 105}) QVERIFY(messageIcon(number).isNull());
}

void FrmMessageBoxTest::ownedByTheActiveWindowAndReleased() {
    QWidget owner;
    owner.setWindowTitle("owner");
    owner.resize(300, 200);
    owner.show();
    owner.activateWindow();
    // ShowMessageBox takes the active window as owner, so the test has to wait until the window is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(&owner));

    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QString title, prompt;
    int buttons = 0;
    // A probe for input: its click handler tells whether a click got through to the owner.
    auto* ownerButton = new QPushButton("x", &owner);
    ownerButton->setGeometry(10, 10, 80, 30);
    ownerButton->show();
    bool ownerClicked = false;
    connect(ownerButton, &QPushButton::clicked, this, [&] { ownerClicked = true; });
    // The click reaches the owner while nothing is modal.
    QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, ownerButton->geometry().center());
    QVERIFY(ownerClicked);
    // Cleared so that a later true can come only from the click made while the dialog is open.
    ownerClicked = false;
    ModalAnswer answer([&](frmMessageBox* d) {
        parent = d->parentWidget();
        modality = d->windowModality();
        title = d->windowTitle();
        prompt = d->m_Prompt;
        buttons = d->m_Buttons;
        // The click goes to the owner's window as input from the platform would, so that Qt's
        // blocking by modal windows applies to it.
        QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, ownerButton->geometry().center());
        d->Cmd[1]->click();
    });
    // 4 + 32 is Yes and No with an icon. Cmd(1) is No, so the answer is 7, and m_Buttons must hold
    // the whole sum, 36.
    QCOMPARE(ShowMessageBox(kSuccess, 4 + 32, QStringLiteral("שאלה")), 7);
    QVERIFY(answer.acted());
    QCOMPARE(parent, &owner);
    QCOMPARE(modality, Qt::ApplicationModal);
    QVERIFY2(!ownerClicked, "the owner took a click while the dialog was open");
    QCOMPARE(title, QStringLiteral("שאלה"));
    QCOMPARE(prompt, kSuccess);
    QCOMPARE(buttons, 36);

    // Released: no dialog is left once the call has returned.
    for (QWidget* w : QApplication::allWidgets()) QVERIFY(!qobject_cast<frmMessageBox*>(w));

    // Without an active window the dialog has no owner.
    owner.hide();
    // The active window changes through events, so the test waits for it after hiding the owner.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == nullptr, 5000);
    // Set to something other than null, so that the check at the end passes only if the dialog was
    // shown and had no parent.
    parent = &owner;
    ModalAnswer second([&](frmMessageBox* d) {
        parent = d->parentWidget();
        closeBy(d, "escape", 0);
    });
    QCOMPARE(ShowMessageBox(kSuccess, 64, QString()), 1);
    QVERIFY(second.acted());
    QCOMPARE(parent, nullptr);
}

void FrmMessageBoxTest::nextAnswerHook() {
    bool shown = false;
    {
        // Should the dialog appear in spite of the hook, the guard closes it and the test fails
        // instead of hanging.
        ModalAnswer guard([&](frmMessageBox* d) {
            shown = true;
            closeBy(d, "escape", 0);
        });
        // Style 16 has one button, which answers 1. A result of 7 can therefore come only from the
        // hook.
        setNextMessageBoxAnswer(7);
        QCOMPARE(ShowMessageBox(QStringLiteral("שגיאה"), 16, QStringLiteral("t")), 7);
        // Gives a dialog that was opened after all, and the guard's action on it, a chance to run
        // before shown is checked.
        QCoreApplication::processEvents();
        QVERIFY(!shown);
    }

    // The answer is used up: the next call shows the dialog.
    {
        ModalAnswer answer([&](frmMessageBox* d) { closeBy(d, "escape", 0); });
        QCOMPARE(ShowMessageBox(kSuccess, 64, QString()), 1);
        QVERIFY(answer.acted());
    }

    // Cleared before use: the dialog shows.
    setNextMessageBoxAnswer(5);
    setNextMessageBoxAnswer(std::nullopt);
    {
        ModalAnswer answer([&](frmMessageBox* d) { closeBy(d, "escape", 0); });
        // Closing style 514 with Escape gives 5 too, the same as the answer that was cleared. That
        // the dialog was shown is therefore proved by acted(), not by the result.
        QCOMPARE(ShowMessageBox(kSuccess, 514, QString()), 5);
        QVERIFY(answer.acted());
    }
}

}  // namespace

// Needs the QApplication made by main, since the tests open widgets. qExec returns 0 when no test
// failed, and main joins that with the results of the other suites.
int runFrmMessageBoxTests(int argc, char** argv) {
    FrmMessageBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_frm_message_box.moc"
