// The Win32 message dialog: for each style, the controls it creates, their order, their places
// right to left, the default button and the answers of the keyboard. Checked by controls, not
// pixels: Wine draws its own theme and fonts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diskupdater_win/display_text.h"
#include "diskupdater_win/message_dialog.h"
#include "diskupdater_win/wide_text.h"

namespace {

using namespace nelvo::win;

struct Control {
    std::wstring cls;
    std::wstring text;
    int id = 0;
    RECT screen{};
    LONG_PTR style = 0;
};

std::wstring classOf(HWND w) {
    wchar_t name[64] = L"";
    GetClassNameW(w, name, 64);
    return name;
}

std::vector<Control> controlsOf(HWND dlg) {
    std::vector<Control> out;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        Control k;
        k.cls = classOf(c);
        k.text = windowText(c);
        k.id = GetDlgCtrlID(c);
        GetWindowRect(c, &k.screen);
        k.style = GetWindowLongPtrW(c, GWL_STYLE);
        out.push_back(k);
    }
    return out;
}

struct StyleCase {
    int style;
    std::vector<std::wstring> captions;  // Cmd(0), Cmd(1), … : from the right
    int defaultIndex;
    bool icon;
};

void PrintTo(const StyleCase& c, std::ostream* os) { *os << "style " << c.style; }

class MessageDialogStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(MessageDialogStyles, ControlsInOrderAndPlacedFromTheRight) {
    const StyleCase& c = GetParam();
    const std::wstring prompt = L"הקובץ לא נמצא\r\nשורה שנייה ארוכה יותר מהראשונה";
    HWND dlg = createMessageDialog(nullptr, prompt, c.style, L"כותרת");
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(windowText(dlg), L"כותרת");
    EXPECT_TRUE(GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);

