// The right-to-left message dialog in Win32: a prompt, an optional icon at its right and up to
// three buttons, sized to the prompt by the rules of the Qt dialog (msgbox/), drawn in the
// system's dialog font. Created, shown and released once per message.
#pragma once

#include <windows.h>

#include <array>
#include <string>

namespace nelvo::win {

// Control ids: the prompt, the icon, and the buttons Cmd(0..2) as kMessageButtonId + index.
inline constexpr int kMessageTextId = 1001;
inline constexpr int kMessageIconId = 1002;
inline constexpr int kMessageButtonId = 1100;

// Where everything goes, in twips (1/1440 inch) from the left and top of the client area.
struct MessageLayout {
    double labelLeft = 0, labelTop = 0, labelWidth = 0, labelHeight = 0;
    int iconResource = 0;  // mbicon::None when the style shows no icon
    double iconLeft = 0, iconTop = 0, iconSize = 0;
    int buttonCount = 0;
    std::array<int, 3> codes{0, 0, 0};  // result codes of Cmd(0..2)
    std::array<double, 3> buttonLeft{0, 0, 0};
    double buttonTop = 0, buttonWidth = 0, buttonHeight = 0;
    int defaultButton = 0;
    double clientWidth = 0, clientHeight = 0;
};

// Lays the dialog out for a prompt of promptWidth x promptHeight twips and the style value.
MessageLayout layoutMessage(double promptWidth, double promptHeight, int style);

// The Hebrew caption of the button that gives result code `code`.
const wchar_t* messageButtonCaption(int code);

// The system's dialog font (the message font of the non-client metrics), created once.
HFONT messageDialogFont();

// Creates the dialog laid out for the message, not yet shown, owned by `owner` (may be null).
// The caller destroys it. For looking at the dialog without running its modal loop.
HWND createMessageDialog(HWND owner, const std::wstring& prompt, int style, const std::wstring& title);

// Shows the dialog modally over `owner` and returns the result code of the button pressed;
// Escape and the close button give the default button's code.
int showMessageDialog(HWND owner, const std::wstring& prompt, int style, const std::wstring& title);

}  // namespace nelvo::win
