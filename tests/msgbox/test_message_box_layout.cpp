// The dialog's layout in twips, without any widget.
#include <QtTest>

#include "msgbox/message_box_layout.h"
#include "suites.h"

using namespace nelvo;

namespace {

// Checks the layout arithmetic and the decoding of the style bits by calling free functions with
// plain numbers. Qt Test calls a _data slot first to fill a table, then runs the slot of the same
// name once per row, where QFETCH reads the columns back by name and type. The tables hold the
// expected results as literals, with buttons listed in index order. The slots share no state, and
// runMessageBoxLayoutTests is the way in from outside the unnamed namespace.
class MessageBoxLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void placesEverything_data();
    void placesEverything();
    void heightIsLabelPlus1365WhateverTheStyle();
    void buttonSets_data();
    void buttonSets();
    void icons_data();
    void icons();
    void defaultButton_data();
    void defaultButton();
    void twipsAndPixels_data();
    void twipsAndPixels();
};

using Lefts = QList<double>;

void MessageBoxLayoutTest::placesEverything_data() {
    QTest::addColumn<double>("promptWidth");
    QTest::addColumn<double>("promptHeight");
    QTest::addColumn<int>("style");
    QTest::addColumn<double>("labelLeft");
    QTest::addColumn<int>("icon");
    QTest::addColumn<double>("iconLeft");
    QTest::addColumn<Lefts>("buttonLefts");
    QTest::addColumn<double>("outerWidth");

    // promptWidth, promptHeight, style -> label left, icon, icon left, Cmd(0..n-1) lefts, width
    QTest::newRow("error icon, 3000 wide") << 3000.0 << 195.0 << 16 << 240.0 << 101 << 3480.0 << Lefts{1500} << 4215.0;
    // The width adds up as 240 + 3000 + 240 + 495 + 240 = 4215: margin, prompt, gap, icon box,
    // margin. The icon therefore starts at 3480, and the single button, 1215 wide, is centred at
    // (4215 - 1215) / 2 = 1500.
    QTest::newRow("information icon") << 3000.0 << 195.0 << 64 << 240.0 << 103 << 3480.0 << Lefts{1500} << 4215.0;
    QTest::newRow("0x40 beats 0x10") << 3000.0 << 195.0 << 80 << 240.0 << 103 << 3480.0 << Lefts{1500} << 4215.0;
    QTest::newRow("warning icon") << 3000.0 << 195.0 << 48 << 240.0 << 102 << 3480.0 << Lefts{1500} << 4215.0;
    QTest::newRow("question icon") << 3000.0 << 195.0 << 32 << 240.0 << 104 << 3480.0 << Lefts{1500} << 4215.0;
    // Here the buttons set the width: 240 + 3 * 1215 + 2 * 60 + 240 = 4245. The lefts fall by 1275
    // as the index rises, so Cmd(0) is the rightmost button. The label sits against the right
    // margin: 4245 - 240 - 2000 = 2005. The icon left of 0.0 is a filler that is not compared when
    // there is no icon.
    QTest::newRow("yes/no/cancel wider than prompt")
        << 2000.0 << 195.0 << 3 << 2005.0 << 0 << 0.0 << Lefts{2790, 1515, 240} << 4245.0;
    QTest::newRow("empty prompt, one button") << 0.0 << 195.0 << 0 << 1455.0 << 0 << 0.0 << Lefts{240} << 1695.0;
    QTest::newRow("6 in the low bits: two buttons")
        << 1000.0 << 195.0 << 6 << 1730.0 << 0 << 0.0 << Lefts{1515, 240} << 2970.0;
    QTest::newRow("7 in the low bits: two buttons")
        << 1000.0 << 195.0 << 7 << 1730.0 << 0 << 0.0 << Lefts{1515, 240} << 2970.0;
    // Positions are counted back from the right edge: the icon at 4245 - 240 - 495 = 3510, then
    // the label at 3510 - 240 - 1000 = 2270.
    QTest::newRow("icon moves with the label when the row is wider")
        << 1000.0 << 195.0 << 16 + 3 << 2270.0 << 101 << 3510.0 << Lefts{2790, 1515, 240} << 4245.0;
    QTest::newRow("row centred under wider content")
        << 2000.0 << 195.0 << 0 << 240.0 << 0 << 0.0 << Lefts{632.5} << 2480.0;
    // The row of two is 2 * 1215 + 60 = 2490 wide, so Cmd(1) starts at (5215 - 2490) / 2 = 1362.5
    // and Cmd(0) 1275 further right. Half twips are kept in button positions.
    QTest::newRow("two buttons centred under an icon and prompt")
        << 4000.0 << 390.0 << 4 + 32 << 240.0 << 104 << 4480.0 << Lefts{2637.5, 1362.5} << 5215.0;
    QTest::newRow("content width rounds up")
        << 2999.6 << 195.0 << 16 << 240.0 << 101 << 3480.0 << Lefts{1500} << 4215.0;
    // The content, 2999.4 + 240 + 495 = 3734.4, becomes 3734 and gives a width of 4214. The icon
    // follows the rounded width, 4214 - 240 - 495 = 3479, while the label keeps its unrounded
    // width. In the row before, 3734.6 becomes 3735.
    QTest::newRow("content width rounds down")
        << 2999.4 << 195.0 << 16 << 240.0 << 101 << 3479.0 << Lefts{1499.5} << 4214.0;
}