    const std::vector<Control> controls = controlsOf(dlg);
    // The prompt, the icon when the style has one, then the buttons Cmd(0), Cmd(1), … in tab order.
    size_t k = 0;
    ASSERT_GT(controls.size(), k);
    const Control text = controls[k++];
    EXPECT_EQ(text.id, kMessageTextId);
    EXPECT_EQ(text.text, prompt);
    std::optional<Control> icon;
    if (c.icon) {
        ASSERT_GT(controls.size(), k);
        icon = controls[k++];
        EXPECT_EQ(icon->id, kMessageIconId);
        EXPECT_TRUE((icon->style & SS_TYPEMASK) == SS_ICON);
        // The icon stands at the right of the text, level with its top.
        EXPECT_GE(icon->screen.left, text.screen.right);
        EXPECT_LE(icon->screen.top, text.screen.top);
    }
    ASSERT_EQ(controls.size() - k, c.captions.size());
    for (size_t j = 0; j < c.captions.size(); ++j) {
        const Control& b = controls[k + j];
        SCOPED_TRACE(j);
        EXPECT_EQ(b.cls, L"Button");
        EXPECT_EQ(b.id, kMessageButtonId + static_cast<int>(j));
        EXPECT_EQ(b.text, c.captions[j]);
        EXPECT_EQ((b.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON, static_cast<int>(j) == c.defaultIndex);
        // Below the text, all on one row, each next button to the left of the one before.
        EXPECT_GE(b.screen.top, text.screen.bottom);
        EXPECT_EQ(b.screen.top, controls[k].screen.top);
        if (j > 0) {
            EXPECT_LT(b.screen.right, controls[k + j - 1].screen.left);
        }
    }
    // The text stays inside the window, its right edge at the same margin as the buttons' row
    // is centred.
    RECT client{};
    GetClientRect(dlg, &client);
    MapWindowPoints(dlg, nullptr, reinterpret_cast<POINT*>(&client), 2);
    // A mirrored window maps its client corners swapped.
    const LONG left = std::min(client.left, client.right), right = std::max(client.left, client.right);
    EXPECT_GE(text.screen.left, left);
    EXPECT_LE((icon ? icon->screen.right : text.screen.right), right);
    const Control& first = controls[k];
    const Control& last = controls.back();
    // The row is centred in the Qt dialog's outer width, of which the frame takes 90 twips:
    // 90 twips more room at its left than at its right.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    EXPECT_NEAR((last.screen.left - left) - (right - first.screen.right), 90.0 * dpi / 1440.0, 1.01)
        << "the buttons' row is not placed as in the Qt dialog";
    const LRESULT defId = SendMessageW(dlg, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(defId), DC_HASDEFID);
    EXPECT_EQ(LOWORD(defId), kMessageButtonId + c.defaultIndex);
    DestroyWindow(dlg);
}

INSTANTIATE_TEST_SUITE_P(Styles, MessageDialogStyles,
                         ::testing::Values(StyleCase{0, {L"אישור"}, 0, false},
                                           StyleCase{1, {L"אישור", L"ביטול"}, 0, false},
                                           StyleCase{1 | 0x100, {L"אישור", L"ביטול"}, 1, false},
                                           StyleCase{2 | 16, {L"סיים", L"חזור", L"דלג"}, 0, true},
                                           StyleCase{2 | 0x200 | 48, {L"סיים", L"חזור", L"דלג"}, 2, true},
                                           StyleCase{3 | 32, {L"כן", L"לא", L"ביטול"}, 0, true},
                                           StyleCase{4 | 0x100 | 64, {L"כן", L"לא"}, 1, true},
                                           StyleCase{5 | 16, {L"חזור", L"ביטול"}, 0, true},
                                           // A default bit past the buttons shown falls back to Cmd(0).
                                           StyleCase{0 | 0x200 | 64, {L"אישור"}, 0, true}));

TEST(MessageDialog, AnEmptyCaptionStaysEmptyAndAShortPromptStillFitsItsButtons) {
    HWND dlg = createMessageDialog(nullptr, L"כן", 3, L"");
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(windowText(dlg), L"");
    const std::vector<Control> controls = controlsOf(dlg);
    ASSERT_EQ(controls.size(), 4u);
    RECT client{};
    GetClientRect(dlg, &client);
    // Three buttons of 1215 twips with 60 between them, and 240 each side.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    EXPECT_NEAR(client.right, std::lround((3 * 1275.0 - 60 + 480 - 90) * dpi / 1440.0), 1);
    // The prompt is pushed to the right edge of the widened window.
    EXPECT_NEAR(controls[1].screen.right, controls[0].screen.right, 1);
    DestroyWindow(dlg);
}

TEST(MessageDialog, LeftToRightPartsOfAHebrewSentenceAreEmbeddedAsDrawn) {
    struct Case {
        std::wstring text, shown;
    };
    const std::vector<Case> cases{
        {L"לא ניתן לפתוח את הקובץ C:\\Program Files\\VORTELAN\\INVOICES.MDB.",
         L"\u202Bלא ניתן לפתוח את הקובץ \u202AC:\\Program Files\\VORTELAN\\INVOICES.MDB\u202C.\u202C"},
        {L"גירסא נוכחית על תאריך 01/03/2023\r\nהאם?",
         L"\u202Bגירסא נוכחית על תאריך \u202A01/03/2023\u202C\u202C\r\nהאם?"},
        // "C:" keeps its colon; a sentence's own closing and opening marks stay outside.
        {L"כונן C: (ראשי)", L"\u202Bכונן \u202AC:\u202C (ראשי)\u202C"},
        {L"הקובץ (Nelvo.lock) תפוס", L"\u202Bהקובץ (\u202ANelvo.lock\u202C) תפוס\u202C"},
        // Without right-to-left letters a line has no order to keep.
        {L"The file C:\\x.MDB cannot be opened.", L"The file C:\\x.MDB cannot be opened."},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(displayText(c.text), c.shown) << utf8(c.text);

    HWND dlg = createMessageDialog(nullptr, cases[0].text, 16, L"");
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(windowText(GetDlgItem(dlg, kMessageTextId)), cases[0].shown);
    DestroyWindow(dlg);
}

// Runs the dialog modally on this thread while another thread answers it as a user would.
int answered(int style, const std::function<void(HWND)>& answer) {
    std::atomic<bool> stop{false};
    std::thread user([&] {
        while (!stop) {
            HWND dlg = FindWindowW(L"#32770", L"שאלה");
            if (dlg && IsWindowVisible(dlg)) {
                answer(dlg);
                return;
            }
            Sleep(20);
        }
    });
    const int result = showMessageDialog(nullptr, L"להמשיך?", style, L"שאלה");
    stop = true;
    user.join();
    return result;
}

TEST(MessageDialog, ButtonsEnterEscapeAndTheCloseBoxAnswer) {
    const int yesNoCancelSecond = 3 | 0x100;  // Yes, No, Cancel; No is the default
    struct Case {
        const char* what;
        std::function<void(HWND)> answer;
        int expected;
    };
    const std::vector<Case> cases{
        {"the Cancel button", [](HWND d) { PostMessageW(GetDlgItem(d, kMessageButtonId + 2), BM_CLICK, 0, 0); },
         IDCANCEL},
        {"the Yes button", [](HWND d) { PostMessageW(GetDlgItem(d, kMessageButtonId), BM_CLICK, 0, 0); }, IDYES},
        {"Enter on the default button",
         [](HWND d) { PostMessageW(GetDlgItem(d, kMessageButtonId + 1), WM_KEYDOWN, VK_RETURN, 0); }, IDNO},
        // Escape and the close box give the default button's code, as in the Qt dialog.
        {"Escape", [](HWND d) { PostMessageW(GetDlgItem(d, kMessageButtonId + 1), WM_KEYDOWN, VK_ESCAPE, 0); }, IDNO},
        {"the close box", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answered(yesNoCancelSecond, c.answer), c.expected);
    }
}

}  // namespace
