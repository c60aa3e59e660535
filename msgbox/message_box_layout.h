// Where everything of the message dialog goes, computed without any widget.
// All measures are twips (1/1440 inch), from the left and top of the window.
#pragma once

#include <array>

#include <QString>

namespace nelvo {

// Twips <-> pixels at a given number of dots per inch (15 twips a pixel at 96 dpi).
inline constexpr double kTwipsPerInch = 1440.0;
double twipsToPixels(double twips, double dpi);
double pixelsToTwips(double pixels, double dpi);

// Result codes of the Windows message box.
namespace mbresult {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
}  // namespace mbresult

// Icon resource numbers.
namespace mbicon {
inline constexpr int None = 0;
inline constexpr int Error = 101;
inline constexpr int Warning = 102;
inline constexpr int Information = 103;
inline constexpr int Question = 104;
}  // namespace mbicon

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
    int count = 0;                       // 1, 2 or 3
    std::array<QString, 3> captions;     // empty beyond count
    std::array<int, 3> codes{0, 0, 0};   // result codes; 0 beyond count
};

// The button set chosen by the lowest three bits of the style.
MessageBoxButtonSet messageBoxButtonSet(int style);

// The icon resource chosen by the style's icon bits, or mbicon::None.
int messageBoxIconResource(int style);

// Index of the default button: Cmd(1) for 0x100, Cmd(2) for 0x200, else Cmd(0).
// A bit that names a button the set does not show gives Cmd(0).
int messageBoxDefaultButton(int style);

// The result code of the default button, which Escape and the close button return.
int messageBoxDefaultResult(int style);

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
