#include "diskupdater_win/report_window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "diskupdater_win/dialog_template.h"
#include "diskupdater_win/display_text.h"
#include "diskupdater_win/message_dialog.h"
#include "diskupdater_win/wide_text.h"
#include "engine/preview.h"

namespace nelvo::win {

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_LAYOUTRTL | WS_EX_DLGMODALFRAME;

// Reports whose thread has not ended yet; their window may have closed before.
std::atomic<int> unfinished{0};

// Shared with the thread that makes the report: the window may close before it is done.
struct Work {
    std::mutex mutex;
    std::optional<std::string> report;
};

struct Params {
    std::function<std::string()> makeReport;
    bool modal = false;
};

struct State {
    std::shared_ptr<Work> work = std::make_shared<Work>();
    std::string report;
    bool ready = false;
    bool modal = false;
};

State* stateOf(HWND dlg) { return reinterpret_cast<State*>(GetWindowLongPtrW(dlg, DWLP_USER)); }

int scaled(int pixelsAt96) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(pixelsAt96, dpi > 0 ? dpi : 96, 96);
}

// The marks that order a line on screen mean nothing elsewhere: what is copied goes without.
std::wstring withoutMarks(std::wstring text) {
    std::erase_if(text, [](wchar_t c) { return (c >= 0x202A && c <= 0x202E) || c == 0x200F || c == 0x200E; });
    return text;
}

std::wstring windowsLineEnds(const std::string& report) {
    std::wstring out;
    for (wchar_t c : wide(report)) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

void putOnClipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return;
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(memory)) {
            std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(p));
            GlobalUnlock(memory);
            if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

// Ctrl+C in the text box copies the selection as the report has it.
LRESULT CALLBACK textProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (msg == WM_COPY) {
        DWORD from = 0, to = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        if (to > from) {
            const std::wstring all = windowText(edit);
            putOnClipboard(edit, withoutMarks(all.substr(from, to - from)));
        }
        return 0;
    }
    return DefSubclassProc(edit, msg, wParam, lParam);
}

HWND make(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
    HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dlg,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(messageDialogFont()), FALSE);
    return c;
}

