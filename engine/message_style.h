// The style values and result codes of the Windows message box, and what a style chooses:
// the buttons, the default button and the icon. One rule for the message dialog, the system
// message box and silent mode; the windows add only captions and layout.
#pragma once

#include <array>

namespace nelvo {

// Styles and result codes.
namespace mb {
inline constexpr int OkOnly = 0;
inline constexpr int OkCancel = 1;
inline constexpr int Critical = 16;
inline constexpr int Exclamation = 48;
inline constexpr int Information = 64;
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;
inline constexpr int IdAbort = 3;
inline constexpr int IdRetry = 4;
inline constexpr int IdIgnore = 5;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;
}  // namespace mb

// Icon resource numbers.
namespace mbicon {
inline constexpr int None = 0;
inline constexpr int Error = 101;
inline constexpr int Warning = 102;
inline constexpr int Information = 103;
inline constexpr int Question = 104;
}  // namespace mbicon

struct MessageBoxButtonCodes {
    int count = 0;                      // 1, 2 or 3
    std::array<int, 3> codes{0, 0, 0};  // result codes, Cmd(0) first; 0 beyond count
};

// The buttons chosen by the lowest three bits of the style.
MessageBoxButtonCodes messageBoxButtonCodes(int style);

// The icon resource chosen by the style's icon bits, or mbicon::None.
int messageBoxIconResource(int style);

// Index of the default button: Cmd(1) for 0x100, Cmd(2) for 0x200, else Cmd(0).
// A bit that names a button the set does not show gives Cmd(0).
int messageBoxDefaultButton(int style);

// The result code of the default button, which Escape and the close button return.
int messageBoxDefaultResult(int style);

// True when a message of this style reports a failure: it shows the critical icon alone.
bool isFailureStyle(int style);

}  // namespace nelvo
