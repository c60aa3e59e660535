#include "diskupdater_win/frm_nelvo.h"

#include <commdlg.h>

#include <cmath>
#include <filesystem>

#include "diskupdater_win/dialog_template.h"
#include "diskupdater_win/wide_text.h"
#include "engine/restore.h"
#include "frontend/failure_report.h"
#include "frontend/program_end.h"
#include "platform/paths.h"

namespace nelvo::win {

namespace {

constexpr UINT kWorkEnded = WM_APP + 10;
constexpr UINT_PTR kStartedTimer = 1;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_LAYOUTRTL | WS_EX_APPWINDOW;

const wchar_t* const kLabelText = L"אם תוכנה נמצאת בתיקיה אחרת , ציין את המסלול";

// A right-to-left mark closes a sentence, so that its closing dots stay at its end (the left)
// however the control orders a paragraph.
std::wstring sentence(const std::wstring& text) { return text + L"\u200F"; }
const wchar_t* const kWaitingText = L"ממתין לסיום ";
const wchar_t* const kUpdatingText = L"מעדכן, נא להמתין...";

int systemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

int twips(double value) { return static_cast<int>(std::lround(value * systemDpi() / 1440.0)); }

// Arial bold of `hundredths` of a point; Windows links Hebrew letters in where a font lacks them.
HFONT arialBold(int hundredths) {
    return CreateFontW(-MulDiv(hundredths, systemDpi(), 7200), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
}

// The native folder that Windows text names, or empty when there is none.
std::wstring nativeFolderOf(const std::string& windowsText) {
    try {
        const std::filesystem::path folder = platform::toNative(windowsText);
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) return folder.wstring();
    } catch (const std::exception&) {
        // Text that names no place: the dialog opens where Windows chooses.
    }
    return {};
}

}  // namespace

const wchar_t* const FrmNelvo::kCaption = L"עדכון";
const wchar_t* const FrmNelvo::kRestoringText = L"משחזר את הגרסה הקודמת, נא להמתין...";

FrmNelvo::FrmNelvo(const UpdaterSettings& settings, UpdateLog* log)
    : logging_(log ? std::make_unique<LoggingDialogs>(winDialogs_, *log) : nullptr),
      ui_(logging_ ? static_cast<UserDialogs*>(logging_.get()) : &winDialogs_),
      update_(*ui_, settings.engineSettings()) {}

FrmNelvo::~FrmNelvo() {
    if (worker_.joinable()) worker_.join();
    for (HFONT f : {windowFont_, labelFont_, textFont_, restoreFont_})
        if (f) DeleteObject(f);
}

int FrmNelvo::run() {
    const DialogTemplate t = emptyDialogTemplate(kStyle, kExStyle);
    hwnd_ =
        CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &t.head, nullptr, proc, reinterpret_cast<LPARAM>(this));
    if (!hwnd_) return kExitFailure;
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(hwnd_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return kExitOk;
}

INT_PTR CALLBACK FrmNelvo::proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<FrmNelvo*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd_ = hwnd;
        self->winDialogs_.setOwner(hwnd);
        self->layOut();
        return FALSE;  // the focus is set
    }
    auto* self = reinterpret_cast<FrmNelvo*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->handle(msg, wParam, lParam) : FALSE;
}

