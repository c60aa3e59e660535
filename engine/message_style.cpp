#include "engine/message_style.h"

#include <initializer_list>

namespace nelvo {

namespace {

MessageBoxButtonCodes makeSet(std::initializer_list<int> codes) {
    MessageBoxButtonCodes set;
    for (int code : codes) set.codes[set.count++] = code;
    return set;
}

bool allBits(int style, int bits) { return (style & bits) == bits; }

}  // namespace

MessageBoxButtonCodes messageBoxButtonCodes(int style) {
    using namespace mb;
    // The order of the tests matters: 6 and 7 in the low bits fall on the sets of 4 and 5.
    if (allBits(style, 0x1 | 0x4)) return makeSet({IdRetry, IdCancel});
    if (allBits(style, 0x4)) return makeSet({IdYes, IdNo});
    if (allBits(style, 0x1 | 0x2)) return makeSet({IdYes, IdNo, IdCancel});
    if (allBits(style, 0x1)) return makeSet({IdOk, IdCancel});
    if (allBits(style, 0x2)) return makeSet({IdAbort, IdRetry, IdIgnore});
    return makeSet({IdOk});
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
    return k < messageBoxButtonCodes(style).count ? k : 0;
}

int messageBoxDefaultResult(int style) { return messageBoxButtonCodes(style).codes[messageBoxDefaultButton(style)]; }

bool isFailureStyle(int style) { return (style & 0x70) == 0x10; }

}  // namespace nelvo
