// Where everything of the message dialog goes, computed without any widget.
// All measures are twips (1/1440 inch), from the left and top of the window.
#pragma once

#include <array>

#include <QString>

#include "engine/message_style.h"
#include "msgbox/twips.h"

namespace nelvo {

// Fixed sizes of the dialog's controls.
inline constexpr double kLabelLeft = 240;
inline constexpr double kLabelTop = 240;
inline constexpr double kIconTop = 120;
inline constexpr double kIconSize = 495;
inline constexpr double kButtonWidth = 1215;
inline constexpr double kButtonHeight = 345;
// What a fixed dialog frame and its title bar take of the outer size (3-pixel borders,
// 19-pixel caption at 96 dpi), so that the client area is what it would be on Windows.
inline constexpr double kFrameWidth = 90;
inline constexpr double kFrameHeight = 375;

struct MessageBoxButtonSet {
    int count = 0;                      // 1, 2 or 3
    std::array<QString, 3> captions;    // empty beyond count
    std::array<int, 3> codes{0, 0, 0};  // result codes; 0 beyond count
};

// The button set chosen by the lowest three bits of the style (messageBoxButtonCodes), with
// the captions of its buttons.
MessageBoxButtonSet messageBoxButtonSet(int style);

// The Hebrew caption of the button that gives result code `code`.
QString messageBoxCaption(int code);

struct MessageBoxButtonPlace {
    QString caption;
    int code = 0;
    double left = 0;
    double top = 0;
};

struct MessageBoxLayout {
    double labelLeft = 0, labelTop = 0, labelWidth = 0, labelHeight = 0;
    int iconResource = mbicon::None;
    double iconLeft = 0, iconTop = kIconTop;  // meaningful only with an icon
    int buttonCount = 0;
    std::array<MessageBoxButtonPlace, 3> buttons;  // first buttonCount are used
    int defaultButton = 0;
    double outerWidth = 0, outerHeight = 0;
    double clientWidth = 0, clientHeight = 0;  // outer size less kFrameWidth/kFrameHeight
};

// Lays the dialog out for a prompt that measures promptWidth x promptHeight twips in
// the dialog's font, and the given style value.
MessageBoxLayout layoutMessageBox(double promptWidth, double promptHeight, int style);

}  // namespace nelvo
