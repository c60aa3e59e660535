/*
 * Builds a right-to-left message box at run time from an empty dialog template. Both entry points
 * pass a Params to messageProc, which hands it to layOut during WM_INITDIALOG. layOut measures the
 * prompt in pixels, has layoutMessage turn that size into positions in twips, and creates the
 * child controls from them. The answers are then kept in the windows themselves: a button carries
 * its result code and the dialog carries the code for Escape, so nothing reads Params after
 * creation.
 */
#include "diskupdater_win/message_dialog.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "diskupdater_win/dialog_template.h"
#include "diskupdater_win/display_text.h"
#include "engine/message_style.h"

namespace nelvo::win {

namespace {

constexpr double kLabelLeft = 240;
constexpr double kLabelTop = 240;
constexpr double kIconTop = 120;
constexpr double kIconSize = 495;
constexpr double kButtonWidth = 1215;
constexpr double kButtonHeight = 345;
// Both styles go to the template and to AdjustWindowRectEx; if the two uses differed, the computed
// frame would not fit and the client area would come out the wrong size.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_LAYOUTRTL | WS_EX_DLGMODALFRAME;

// Lives on the stack of the function that creates the dialog, and `extra` is only borrowed, so the
// pointer must not be kept beyond WM_INITDIALOG.
struct Params {
    std::wstring prompt;
    int style = 0;
    std::wstring title;
    const ExtraChoice* extra = nullptr;
};

// The vertical resolution serves both axes; 96 stands in when the device reports none, which also
// keeps the divisions by dpi valid.
int systemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// Rounds to the nearest pixel: a button width of 1215 twips is 81 pixels at 96 dpi.
int px(double twips, int dpi) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); }

// CR LF, a lone CR and a lone LF each end one line. The result is never empty: an empty prompt
// gives one empty line, and a trailing line end adds one, so the height always counts at least one
// line.
std::vector<std::wstring> promptLines(const std::wstring& prompt) {
    std::vector<std::wstring> lines(1);
    for (size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] == L'\r' || prompt[i] == L'\n') {
            if (prompt[i] == L'\r' && i + 1 < prompt.size() && prompt[i + 1] == L'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += prompt[i];
        }
    }
    return lines;
}

const wchar_t* systemIcon(int resource) {
    switch (resource) {
    case mbicon::Error:
        return IDI_ERROR;
    case mbicon::Warning:
        return IDI_WARNING;
    case mbicon::Information:
        return IDI_INFORMATION;
    case mbicon::Question:
        return IDI_QUESTION;
    default:
        return nullptr;
    }
}

