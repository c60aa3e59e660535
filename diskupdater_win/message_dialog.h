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

// A choice the style does not name, offered beside its buttons (the version question's look at
// what the update would do): a third button at their left, with its caption and the code it
// answers. `escapeCode`, when not 0, is what Escape and the close button answer instead of the
// default button's code.
struct ExtraChoice {
    std::wstring caption;
    int code = 0;
    int escapeCode = 0;
};

// Lays the dialog out for a prompt of promptWidth x promptHeight twips and the style value; with
// `extraCode`, a button of that code follows the style's (a style of at most two buttons).
MessageLayout layoutMessage(double promptWidth, double promptHeight, int style, int extraCode = 0);

// The Hebrew caption of the button that gives result code `code`.
const wchar_t* messageButtonCaption(int code);

// The system's dialog font (the message font of the non-client metrics), created once.
HFONT messageDialogFont();

// Creates the dialog laid out for the message, not yet shown, owned by `owner` (may be null).
// The caller destroys it. For looking at the dialog without running its modal loop.
HWND createMessageDialog(HWND owner, const std::wstring& prompt, int style, const std::wstring& title,
                         const ExtraChoice* extra = nullptr);

// Shows the dialog modally over `owner` and returns the result code of the button pressed;
// Escape and the close button give the default button's code (or `extra->escapeCode`).
int showMessageDialog(HWND owner, const std::wstring& prompt, int style, const std::wstring& title,
                      const ExtraChoice* extra = nullptr);

}  // namespace nelvo::win
