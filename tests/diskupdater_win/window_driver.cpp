/*
 * Starts a program in another process, finds its windows by polling, reads and answers its
 * messages, and takes pictures of the screen. Program holds the process handle and id; the search
 * functions use the id to pass over other programs' windows. The answer loops turn each open
 * message into a Shown, ask the caller for a result code, press the matching button and wait for
 * the message to go before looking again. Buttons are pressed by posted messages, so nothing here
 * waits for the program's handler. Time limits count sleep steps, not clock time.
 */
#include "window_driver.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#include "diskupdater_win/frm_nelvo.h"
#include "diskupdater_win/message_dialog.h"
#include "diskupdater_win/report_window.h"
#include "diskupdater_win/wide_text.h"
#include "engine/message_style.h"

namespace nelvo::test {

namespace {

constexpr int kMessageBoxTextId = 0xFFFF;  // the text of MessageBoxW's dialog

// Carries the search through the single LPARAM of EnumWindows. `match` is only borrowed, which is
// enough because EnumWindows returns before findWindow does.
struct Find {
    DWORD pid;
    const std::function<bool(HWND)>* match;
    HWND found;
};

BOOL CALLBACK findOne(HWND w, LPARAM lp) {
    auto* f = reinterpret_cast<Find*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // TRUE goes on to the next window, FALSE stops at the first hit. `match` comes last because it
    // may send messages to the window, and so is asked only about visible windows of this process.
    if (pid != f->pid || !IsWindowVisible(w) || !(*f->match)(w)) return TRUE;
    f->found = w;
    return FALSE;
}

HWND findWindow(DWORD pid, const std::function<bool(HWND)>& match) {
    Find f{pid, &match, nullptr};
    // The return value is ignored: it is FALSE after a hit as well, so only `found` tells.
    EnumWindows(findOne, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// The text as the program was given it: line breaks as "\n", without the marks that keep a
// sentence's parts in order on the screen.
std::string lines(std::wstring text) {
    std::erase_if(text, [](wchar_t c) { return c == 0x202A || c == 0x202B || c == 0x202C || c == 0x200F; });
    std::string out = win::utf8(text), r;
    // "\r\n" and a lone "\r" each become one "\n": "a\r\nb\rc" gives "a\nb\nc". Walking the UTF-8
    // by bytes is sound, as neither character's byte occurs inside a longer sequence.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r') {
            r += '\n';
            if (i + 1 < out.size() && out[i + 1] == '\n') ++i;
        } else {
            r += out[i];
        }
    }
    return r;
}

std::vector<HWND> buttonsOf(HWND dlg) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (classOf(c) == L"Button" && IsWindowVisible(c)) out.push_back(c);
    return out;
}

// A message dialog numbers its buttons by position, so the caption is what leads to the result
// code. Gives 0 when no code has this caption.
int codeOfCaption(const std::wstring& caption) {
    for (int code = mb::IdOk; code <= mb::IdNo; ++code)
        if (caption == win::messageButtonCaption(code)) return code;
    return 0;
}

}  // namespace

std::string describe(const std::vector<Shown>& shown) {
    std::string out;
    for (const Shown& s : shown) out += s.box + " [" + std::to_string(s.answer) + "] " + s.text + "\n";
    return out;
}

