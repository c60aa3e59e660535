/*
 * Puts the dialogs and a modeless progress window on the owner window's thread, whichever thread
 * asks. Dialog work is sent with a pointer to a function, so the caller blocks until its answer is
 * there. Progress goes through a single slot under a mutex and a posted message, so the caller
 * carries on and a newer step replaces one not yet drawn. Without an owner, both run on the
 * calling thread.
 */
#include "diskupdater_win/win_dialogs.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

#include "diskupdater_win/display_text.h"
#include "diskupdater_win/message_dialog.h"
#include "diskupdater_win/report_window.h"
#include "diskupdater_win/wide_text.h"
#include "frontend/date_text.h"
#include "frontend/program_end.h"

namespace nelvo::win {

namespace {

const wchar_t* const kProgressClass = L"NelvoProgress";

// Only the weight differs from the message font. The font is made once and kept, because a control
// uses the handle it is given without owning it.
HFONT boldDialogFont() {
    static HFONT font = [] {
        LOGFONTW lf{};
        GetObjectW(messageDialogFont(), sizeof lf, &lf);
        lf.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&lf);
    }();
    return font;
}

// Converts a length meant for 96 dpi to the screen's: at 144 dpi, 440 becomes 440 * 144 / 96 =
// 660.
int scaled(int pixelsAt96) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(pixelsAt96, dpi > 0 ? dpi : 96, 96);
}

// Builds the window hidden; drawStep shows it. The static initialiser registers the class once,
// since registering the same name again would fail.
HWND makeProgressWindow(HWND owner) {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kProgressClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    const DWORD style = WS_POPUP | WS_CAPTION;
    const DWORD exStyle = WS_EX_LAYOUTRTL | WS_EX_DLGMODALFRAME;
    const int margin = scaled(11), width = scaled(440), line = scaled(20);
    const int inner = width - 2 * margin;
    // The six lines are the ids from kProgressHeading to kProgressRowsText, stacked in enum order
    // by the loop below. A label added to that range needs a taller frame.
    RECT frame{0, 0, width, 2 * margin + 6 * line + scaled(18)};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    HWND w = CreateWindowExW(exStyle, kProgressClass, L"Nelvo", style, CW_USEDEFAULT, CW_USEDEFAULT,
                             frame.right - frame.left, frame.bottom - frame.top, owner, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    int y = margin;
    for (int id = kProgressHeading; id <= kProgressRowsText; ++id) {
        // The path reads left to right; the rest are Hebrew sentences.
        const DWORD ex = id == kProgressPath ? 0 : WS_EX_RTLREADING;
        const DWORD align = SS_LEFT | SS_NOPREFIX | (id == kProgressPath ? SS_PATHELLIPSIS : 0);
        // A right-to-left mark closes the heading, so that its dots stay at its end (the left).
        HWND label =
            CreateWindowExW(ex, L"STATIC", id == kProgressHeading ? L"מעדכן את מסדי הנתונים, נא להמתין...\u200F" : L"",
                            WS_CHILD | WS_VISIBLE | align, margin, y, inner, line, w,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        SendMessageW(label, WM_SETFONT,
                     reinterpret_cast<WPARAM>(id == kProgressHeading ? boldDialogFont() : messageDialogFont()), FALSE);
        y += line;
    }
    CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, margin, y, inner, scaled(18), w,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressRows)), nullptr, nullptr);
    // Beside the update window, centred on it.
    RECT o{}, p{};
    GetWindowRect(owner, &o);
    GetWindowRect(w, &p);
    // An owner spanning 100 to 900 and a window 440 wide give a left edge of (100 + 900 - 440) / 2
    // = 280.
    SetWindowPos(w, nullptr, (o.left + o.right - (p.right - p.left)) / 2, o.bottom + scaled(8), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return w;
}

void setText(HWND w, int id, const std::wstring& text) { SetWindowTextW(GetDlgItem(w, id), text.c_str()); }

std::wstring number(std::int64_t n) { return std::to_wstring(n); }

void drawStep(HWND w, const ProgressStep& s) {
    setText(w, kProgressDatabase,
            s.databaseCount > 0 ? L"מסד נתונים " + number(s.databaseIndex) + L" מתוך " + number(s.databaseCount)
                                : std::wstring(L"מסד נתונים"));
    setText(w, kProgressPath, wide(s.database));
    // A step with neither a company count nor a name hides this line; a name without a count is
    // shown without numbers.
    const bool company = s.companyCount > 0 || !s.company.empty();
    ShowWindow(GetDlgItem(w, kProgressCompany), company ? SW_SHOWNA : SW_HIDE);
    setText(w, kProgressCompany,
            s.companyCount > 0
                ? L"חברה " + number(s.companyIndex) + L" מתוך " + number(s.companyCount) + L": " + wide(s.company)
                : L"חברה: " + wide(s.company));
    setText(w, kProgressTable, s.table.empty() ? std::wstring() : L"טבלה: " + wide(s.table));
    const std::int64_t total = std::max<std::int64_t>(s.rowsTotal, 0);
    const std::int64_t done = std::clamp<std::int64_t>(s.rowsDone, 0, total > 0 ? total : s.rowsDone);
    HWND bar = GetDlgItem(w, kProgressRows);
    const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
    if (total <= 0) {
        // Unknown: a busy bar.
        if (!(style & PBS_MARQUEE)) SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
    } else {
        // Coming back from the busy bar, the animation is stopped before its style is removed;
        // only then are range and position set.
        if (style & PBS_MARQUEE) {
            SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
            SetWindowLongPtrW(bar, GWL_STYLE, style & ~PBS_MARQUEE);
        }
        // The bar takes int values, so a total above INT_MAX is drawn in thousandths:
        // 1,000,000,000 of 4,000,000,000 rows is position 250 of 1000. The text below keeps the
        // real counts.
        const int range = total <= INT_MAX ? static_cast<int>(total) : 1000;
        const int pos = total <= INT_MAX ? static_cast<int>(done) : static_cast<int>(done * 1000 / total);
        SendMessageW(bar, PBM_SETRANGE32, 0, range);
        SendMessageW(bar, PBM_SETPOS, pos, 0);
    }
    setText(w, kProgressRowsText,
            total > 0 ? L"שורות: " + number(done) + L" מתוך " + number(total) : L"שורות: " + number(done));
    // Shown only once the labels are filled, and without taking the focus from the active window.
    if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOWNA);
}

}  // namespace