void MessageBoxLayoutTest::placesEverything() {
    QFETCH(double, promptWidth);
    QFETCH(double, promptHeight);
    QFETCH(int, style);
    QFETCH(double, labelLeft);
    QFETCH(int, icon);
    QFETCH(double, iconLeft);
    QFETCH(Lefts, buttonLefts);
    QFETCH(double, outerWidth);

    const MessageBoxLayout l = layoutMessageBox(promptWidth, promptHeight, style);
    QCOMPARE(l.labelLeft, labelLeft);
    QCOMPARE(l.labelTop, 240.0);
    QCOMPARE(l.labelWidth, promptWidth);
    QCOMPARE(l.labelHeight, promptHeight);
    QCOMPARE(l.iconResource, icon);
    if (icon != mbicon::None) {
        QCOMPARE(l.iconLeft, iconLeft);
        QCOMPARE(l.iconTop, 120.0);
    }
    // A failed QCOMPARE returns from the slot, so this check also keeps buttonLefts[i] in range in
    // the loop below.
    QCOMPARE(l.buttonCount, int(buttonLefts.size()));
    for (int i = 0; i < l.buttonCount; ++i) {
        QCOMPARE(l.buttons[i].left, buttonLefts[i]);
        QCOMPARE(l.buttons[i].top, 240 + promptHeight + 240);
    }
    QCOMPARE(l.outerWidth, outerWidth);
    QCOMPARE(l.outerHeight, promptHeight + 1365);
    // The client area is the outer size less the frame constants, so the expected outer sizes in
    // the table do not depend on them.
    QCOMPARE(l.clientWidth, outerWidth - kFrameWidth);
    QCOMPARE(l.clientHeight, promptHeight + 1365 - kFrameHeight);
}

// Crosses prompt heights with button sets, icons and default bits, to show that none of these bits
// moves the buttons or changes the height. The exact == is sound because 0, 195 and 587.5 and
// their sums have exact binary values. There are no data rows here, so the message names the
// failing style and height.
void MessageBoxLayoutTest::heightIsLabelPlus1365WhateverTheStyle() {
    for (double height : {0.0, 195.0, 587.5}) {
        for (int style : {0, 1, 2, 3, 4, 5, 6, 7, 16, 32, 48, 64, 80, 260, 514, 0x113}) {
            const MessageBoxLayout l = layoutMessageBox(1234, height, style);
            const QByteArray where = QByteArray::number(style) + " / " + QByteArray::number(height);
            QVERIFY2(l.outerHeight == height + 1365, where);
            for (int i = 0; i < l.buttonCount; ++i) QVERIFY2(l.buttons[i].top == height + 480, where);
        }
    }
}

// Captions and codes run in parallel: the code at an index is the result for the caption at that
// index. Style 3 gives Yes, No, Cancel with 6, 7, 2. Only the low three bits choose the set, so 8
// + 1 still gives the set of 1.
void MessageBoxLayoutTest::buttonSets_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QList<int>>("codes");

    const QStringList ok{"אישור"}, okCancel{"אישור", "ביטול"}, abortRetryIgnore{"סיים", "חזור", "דלג"},
        yesNoCancel{"כן", "לא", "ביטול"}, yesNo{"כן", "לא"}, retryCancel{"חזור", "ביטול"};
    QTest::newRow("0") << 0 << ok << QList<int>{1};
    QTest::newRow("1") << 1 << okCancel << QList<int>{1, 2};
    QTest::newRow("2") << 2 << abortRetryIgnore << QList<int>{3, 4, 5};
    QTest::newRow("3") << 3 << yesNoCancel << QList<int>{6, 7, 2};
    QTest::newRow("4") << 4 << yesNo << QList<int>{6, 7};
    QTest::newRow("5") << 5 << retryCancel << QList<int>{4, 2};
    QTest::newRow("6 gives the set of 4") << 6 << yesNo << QList<int>{6, 7};
    QTest::newRow("7 gives the set of 5") << 7 << retryCancel << QList<int>{4, 2};
    QTest::newRow("icon and default bits leave the set") << 0x100 + 64 + 3 << yesNoCancel << QList<int>{6, 7, 2};
    QTest::newRow("bit 0x8 is no button bit") << 8 + 1 << okCancel << QList<int>{1, 2};
}

