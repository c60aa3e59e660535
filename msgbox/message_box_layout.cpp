#include "msgbox/message_box_layout.h"

#include <cmath>

namespace nelvo {

double twipsToPixels(double twips, double dpi) { return twips * dpi / kTwipsPerInch; }

double pixelsToTwips(double pixels, double dpi) { return pixels * kTwipsPerInch / dpi; }

namespace {

MessageBoxButtonSet makeSet(std::initializer_list<std::pair<const char*, int>> buttons) {
    MessageBoxButtonSet set;
    for (const auto& [caption, code] : buttons) {
        set.captions[set.count] = QString::fromUtf8(caption);
        set.codes[set.count] = code;
        ++set.count;
    }
    return set;
}

bool allBits(int style, int bits) { return (style & bits) == bits; }

}  // namespace

MessageBoxButtonSet messageBoxButtonSet(int style) {
    using namespace mbresult;
    // The order of the tests matters: 6 and 7 in the low bits fall on the sets of 4 and 5.
    if (allBits(style, 0x1 | 0x4)) return makeSet({{"חזור", Retry}, {"ביטול", Cancel}});
    if (allBits(style, 0x4)) return makeSet({{"כן", Yes}, {"לא", No}});
    if (allBits(style, 0x1 | 0x2)) return makeSet({{"כן", Yes}, {"לא", No}, {"ביטול", Cancel}});
    if (allBits(style, 0x1)) return makeSet({{"אישור", Ok}, {"ביטול", Cancel}});
    if (allBits(style, 0x2)) return makeSet({{"סיים", Abort}, {"חזור", Retry}, {"דלג", Ignore}});
    return makeSet({{"אישור", Ok}});
}

int messageBoxIconResource(int style) {
    if (allBits(style, 0x40)) return mbicon::Information;
    if (allBits(style, 0x10 | 0x20)) return mbicon::Warning;
    if (allBits(style, 0x20)) return mbicon::Question;
    if (allBits(style, 0x10)) return mbicon::Error;
    return mbicon::None;
}

int messageBoxDefaultButton(int style) {
    int k = 0;
    if (allBits(style, 0x100))
        k = 1;
    else if (allBits(style, 0x200))
        k = 2;
    // A hidden button has no code to give; the first button is always there.
    return k < messageBoxButtonSet(style).count ? k : 0;
}

int messageBoxDefaultResult(int style) {
    return messageBoxButtonSet(style).codes[messageBoxDefaultButton(style)];
}

MessageBoxLayout layoutMessageBox(double promptWidth, double promptHeight, int style) {
    MessageBoxLayout l;
    l.labelLeft = kLabelLeft;
    l.labelTop = kLabelTop;
    l.labelWidth = promptWidth;
    l.labelHeight = promptHeight;

    double w = std::round(l.labelWidth);

    l.iconResource = messageBoxIconResource(style);
    if (l.iconResource != mbicon::None) {
        l.iconLeft = l.labelLeft + w + 240;
        l.iconTop = kIconTop;
        w += 240 + kIconSize;
    }

    const MessageBoxButtonSet set = messageBoxButtonSet(style);
    const int n = set.count;
    l.buttonCount = n;
    for (int j = 0; j < n; ++j) {
        l.buttons[j].caption = set.captions[j];
        l.buttons[j].code = set.codes[j];
        l.buttons[j].top = l.labelTop + l.labelHeight + 240;
    }

    const double r = 1275.0 * n - 60;
    if (r > w) {
        l.labelLeft += r - w;
        if (l.iconResource != mbicon::None) l.iconLeft += r - w;
        w = r;
    }

    for (int i = n - 1; i >= 0; --i) l.buttons[i].left = (w - r) / 2 + 240 + (n - 1 - i) * 1275.0;

    l.defaultButton = messageBoxDefaultButton(style);
    l.outerWidth = w + 480;
    l.outerHeight = l.labelHeight + 720 + 240 + 345 + 60;
    l.clientWidth = l.outerWidth - kFrameWidth;
    l.clientHeight = l.outerHeight - kFrameHeight;
    return l;
}

}  // namespace nelvo