Program::Program(const std::wstring& commandLine, bool output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (output) {
        if (!CreatePipe(&read_, &write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        // Both ends were created inheritable; the program is to get only the write end.
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = write;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::wstring line = commandLine;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, output, 0, nullptr, nullptr, &si, &pi);
    // This process's copy of the write end has to go, or ReadFile in finish() would never see the
    // end of the output, even after the program has exited.
    if (write) CloseHandle(write);
    if (!started) throw std::runtime_error("cannot start " + win::utf8(commandLine));
    CloseHandle(pi.hThread);
    // The open handle also keeps the process id from being given to another process, so searches
    // by pid() stay with this program after it ends.
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
}

Program::~Program() {
    if (running()) TerminateProcess(process_, 99);
    if (read_) CloseHandle(read_);
    CloseHandle(process_);
}

// A wait of zero length only asks: the handle is signalled once the process has ended, whatever
// its exit code.
bool Program::running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

DWORD Program::finish(std::string* out) {
    if (read_) {
        std::string text;
        char buf[4096];
        // The output is drained before the wait for the exit: a program that fills the pipe blocks
        // in its write and would not end. ReadFile fails once the last write end is closed, which
        // ends the loop.
        for (DWORD n = 0; ReadFile(read_, buf, sizeof buf, &n, nullptr) && n > 0;) text.append(buf, n);
        if (out) *out = text;
    }
    WaitForSingleObject(process_, 120000);
    // This value stays if the code cannot be read. A program still running after the wait gives
    // STILL_ACTIVE (259).
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::wstring controlText(HWND w) {
    DWORD_PTR length = 0;
    // WM_GETTEXT is sent because GetWindowTextW does not fetch the text of a control in another
    // process. The time limit keeps a hung program from hanging the test; the text is then empty.
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                        &got);
    // The buffer had one place more for the terminator; `got` counts the characters without it,
    // and is 0 if the second message failed.
    text.resize(got);
    return text;
}

std::wstring classOf(HWND w) {
    wchar_t name[64] = L"";
    GetClassNameW(w, name, 64);
    return name;
}

HWND waitForWindow(DWORD pid, const std::function<bool(HWND)>& match, int timeoutMs) {
    // At least one look is taken, even with a limit of 0; a limit of 60 gives four, at 0, 20, 40
    // and 60.
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (HWND w = findWindow(pid, match)) return w;
        Sleep(20);
    }
    return nullptr;
}

bool isUpdateWindow(HWND w) {
    return win::windowText(w) == win::FrmNelvo::kCaption && GetDlgItem(w, win::FrmNelvo::CmdGo) != nullptr;
}
// Message boxes and the program's own dialogs share the class "#32770", so the id of the text
// control tells them apart.
bool isSystemBox(HWND w) { return classOf(w) == L"#32770" && GetDlgItem(w, kMessageBoxTextId) != nullptr; }
bool isMessageDialog(HWND w) { return classOf(w) == L"#32770" && GetDlgItem(w, win::kMessageTextId) != nullptr; }
bool isProgressWindow(HWND w) { return classOf(w) == L"NelvoProgress"; }
bool isReportWindow(HWND w) {
    return classOf(w) == L"#32770" && win::windowText(w) == win::kReportCaption &&
           GetDlgItem(w, win::kReportText) != nullptr;
}
// Known only by exclusion: a further kind of "#32770" window would count as a file dialog until it
// is ruled out here too.
bool isFileDialog(HWND w) {
    return classOf(w) == L"#32770" && !isUpdateWindow(w) && !isSystemBox(w) && !isMessageDialog(w) &&
           !isReportWindow(w);
}

HWND reportButtonOf(HWND dlg) {
    for (HWND b : buttonsOf(dlg))
        if (controlText(b) == win::kWhatWillChangeCaption) return b;
    return nullptr;
}

// Posted, so that a click whose handler opens a modal dialog does not block the caller. It returns
// before the click has taken effect.
void press(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

HWND openMessage(DWORD pid) {
    // A message disabled by a modal window above it cannot be answered, so it does not count as
    // open.
    return findWindow(pid, [](HWND w) { return (isSystemBox(w) || isMessageDialog(w)) && IsWindowEnabled(w); });
}

Shown readMessage(HWND dlg) {
    Shown s;
    s.box = isSystemBox(dlg) || reportButtonOf(dlg) ? "system" : "dialog";
    // The control is chosen by the real kind of window, not by `s.box`: the version question is
    // labelled "system" but keeps its text in the message dialog's control.
    s.text = lines(controlText(GetDlgItem(dlg, isSystemBox(dlg) ? kMessageBoxTextId : win::kMessageTextId)));
    return s;
}

bool answer(HWND dlg, int code) {
    for (HWND b : buttonsOf(dlg)) {
        // In a system box the control id is itself the result code; in a message dialog the code
        // comes from the caption.
        const int c = isSystemBox(dlg) ? GetDlgCtrlID(b) : codeOfCaption(controlText(b));
        if (c == code) {
            press(b);
            return true;
        }
    }
    return false;
}

int defaultAnswer(HWND dlg) {
    const std::vector<HWND> buttons = buttonsOf(dlg);
    for (HWND b : buttons)
        if ((GetWindowLongPtrW(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return isSystemBox(dlg) ? GetDlgCtrlID(b) : codeOfCaption(controlText(b));
    // Without a button of default style the first one stands in for it; without any button the
    // answer is 0.
    return buttons.empty() ? 0 : (isSystemBox(dlg) ? GetDlgCtrlID(buttons[0]) : codeOfCaption(controlText(buttons[0])));
}

std::vector<Shown> answerUntilIdle(const Program& program, HWND window, int versionAnswer,
                                   const std::function<void(HWND, const Shown&)>& seen,
                                   const std::function<void()>& tick) {
    return answerEachUntilIdle(
        program, window,
        [&](HWND dlg, const Shown& s) {
            // rfind with position 0 tests only the start of the text, so the version question is
            // known by its opening words.
            const int code = s.text.rfind("גירסא נוכחית", 0) == 0 ? versionAnswer : defaultAnswer(dlg);
            if (seen) {
                // `seen` gets a copy with the answer filled in, while the dialog is still up: the
                // button is pressed only after this function returns.
                Shown answered = s;
                answered.answer = code;
                seen(dlg, answered);
            }
            return code;
        },
        tick);
}

std::vector<Shown> answerUntilEnd(const Program& program, const std::function<int(HWND, const Shown&)>& choose) {
    std::vector<Shown> shown;
    for (int waited = 0; waited < 180000 && program.running(); waited += 20) {
        if (HWND dlg = openMessage(program.pid())) {
            Shown s = readMessage(dlg);
            s.answer = choose(dlg, s);
            if (!answer(dlg, s.answer))
                throw std::runtime_error("no button " + std::to_string(s.answer) + " for " + s.text);
            shown.push_back(s);
            // The click was only posted. Without this wait the next look could find the same
            // dialog, record it twice and press it again.
            for (int w = 0; w < 30000 && IsWindow(dlg) && IsWindowVisible(dlg); w += 10) Sleep(10);
            continue;
        }
        Sleep(20);
    }
    return shown;
}

std::vector<Shown> answerEachUntilIdle(const Program& program, HWND window,
                                       const std::function<int(HWND, const Shown&)>& choose,
                                       const std::function<void()>& tick) {
    std::vector<Shown> shown;
    HWND go = GetDlgItem(window, win::FrmNelvo::CmdGo);
    // The start button is enabled before a run as well as after it, so the loop may end only once
    // the run has shown itself, by a message or by the disabled button.
    bool busy = false;
    for (int waited = 0; waited < 180000 && program.running(); waited += 20) {
        // Called once a round, before the search for a message, but not during the wait for an
        // answered one to go.
        if (tick) tick();
        if (HWND dlg = openMessage(program.pid())) {
            busy = true;
            Shown s = readMessage(dlg);
            s.answer = choose(dlg, s);
            if (!answer(dlg, s.answer))
                throw std::runtime_error("no button " + std::to_string(s.answer) + " for " + s.text);
            shown.push_back(s);
            // Each message answered once: wait until it has gone.
            for (int w = 0; w < 30000 && IsWindow(dlg) && IsWindowVisible(dlg); w += 10) Sleep(10);
            continue;
        }
        // Both have to be enabled again for the run to be over; an update window that is still
        // disabled keeps the loop going.
        if (!IsWindowEnabled(go))
            busy = true;
        else if (busy && IsWindowEnabled(window))
            break;
        Sleep(20);
    }
    return shown;
}

Picture takePicture() {
    Picture p;
    p.width = GetSystemMetrics(SM_CXSCREEN);
    p.height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.width;
    // A negative height puts the top row first, as Picture promises. At 32 bits a pixel the rows
    // have no padding, so the pixels can be copied as one block.
    bi.bmiHeader.biHeight = -p.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, p.width, p.height, screen, 0, 0, SRCCOPY | CAPTUREBLT);
    // GDI may batch its drawing; the copy has to be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    const auto* px = static_cast<const std::uint32_t*>(bits);
    p.pixels.assign(px, px + static_cast<size_t>(p.width) * p.height);
    // BI_RGB leaves the high byte unused; cleared, equal colours compare equal.
    for (std::uint32_t& v : p.pixels) v &= 0xFFFFFF;
    // A bitmap cannot be deleted while it is selected into a device context. Its memory goes with
    // it, so the pixels were copied before.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return p;
}

// The background's colour need not be known. Of 100 pixels with 80 white, 15 black and 5 grey, the
// result is 20. The area is first cut to the picture, and an empty one gives 0.
long inkIn(const Picture& p, RECT a) {
    a.left = std::max<LONG>(a.left, 0);
    a.top = std::max<LONG>(a.top, 0);
    a.right = std::min<LONG>(a.right, p.width);
    a.bottom = std::min<LONG>(a.bottom, p.height);
    std::map<std::uint32_t, long> colours;
    for (LONG y = a.top; y < a.bottom; ++y)
        for (LONG x = a.left; x < a.right; ++x) ++colours[p.pixels[static_cast<size_t>(y) * p.width + x]];
    long total = 0, commonest = 0;
    for (const auto& [c, n] : colours) {
        total += n;
        commonest = std::max(commonest, n);
    }
    return total - commonest;
}

void saveBmp(const Picture& p, const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    const DWORD size = static_cast<DWORD>(p.pixels.size() * 4);
    // The letters "BM" in little-endian order, which open every BMP file.
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    // The headers take 14 + 40 = 54 bytes, so a picture of 2 by 2 pixels makes a file of 54 + 16 =
    // 70.
    fh.bfSize = fh.bfOffBits + size;
    ih.biSize = sizeof ih;
    ih.biWidth = p.width;
    ih.biHeight = -p.height;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    out.write(reinterpret_cast<const char*>(p.pixels.data()), size);
}

}  // namespace nelvo::test