// The dialog's client area is mirrored: a child's x is counted from the right edge. The layout
// counts from the left, as the Qt dialog places its widgets.
void place(HWND child, double left, double top, double width, double height, int clientWidth, int dpi) {
    // With a client width of 192 pixels at 96 dpi, a button at left 1515 twips (101 pixels) and 81
    // pixels wide gets x = 192 - 101 - 81 = 10, counted from the right edge.
    const int w = px(width, dpi);
    SetWindowPos(child, nullptr, clientWidth - px(left, dpi) - w, px(top, dpi), w, px(height, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void layOut(HWND dlg, const Params& p) {
    const int dpi = systemDpi();
    HFONT font = messageDialogFont();
    SetWindowTextW(dlg, p.title.c_str());  // an empty caption stays empty

    // Measured as drawn: with its left-to-right parts embedded.
    const std::vector<std::wstring> lines = promptLines(displayText(p.prompt));
    HDC dc = GetDC(dlg);
    // The font must be selected before measuring, or the sizes would be those of the DC's default
    // font.
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE space{};
    GetTextExtentPoint32W(dc, L" ", 1, &space);
    int widest = 0;
    for (const std::wstring& line : lines) {
        RECT r{0, 0, 0, 0};
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &r,
                  DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS | DT_RTLREADING);
        // Wine's static control draws each embedding mark as wide as a space, though it measures
        // none: room for them, or the left end of the line (its last words) is cut.
        const auto marks =
            std::count_if(line.begin(), line.end(), [](wchar_t c) { return c >= 0x202A && c <= 0x202E; });
        widest = std::max(widest, static_cast<int>(r.right - r.left + marks * space.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
    // Back to twips for layoutMessage: 150 pixels at 96 dpi become 2250.
    const double promptWidth = widest * 1440.0 / dpi;
    const double promptHeight = static_cast<double>(lines.size()) * tm.tmHeight * 1440.0 / dpi;
    const int extraCode = p.extra ? p.extra->code : 0;
    const MessageLayout l = layoutMessage(promptWidth, promptHeight, p.style, extraCode);
    const int clientWidth = px(l.clientWidth, dpi);

    // Joined again from the measured lines, so the control breaks the text exactly where it was
    // measured, whichever line ends the prompt used.
    std::wstring shown;
    for (size_t i = 0; i < lines.size(); ++i) shown += (i ? L"\r\n" : L"") + lines[i];
    // Laid out from the right: the text reads right to left whatever it begins with.
    HWND label =
        CreateWindowExW(WS_EX_RTLREADING, L"STATIC", shown.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0,
                        0, 0, dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageTextId)), nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // One pixel more than measured, so that rounding never cuts the last letter or line.
    place(label, l.labelLeft, l.labelTop, l.labelWidth + 1440.0 / dpi, l.labelHeight + 1440.0 / dpi, clientWidth, dpi);

    if (const wchar_t* icon = systemIcon(l.iconResource)) {
        HWND pic =
            CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON | SS_CENTERIMAGE, 0, 0, 0, 0, dlg,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageIconId)), nullptr, nullptr);
        SendMessageW(pic, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
        place(pic, l.iconLeft, l.iconTop, l.iconSize, l.iconSize, clientWidth, dpi);
    }

    // Creation order is also the Tab order, so Tab moves from Cmd(0) at the right towards the
    // left.
    for (int j = 0; j < l.buttonCount; ++j) {
        const DWORD kind = j == l.defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        const wchar_t* caption =
            p.extra && l.codes[j] == extraCode ? p.extra->caption.c_str() : messageButtonCaption(l.codes[j]);
        HWND button =
            CreateWindowExW(0, L"BUTTON", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, 0, 0, 0, 0, dlg,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageButtonId + j)), nullptr, nullptr);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // messageProc reads the answer from here when the button is clicked.
        SetWindowLongPtrW(button, GWLP_USERDATA, l.codes[j]);
        place(button, l.buttonLeft[j], l.buttonTop, l.buttonWidth, l.buttonHeight, clientWidth, dpi);
    }

    // The layout gives the client size; the window must be larger by its caption and borders.
    RECT frame{0, 0, clientWidth, px(l.clientHeight, dpi)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // The whole screen stays as the fallback if the work area cannot be read.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(dlg, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

    // Escape and the close button answer with the default button's code, unless told otherwise.
    SetWindowLongPtrW(dlg, DWLP_USER, p.extra && p.extra->escapeCode ? p.extra->escapeCode : l.codes[l.defaultButton]);
    SendMessageW(dlg, DM_SETDEFID, kMessageButtonId + l.defaultButton, 0);
    SetFocus(GetDlgItem(dlg, kMessageButtonId + l.defaultButton));
}

INT_PTR CALLBACK messageProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        layOut(dlg, *reinterpret_cast<const Params*>(lParam));
        return FALSE;  // the focus is set
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // The three ids match the most buttons a layout can hold.
        if (id >= kMessageButtonId && id < kMessageButtonId + 3 && HIWORD(wParam) == BN_CLICKED) {
            EndDialog(dlg, GetWindowLongPtrW(GetDlgItem(dlg, id), GWLP_USERDATA));
            return TRUE;
        }
        // The dialog manager sends IDCANCEL for Escape and for the close button; no button here
        // has that id.
        if (id == IDCANCEL) {
            EndDialog(dlg, GetWindowLongPtrW(dlg, DWLP_USER));
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

MessageLayout layoutMessage(double promptWidth, double promptHeight, int style, int extraCode) {
    MessageLayout l;
    l.labelLeft = kLabelLeft;
    l.labelTop = kLabelTop;
    l.labelWidth = promptWidth;
    l.labelHeight = promptHeight;
    l.iconTop = kIconTop;
    l.iconSize = kIconSize;
    l.buttonWidth = kButtonWidth;
    l.buttonHeight = kButtonHeight;

    // The content width, grown below by the icon and then by the button row if that is wider.
    double w = std::round(promptWidth);
    l.iconResource = messageBoxIconResource(style);
    if (l.iconResource != mbicon::None) {
        l.iconLeft = l.labelLeft + w + 240;
        w += 240 + kIconSize;
    }
    const MessageBoxButtonCodes set = messageBoxButtonCodes(style);
    l.codes = set.codes;
    int n = set.count;
    // The code array has three slots, so an extra code is dropped when the style already fills
    // them. Being appended last, it leaves the style's button indexes unchanged, including the
    // default one.
    if (extraCode != 0 && n < 3) l.codes[static_cast<size_t>(n++)] = extraCode;
    l.buttonCount = n;
    l.buttonTop = l.labelTop + l.labelHeight + 240;
    // Buttons of 1215 with gaps of 60: two take 2490.
    const double r = 1275.0 * n - 60;
    // A row wider than the content pushes label and icon right, keeping them flush with Cmd(0).
    // For a 1500 prompt without icon and two buttons, labelLeft becomes 240 + 990 = 1230, and both
    // label and Cmd(0) end at 2730.
    if (r > w) {
        l.labelLeft += r - w;
        if (l.iconResource != mbicon::None) l.iconLeft += r - w;
        w = r;
    }
    // Cmd(0) at the right.
    for (int i = n - 1; i >= 0; --i) l.buttonLeft[i] = (w - r) / 2 + 240 + (n - 1 - i) * 1275.0;
    l.defaultButton = messageBoxDefaultButton(style);
    // The Qt dialog's outer size less a fixed dialog frame and caption.
    l.clientWidth = w + 480 - 90;
    // Comes to the label height plus 990, which leaves 165 below the buttons.
    l.clientHeight = l.labelHeight + 720 + 240 + 345 + 60 - 375;
    return l;
}

const wchar_t* messageButtonCaption(int code) {
    switch (code) {
    case mb::IdOk:
        return L"אישור";
    case mb::IdCancel:
        return L"ביטול";
    case mb::IdAbort:
        return L"סיים";
    case mb::IdRetry:
        return L"חזור";
    case mb::IdIgnore:
        return L"דלג";
    case mb::IdYes:
        return L"כן";
    case mb::IdNo:
        return L"לא";
    default:
        return L"";
    }
}

// The handle is shared by all callers and kept for the life of the process, so no caller may
// delete it. A later change of the system font is not picked up.
HFONT messageDialogFont() {
    static HFONT font = [] {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            return CreateFontIndirectW(&metrics.lfMessageFont);
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }();
    return font;
}

HWND createMessageDialog(HWND owner, const std::wstring& prompt, int style, const std::wstring& title,
                         const ExtraChoice* extra) {
    // A local is enough: WM_INITDIALOG is handled before the create call returns.
    const Params params{prompt, style, title, extra};
    const DialogTemplate t = emptyDialogTemplate(kStyle, kExStyle);
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &t.head, owner, messageProc,
                                      reinterpret_cast<LPARAM>(&params));
}

int showMessageDialog(HWND owner, const std::wstring& prompt, int style, const std::wstring& title,
                      const ExtraChoice* extra) {
    const Params params{prompt, style, title, extra};
    const DialogTemplate t = emptyDialogTemplate(kStyle, kExStyle);
    const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &t.head, owner, messageProc,
                                                   reinterpret_cast<LPARAM>(&params));
    // DialogBoxIndirectParamW returns 0 or -1 when the dialog could not be shown; the caller then
    // gets the escape code, or the style's default result, instead of an error.
    if (result > 0) return static_cast<int>(result);
    return extra && extra->escapeCode ? extra->escapeCode : messageBoxDefaultResult(style);
}

}  // namespace nelvo::win