// DestroyWindow works only on the thread that created the window, so this object must be destroyed
// on the thread that drew the progress.
WinUserDialogs::~WinUserDialogs() {
    if (progress_) DestroyWindow(progress_);
}

// Call this before other threads use the object: the mutex does not cover these two fields, which
// decide where the work runs.
void WinUserDialogs::setOwner(HWND owner) {
    owner_ = owner;
    ownerThread_ = GetWindowThreadProcessId(owner, nullptr);
}

// The address of `work` is enough, because SendMessageW returns only after the window has
// processed the message. For the same reason callers may capture locals by reference and read
// their answer afterwards.
void WinUserDialogs::onWindowThread(const std::function<void()>& work) {
    if (!owner_ || GetCurrentThreadId() == ownerThread_) {
        work();
        return;
    }
    // A sent message runs on the window's thread, also inside a modal loop there, while this
    // thread waits.
    SendMessageW(owner_, kRunHere, 0, reinterpret_cast<LPARAM>(&work));
}

int WinUserDialogs::SystemMessage(const std::string& text, int style) {
    int answer = 0;
    onWindowThread([&] {
        noteMessageShown(style);
        answer = MessageBoxW(owner_, displayText(wide(text)).c_str(), L"Nelvo",
                             static_cast<UINT>(style) | MB_RTLREADING | MB_RIGHT | MB_SETFOREGROUND);
    });
    return answer;
}

int WinUserDialogs::AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) {
    if (!whatWillChange) return SystemMessage(prompt, mb::OkCancel);
    // An answer that no button gives: the report was asked for.
    constexpr int kReportAsked = 100;
    const ExtraChoice report{kWhatWillChangeCaption, kReportAsked, mb::IdCancel};
    int answer = 0;
    onWindowThread([&] {
        noteMessageShown(mb::OkCancel);
        // Asking for the report is not an answer, so the question comes back until another choice
        // is made.
        for (;;) {
            answer = showMessageDialog(owner_, wide(prompt), mb::OkCancel, L"Nelvo", &report);
            if (answer != kReportAsked) break;
            showReportWindow(owner_, whatWillChange);
        }
        waitForUnfinishedReports();
    });
    return answer;
}

int WinUserDialogs::ShowMessageBox(const std::string& prompt, int style, const std::string& title) {
    int answer = 0;
    onWindowThread([&] {
        noteMessageShown(style);
        answer = showMessageDialog(owner_, wide(prompt), style, wide(title));
    });
    return answer;
}

void WinUserDialogs::EndProgram() { endProgram(exitStatus()); }

std::string WinUserDialogs::DateText(FileTime t) { return fileDateText(t); }

void WinUserDialogs::Progress(const ProgressStep& step) {
    bool post;
    {
        std::lock_guard lock(progressMutex_);
        // An occupied slot means a message is already on its way, so three quick steps cost one
        // post and only the third is drawn.
        post = !pendingStep_.has_value();
        pendingStep_ = step;
    }
    if (!owner_ || GetCurrentThreadId() == ownerThread_)
        showProgressHere();
    else if (post)
        PostMessageW(owner_, kShowProgress, 0, 0);
}

void WinUserDialogs::showProgressHere() {
    std::optional<ProgressStep> step;
    {
        std::lock_guard lock(progressMutex_);
        // Emptying the slot makes the next Progress call post again. Drawing happens after the
        // lock is released, so a worker reporting a step never waits for it.
        step.swap(pendingStep_);
    }
    if (!step) return;
    // The window is hidden, not destroyed, so a later step can reuse it.
    if (step->finished) {
        if (progress_) ShowWindow(progress_, SW_HIDE);
        return;
    }
    if (!progress_) progress_ = makeProgressWindow(owner_);
    drawStep(progress_, *step);
}

// The return value tells the window procedure whether the message was one of these two.
bool WinUserDialogs::handleMessage(UINT msg, WPARAM, LPARAM lParam) {
    if (msg == kRunHere) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return true;
    }
    if (msg == kShowProgress) {
        showProgressHere();
        return true;
    }
    return false;
}

}  // namespace nelvo::win