void FrmNelvo::layOut() {
    SetWindowTextW(hwnd_, kCaption);
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (icon) {
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    windowFont_ = arialBold(975);
    labelFont_ = arialBold(1125);
    textFont_ = arialBold(900);
    restoreFont_ = arialBold(800);

    const int clientWidth = twips(6795);
    RECT frame{0, 0, clientWidth, twips(2340)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

    // Measures from the left as the Qt window has them; the client area is mirrored, so each x
    // is counted from the right edge. The frame's controls are the window's own children (a
    // group box passes no notifications on), placed at the frame's offset.
    const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id, double left,
                          double top, double w, double h, HFONT font) {
        const int pw = twips(left + w) - twips(left);
        HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, clientWidth - twips(left) - pw,
                                 twips(top), pw, twips(top + h) - twips(top), hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    };
    const double fx = 120, fy = 120;
    make(L"BUTTON", L"", BS_GROUPBOX, 0, Frame1, fx, fy, 6375, 1575, windowFont_);
    make(L"STATIC", kLabelText, SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, WS_EX_RTLREADING, Label1, fx + 240, fy + 240,
         5295, 375, labelFont_);
    HWND text1 = make(L"EDIT", wide(update_.stagingFolder).c_str(), ES_RIGHT | ES_AUTOHSCROLL | WS_TABSTOP,
                      WS_EX_CLIENTEDGE, Text1, fx + 120, fy + 840, 5295, 375, textFont_);
    // A path reads left to right: the box is not mirrored, only aligned to the right.
    SetWindowLongPtrW(text1, GWL_EXSTYLE,
                      GetWindowLongPtrW(text1, GWL_EXSTYLE) & ~(WS_EX_LAYOUTRTL | WS_EX_RTLREADING));
    SetWindowTextW(text1, wide(update_.stagingFolder).c_str());
    make(L"BUTTON", L"...", BS_PUSHBUTTON | WS_TABSTOP, 0, ComOut, fx + 5520, fy + 840, 735, 375, windowFont_);
    make(L"BUTTON", L"אישור", BS_PUSHBUTTON | WS_TABSTOP, 0, CmdGo, 3600, 1800, 1140, 375, windowFont_);
    make(L"BUTTON", L"סגור", BS_PUSHBUTTON | WS_TABSTOP, 0, ComExit, 1560, 1800, 1140, 375, windowFont_);
    make(L"BUTTON", L"שחזר גרסה קודמת", BS_PUSHBUTTON | WS_TABSTOP, 0, CmdRestore, 4860, 1800, 1815, 375, restoreFont_);
    SetFocus(GetDlgItem(hwnd_, Text1));
}

INT_PTR FrmNelvo::handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (winDialogs_.handleMessage(msg, wParam, lParam)) return TRUE;
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED) return FALSE;
        switch (LOWORD(wParam)) {
        case CmdGo:
            CmdGo_Click();
            return TRUE;
        case ComOut:
            ComOut_Click();
            return TRUE;
        case ComExit:
            ComExit_Click();
            return TRUE;
        case CmdRestore:
            CmdRestore_Click();
            return TRUE;
        default:
            return TRUE;  // IDOK from Enter in the text box, IDCANCEL from Escape: nothing
        }
    case WM_CTLCOLORSTATIC:
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == Label1) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        return FALSE;
    case WM_SETCURSOR:
        if (state_ == State::Idle) return FALSE;
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_TIMER:
        if (wParam == kStartedTimer) checkStarted();
        return TRUE;
    case kWorkEnded:
        workEnded();
        return TRUE;
    case WM_CLOSE:
        // Closing while a program is awaited is harmless; in the middle of a database upgrade
        // it is not.
        if (state_ != State::Updating) DestroyWindow(hwnd_);
        return TRUE;
    case WM_DESTROY:
        KillTimer(hwnd_, kStartedTimer);
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

void FrmNelvo::guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const Failure& f) {
        // Nothing of the update has been applied yet; the program ends as with any failure
        // that nothing handles.
        reportFailureAndEnd(*ui_, f);
    }
}

void FrmNelvo::setText1(const std::string& text) { SetDlgItemTextW(hwnd_, Text1, wide(text).c_str()); }

void FrmNelvo::CmdGo_Click() {
    if (state_ != State::Idle) return;
    guarded([this] {
        update_.fixSettingsFile();
        auto process = update_.startPackage();
        setText1(update_.packageFolder);
        startedName_ = wide(kPackageName);
        awaitProgram(std::move(process));
    });
}

void FrmNelvo::ComOut_Click() {
    if (state_ != State::Idle) return;
    guarded([this] {
        update_.fixSettingsFile();
        wchar_t file[32768] = L"";
        // The dialog opens on the folder that the window shows, where the update lies.
        const std::wstring initial = nativeFolderOf(utf8(windowText(GetDlgItem(hwnd_, Text1))));
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hwnd_;
        ofn.lpstrFilter = L"All Files (*.*)\0*.*\0";
        ofn.nFilterIndex = 1;  // the one filter; the Qt window's index past the last selects it too
        ofn.lpstrFile = file;
        ofn.nMaxFile = static_cast<DWORD>(std::size(file));
        ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        if (!GetOpenFileNameW(&ofn) || !file[0]) return;
        const std::string chosen = platform::windowsTextOf(utf8(file));
        auto process = update_.startChosen(chosen);
        setText1(update_.packageFolder);
        const size_t slash = chosen.rfind('\\');
        startedName_ = wide(slash == std::string::npos ? chosen : chosen.substr(slash + 1));
        awaitProgram(std::move(process));
    });
}