// The text box fills the window above a row of buttons at its left end (the end of a
// right-to-left row). The client area is mirrored: each x is counted from the right edge.
void layOut(HWND dlg) {
    RECT client{};
    GetClientRect(dlg, &client);
    const int margin = scaled(11), gap = scaled(6), bw = scaled(90), bh = scaled(25);
    const int width = client.right, height = client.bottom;
    const int row = height - margin - bh;
    SetWindowPos(GetDlgItem(dlg, kReportText), nullptr, margin, margin, std::max(width - 2 * margin, 0),
                 std::max(row - 2 * margin, 0), SWP_NOZORDER | SWP_NOACTIVATE);
    int x = width - margin - bw;
    for (int id : {kReportClose, kReportSave, kReportCopy}) {
        SetWindowPos(GetDlgItem(dlg, id), nullptr, x, row, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
        x -= bw + gap;
    }
}

void create(HWND dlg, Params& p) {
    auto* state = new State;
    state->modal = p.modal;
    SetWindowLongPtrW(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
    SetWindowTextW(dlg, kReportCaption);

    // Every line right to left and at the right; the English and the paths within kept in order.
    HWND text = make(dlg, L"EDIT", kReportWaiting,
                     ES_MULTILINE | ES_READONLY | ES_RIGHT | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
                     WS_EX_CLIENTEDGE | WS_EX_RTLREADING, kReportText);
    // A mirrored box would put its right alignment at the left and mirror the letters' runs:
    // it is not mirrored, only right-aligned, reading right to left, its scroll bar at the left.
    SetWindowLongPtrW(text, GWL_EXSTYLE,
                      (GetWindowLongPtrW(text, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL) | WS_EX_RTLREADING |
                          WS_EX_LEFTSCROLLBAR);
    SendMessageW(text, EM_SETLIMITTEXT, 0, 0);  // a report of many companies is long
    SetWindowSubclass(text, textProc, 0, 0);
    make(dlg, L"BUTTON", L"העתק", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, kReportCopy);
    make(dlg, L"BUTTON", L"שמור...", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, kReportSave);
    make(dlg, L"BUTTON", L"סגור", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, kReportClose);
    SendMessageW(dlg, DM_SETDEFID, kReportClose, 0);

    RECT frame{0, 0, scaled(720), scaled(480)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(dlg, nullptr, work.left + std::max(0L, (work.right - work.left - width) / 2),
                 work.top + std::max(0L, (work.bottom - work.top - height) / 2), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    layOut(dlg);
    SetFocus(GetDlgItem(dlg, kReportClose));

    ++unfinished;
    std::thread([work = state->work, makeReport = std::move(p.makeReport)] {
        std::string report = reportOrFailure(makeReport);
        {
            std::lock_guard lock(work->mutex);
            work->report = std::move(report);
        }
        --unfinished;
    }).detach();
    SetTimer(dlg, kPollTimer, 100, nullptr);
}

void poll(HWND dlg, State& state) {
    std::optional<std::string> report;
    {
        std::lock_guard lock(state.work->mutex);
        report = state.work->report;
    }
    if (!report) return;
    KillTimer(dlg, kPollTimer);
    state.report = std::move(*report);
    state.ready = true;
    SetDlgItemTextW(dlg, kReportText, shownReport(state.report).c_str());
    EnableWindow(GetDlgItem(dlg, kReportCopy), TRUE);
    EnableWindow(GetDlgItem(dlg, kReportSave), TRUE);
}

void save(HWND dlg, const State& state) {
    wchar_t file[32768] = L"מה ישתנה.txt";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dlg;
    ofn.lpstrFilter = L"קובץ טקסט (*.txt)\0*.txt\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(std::size(file));
    ofn.lpstrTitle = L"שמירת הדוח";
    ofn.lpstrDefExt = L"txt";
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&ofn) || !file[0]) return;
    if (!saveReport(file, state.report))
        MessageBoxW(dlg, displayText(std::wstring(L"לא ניתן היה לשמור את הדוח בקובץ ") + file).c_str(), L"Nelvo",
                    MB_OK | MB_ICONWARNING | MB_RTLREADING | MB_RIGHT);
}

void closeWindow(HWND dlg, const State& state) {
    if (state.modal)
        EndDialog(dlg, IDCANCEL);
    else
        DestroyWindow(dlg);
}

INT_PTR CALLBACK reportProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        create(dlg, *reinterpret_cast<Params*>(lParam));
        return FALSE;  // the focus is set
    }
    State* state = stateOf(dlg);
    if (!state) return FALSE;
    switch (msg) {
    case WM_TIMER:
        if (wParam == kPollTimer) poll(dlg, *state);
        return TRUE;
    case WM_SIZE:
        layOut(dlg);
        return TRUE;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {scaled(400), scaled(240)};
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
        // A read-only box reads as a page, not as a disabled one.
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == kReportText) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        }
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kReportCopy:
            if (state->ready) putOnClipboard(dlg, windowsLineEnds(state->report));
            return TRUE;
        case kReportSave:
            if (state->ready) save(dlg, *state);
            return TRUE;
        case kReportClose:
        case IDCANCEL:
        case IDOK:
            closeWindow(dlg, *state);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        closeWindow(dlg, *state);
        return TRUE;
    case WM_DESTROY:
        KillTimer(dlg, kPollTimer);
        SetWindowLongPtrW(dlg, DWLP_USER, 0);
        delete state;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

HWND createReportWindow(HWND owner, std::function<std::string()> makeReport) {
    Params params{std::move(makeReport), false};
    const DialogTemplate t = emptyDialogTemplate(kStyle, kExStyle);
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &t.head, owner, reportProc,
                                      reinterpret_cast<LPARAM>(&params));
}

void showReportWindow(HWND owner, std::function<std::string()> makeReport) {
    Params params{std::move(makeReport), true};
    const DialogTemplate t = emptyDialogTemplate(kStyle, kExStyle);
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &t.head, owner, reportProc, reinterpret_cast<LPARAM>(&params));
}

std::string reportOf(HWND window) {
    const State* state = stateOf(window);
    return state && state->ready ? state->report : std::string();
}

bool saveReport(const std::wstring& path, const std::string& report) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // The byte order mark makes Windows' Notepad read the Hebrew as UTF-8.
    std::string bytes = "\xEF\xBB\xBF";
    for (char c : report) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
}

std::wstring shownReport(const std::string& report) {
    std::wstring out;
    size_t start = 0;
    for (;;) {
        const size_t end = report.find('\n', start);
        const std::wstring line =
            wide(report.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // The edit box of Wine orders a line left to right whatever its style says, and draws the
        // marks of display_text.h inside a line as gaps that swallow spaces: only the whole line is
        // embedded right to left, and the left-to-right parts within are ordered by the letters.
        const bool hebrew = std::any_of(line.begin(), line.end(), [](wchar_t c) { return c >= 0x0590 && c <= 0x05FF; });
        out += hebrew ? L"\u202B" + line + L"\u202C" : line;
        if (end == std::string::npos) break;
        out += L"\r\n";
        start = end + 1;
    }
    return out;
}

void waitForUnfinishedReports() {
    if (unfinished == 0) return;
    HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    while (unfinished > 0) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_PAINT | QS_TIMER | QS_POSTMESSAGE | QS_SENDMESSAGE);
        // Painting, timers and the program's own messages; what the user does meanwhile waits.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    SetCursor(before);
}

}  // namespace nelvo::win