void MessageBoxLayoutTest::buttonSets() {
    QFETCH(int, style);
    QFETCH(QStringList, captions);
    QFETCH(QList<int>, codes);

    const MessageBoxButtonSet set = messageBoxButtonSet(style);
    QCOMPARE(set.count, int(captions.size()));
    // The same set is checked again through the layout, so the buttons it places must carry the
    // captions and codes in the same order.
    const MessageBoxLayout l = layoutMessageBox(1000, 195, style);
    QCOMPARE(l.buttonCount, set.count);
    for (int i = 0; i < set.count; ++i) {
        QCOMPARE(set.captions[i], captions[i]);
        QCOMPARE(set.codes[i], codes[i]);
        QCOMPARE(l.buttons[i].caption, captions[i]);
        QCOMPARE(l.buttons[i].code, codes[i]);
    }
}

// The icon bits are not independent flags: 48 is 32 + 16 yet has an icon of its own, and 64 wins
// over whatever is set below it, as 80 and 112 show.
void MessageBoxLayoutTest::icons_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("icon");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("16 error") << 16 << 101;
    QTest::newRow("32 question") << 32 << 104;
    QTest::newRow("48 warning") << 48 << 102;
    QTest::newRow("64 information") << 64 << 103;
    QTest::newRow("80 information") << 80 << 103;
    QTest::newRow("112 information") << 112 << 103;
    QTest::newRow("buttons and default bits alone") << 0x200 + 7 << 0;
    QTest::newRow("error with buttons") << 16 + 4 << 101;
}

void MessageBoxLayoutTest::icons() {
    QFETCH(int, style);
    QFETCH(int, icon);
    QCOMPARE(messageBoxIconResource(style), icon);
}

// The index counts from 0 in the button set, and the code is that button's result. For 260 = 0x100
// + 4, the set is Yes/No, index 1 is No, and the code is 7.
void MessageBoxLayoutTest::defaultButton_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");
    QTest::newRow("first by default") << 3 << 0 << 6;
    QTest::newRow("260: No") << 260 << 1 << 7;
    QTest::newRow("514: Ignore") << 514 << 2 << 5;
    QTest::newRow("0x100 with OK/Cancel") << 0x101 << 1 << 2;
    QTest::newRow("0x200 with Yes/No/Cancel") << 0x203 << 2 << 2;
    QTest::newRow("0x100 wins over 0x200") << 0x303 << 1 << 7;
    // A default bit beyond the shown buttons falls back to the first one.
    QTest::newRow("0x100 with one button") << 0x100 + 16 << 0 << 1;
    QTest::newRow("0x200 with two buttons") << 0x200 + 4 << 0 << 6;
}

void MessageBoxLayoutTest::defaultButton() {
    QFETCH(int, style);
    QFETCH(int, index);
    QFETCH(int, code);
    QCOMPARE(messageBoxDefaultButton(style), index);
    QCOMPARE(messageBoxDefaultResult(style), code);
    // The layout must report the same index as the separate function, or the dialog and the
    // default result could disagree.
    QCOMPARE(layoutMessageBox(500, 195, style).defaultButton, index);
}

// An inch is 1440 twips, so pixels = twips * dpi / 1440. The last row, 495 * 144 / 1440 = 49.5,
// shows that the conversion does not round to whole pixels.
void MessageBoxLayoutTest::twipsAndPixels_data() {
    QTest::addColumn<double>("twips");
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("pixels");
    QTest::newRow("one pixel at 96 dpi") << 15.0 << 96.0 << 1.0;
    QTest::newRow("an inch at 96 dpi") << 1440.0 << 96.0 << 96.0;
    QTest::newRow("button width") << 1215.0 << 96.0 << 81.0;
    QTest::newRow("button height") << 345.0 << 96.0 << 23.0;
    QTest::newRow("an inch at 120 dpi") << 1440.0 << 120.0 << 120.0;
    QTest::newRow("icon box at 144 dpi") << 495.0 << 144.0 << 49.5;
}

void MessageBoxLayoutTest::twipsAndPixels() {
    QFETCH(double, twips);
    QFETCH(double, dpi);
    QFETCH(double, pixels);
    QCOMPARE(twipsToPixels(twips, dpi), pixels);
    // Converting back must return the starting twips, which holds only while neither direction
    // rounds.
    QCOMPARE(pixelsToTwips(pixels, dpi), twips);
}

}  // namespace

// qExec returns 0 when all the tests pass, so the caller can use the result as a failure
// indicator.
int runMessageBoxLayoutTests(int argc, char** argv) {
    MessageBoxLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_message_box_layout.moc"