void FrmNelvo::ComExit_Click() { SendMessageW(hwnd_, WM_CLOSE, 0, 0); }

void FrmNelvo::CmdRestore_Click() {
    if (state_ != State::Idle) return;
    setState(State::Updating);
    SetDlgItemTextW(hwnd_, Label1, sentence(kRestoringText).c_str());
    runOnWorker([this] {
        Restore restore(*ui_, update_.engine.settings());
        RestoreOptions options;
        options.ask = true;
        restore.Run(kInstallFolder, options);
    });
}

void FrmNelvo::awaitProgram(std::unique_ptr<platform::StartedProcess> process) {
    // The started program may still be writing the update's files: its folder is read only
    // once it has ended. The window stays responsive meanwhile.
    started_ = std::move(process);
    setState(State::Waiting, startedName_);
    SetTimer(hwnd_, kStartedTimer, 100, nullptr);
    checkStarted();
}

void FrmNelvo::checkStarted() {
    if (!started_ || started_->running()) return;
    KillTimer(hwnd_, kStartedTimer);
    const int status = started_->wait();  // already ended: gives its status at once
    started_.reset();
    ui_->Note("the started program ended with status " + std::to_string(status));
    guarded([this] { afterLaunch(); });
}

void FrmNelvo::afterLaunch() {
    if (!update_.productFound()) {
        update_.engine.releaseInstallation();
        setState(State::Idle);
        noteFailureReported();
        ui_->SystemMessage(kProductMissing, mb::OkOnly);
        return;
    }
    setState(State::Updating);
    const std::string text1 = utf8(windowText(GetDlgItem(hwnd_, Text1)));
    runOnWorker([this, text1] { update_.runUpdate(text1); });
}

void FrmNelvo::runOnWorker(std::function<void()> work) {
    if (worker_.joinable()) worker_.join();  // an earlier run's thread, ended already
    worker_ = std::thread([this, work = std::move(work)] {
        try {
            runReportingFailures(*ui_, work);
        } catch (...) {
            workerError_ = std::current_exception();
        }
        PostMessageW(hwnd_, kWorkEnded, 0, 0);
    });
}

void FrmNelvo::workEnded() {
    if (worker_.joinable()) worker_.join();
    if (workerError_) std::rethrow_exception(workerError_);
    setState(State::Idle);
}

void FrmNelvo::setState(State state, const std::wstring& waitingFor) {
    state_ = state;
    const bool idle = state == State::Idle;
    EnableWindow(GetDlgItem(hwnd_, CmdGo), idle);
    EnableWindow(GetDlgItem(hwnd_, ComOut), idle);
    EnableWindow(GetDlgItem(hwnd_, CmdRestore), idle);
    EnableWindow(GetDlgItem(hwnd_, ComExit), state != State::Updating);
    // The close box follows the close button.
    EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE,
                   MF_BYCOMMAND | (state != State::Updating ? MF_ENABLED : MF_GRAYED));
    // What is typed while an action runs would never be used.
    SendDlgItemMessageW(hwnd_, Text1, EM_SETREADONLY, !idle, 0);
    switch (state) {
    case State::Idle:
        SetDlgItemTextW(hwnd_, Label1, kLabelText);
        break;
    case State::Waiting:
        SetDlgItemTextW(hwnd_, Label1, sentence(kWaitingText + waitingFor + L"...").c_str());
        break;
    case State::Updating:
        SetDlgItemTextW(hwnd_, Label1, sentence(kUpdatingText).c_str());
        break;
    }
    // Keyboard focus must not stay on a button that has just been disabled.
    HWND focus = GetFocus();
    if (!focus || !IsWindowEnabled(focus)) SetFocus(GetDlgItem(hwnd_, idle ? CmdGo : Text1));
}

}  // namespace nelvo::win
