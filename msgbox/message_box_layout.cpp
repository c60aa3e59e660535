#include "msgbox/message_box_layout.h"

#include <cmath>

namespace nelvo {

QString messageBoxCaption(int code) {
    switch (code) {
    case mb::IdOk:
        return QStringLiteral("אישור");
    case mb::IdCancel:
        return QStringLiteral("ביטול");
    case mb::IdAbort:
        return QStringLiteral("סיים");
    case mb::IdRetry:
        return QStringLiteral("חזור");
    case mb::IdIgnore:
        return QStringLiteral("דלג");
    case mb::IdYes:
        return QStringLiteral("כן");
    case mb::IdNo:
        return QStringLiteral("לא");
    default:
        return {};
    }
}

MessageBoxButtonSet messageBoxButtonSet(int style) {
    const MessageBoxButtonCodes codes = messageBoxButtonCodes(style);
    MessageBoxButtonSet set;
    set.count = codes.count;
    set.codes = codes.codes;
    for (int i = 0; i < codes.count; ++i) set.captions[i] = messageBoxCaption(codes.codes[i]);
    return set;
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
