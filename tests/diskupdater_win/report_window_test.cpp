// The Win32 report of what an update would do, in this process: the version question's third
// button, the report made on a thread of its own while the window stays responsive, what it
// shows, copies and saves.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "diskupdater_win/message_dialog.h"
#include "diskupdater_win/report_window.h"
#include "diskupdater_win/wide_text.h"

namespace {

using namespace nelvo::win;
namespace fs = std::filesystem;

// Lines end in a bare "\n" and a path stands inside a Hebrew line, so that the tests can tell the
// report as it was made from its forms on the screen, on the clipboard and in a file.
const char* const kReport =
    "העדכון יעבור. דבר לא שונה עד שתאשר אותו.\n"
    "\n"
    "הקובץ C:\\Program Files\\VORTELAN\\INVOICES.MDB:\n"
    "  • טבלה חדשה: Receipts\n";

// Handles this thread's messages until `done` holds, at most ten seconds.
bool pumpUntil(const std::function<bool()>& done) {
    // Only the sleeps are counted: 1000 rounds of 10 ms make the ten seconds, and time spent in
    // handlers comes on top. The queue is emptied before each look at `done`, so the condition
    // sees what the messages have just changed.
    for (int waited = 0; waited < 10000; waited += 10) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        Sleep(10);
    }
    // One more look after the last sleep, for a condition that came true during it.
    return done();
}

// A report that is made only when the test lets it.
struct Gate {
    // `mutex` guards `open`, which goes from false to true once and never back. A release() that
    // comes before wait() is therefore not lost: the predicate holds already and wait() returns at
    // once. The predicate also sends a spurious wake-up back to waiting.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
};

TEST(ReportWindow, ShowsTheWaitingLineUntilTheReportIsMadeThenTheReportRightToLeft) {
    // Shared with the lambda, because the report's thread may still be using the gate when this
    // function has let go of its own pointer.
    auto gate = std::make_shared<Gate>();
    HWND w = createReportWindow(nullptr, [gate] {
        gate->wait();
        return std::string(kReport);
    });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windowText(w), kReportCaption);
    EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    HWND text = GetDlgItem(w, kReportText);
    const LONG_PTR style = GetWindowLongPtrW(text, GWL_STYLE);
    EXPECT_TRUE(style & ES_MULTILINE);
    EXPECT_TRUE(style & ES_READONLY);
    EXPECT_EQ(windowText(text), kReportWaiting);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, kReportCopy)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, kReportSave)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, kReportClose)));
    // Read from the right: copy, save, then close at the left end of the row.
    const auto rect = [&](int id) {
        RECT r{};
        // Screen coordinates grow from left to right even for a mirrored window, so a smaller x
        // below does mean further left as the user sees it.
        GetWindowRect(GetDlgItem(w, id), &r);
        return r;
    };
    EXPECT_LT(rect(kReportClose).right, rect(kReportSave).left);
    EXPECT_LT(rect(kReportSave).right, rect(kReportCopy).left);
    EXPECT_LT(rect(kReportText).bottom, rect(kReportClose).top);
    EXPECT_EQ(windowText(GetDlgItem(w, kReportClose)), L"סגור");
    EXPECT_EQ(windowText(GetDlgItem(w, kReportCopy)), L"העתק");
    EXPECT_EQ(windowText(GetDlgItem(w, kReportSave)), L"שמור...");

    // Still being made: the window answers.
    DWORD_PTR answer = 0;
    // The gate is still shut here. Reaching this line shows that createReportWindow came back
    // without waiting for the report, and the empty reportOf() that follows shows that nothing was
    // stored early.
    EXPECT_TRUE(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer));
    EXPECT_EQ(reportOf(w), "");

    gate->release();
    // The save button, disabled until now, serves as the sign that the report has arrived; its
    // text is compared only after that.
    ASSERT_TRUE(pumpUntil([&] { return IsWindowEnabled(GetDlgItem(w, kReportSave)) != FALSE; }));
    EXPECT_EQ(reportOf(w), kReport);
    EXPECT_EQ(windowText(text), shownReport(kReport));
    // Each Hebrew line is embedded right to left as a whole; lines end as an edit box wants them.
    EXPECT_NE(windowText(text).find(L"\u202Bהקובץ C:\\Program Files\\VORTELAN\\INVOICES.MDB:\u202C\r\n"),
              std::wstring::npos);
    EXPECT_NE(windowText(text).find(L"\r\n"), std::wstring::npos);
    DestroyWindow(w);
}

TEST(ReportWindow, AReportThatCannotBeMadeSaysWhy) {
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to a function returning std::string.
    HWND w =
        createReportWindow(nullptr, []() -> std::string { throw std::runtime_error("the update folder is gone"); });
    ASSERT_NE(w, nullptr);
    // The failure's text is stored as the report itself, so the wait is the same as for a report
    // that succeeded.
    ASSERT_TRUE(pumpUntil([&] { return !reportOf(w).empty(); }));
    EXPECT_EQ(reportOf(w), "לא ניתן היה לבדוק מה העדכון ישנה: the update folder is gone");
    DestroyWindow(w);
}

TEST(ReportWindow, ClosedBeforeTheReportIsMadeTheAnswerWaitsForIt) {
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> made{false};
    // The 200 ms between the gate's opening and `made` tell waiting for the report's end from
    // merely waiting for the gate. With the 300 ms of the thread below, `made` turns true about
    // half a second after the window is destroyed. `made` is captured by reference, so the report
    // has to end before this function does.
    HWND w = createReportWindow(nullptr, [gate, &made] {
        gate->wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        made = true;
        return std::string(kReport);
    });
    ASSERT_NE(w, nullptr);
    DestroyWindow(w);
    // The gate needs a thread of its own to open it, as this one is blocked in
    // waitForUnfinishedReports() by then.
    std::thread later([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate->release();
    });
    waitForUnfinishedReports();
    EXPECT_TRUE(made) << "returned while the report was still reading the databases";
    later.join();
}

TEST(ReportWindow, CopyPutsTheReportOnTheClipboardWithoutTheMarksOfTheScreen) {
    HWND w = createReportWindow(nullptr, [] { return std::string(kReport); });
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !reportOf(w).empty(); }));
    const auto clipboard = [] {
        std::wstring out;
        if (!OpenClipboard(nullptr)) return out;
        if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
            // The memory belongs to the clipboard, so the text is copied out before it is unlocked
            // and the clipboard closed. A clipboard that cannot be opened gives an empty string,
            // which fails the comparison.
            out = static_cast<const wchar_t*>(GlobalLock(h));
            GlobalUnlock(h);
        }
        CloseClipboard();
        return out;
    };
    // Sent, not posted: the handler has run to its end when this returns, and the clipboard can be
    // read at once.
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(kReportCopy, BN_CLICKED), 0);
    std::wstring expected;
    for (wchar_t c : wide(kReport)) expected += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    EXPECT_EQ(clipboard(), expected);

    // A selection copied with Ctrl+C: as it reads, not as it is drawn.
    HWND text = GetDlgItem(w, kReportText);
    const std::wstring shown = windowText(text);
    const size_t from = shown.find(L"C:");
    // The offsets are taken from the text as shown, marks and "\r\n" included, because EM_SETSEL
    // counts in that text. The end is exclusive, hence the 3 to take in "MDB" itself.
    SendMessageW(text, EM_SETSEL, from, shown.find(L"MDB") + 3);
    SendMessageW(text, WM_COPY, 0, 0);
    EXPECT_EQ(clipboard(), L"C:\\Program Files\\VORTELAN\\INVOICES.MDB");
    DestroyWindow(w);
}

TEST(ReportWindow, SavedAsUtf8WithAByteOrderMarkAndWindowsLineEnds) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path folder = fs::path(temp) / L"nelvo-report-test";
    // Leftovers of an earlier run could otherwise pass for a file saved now.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / L"מה ישתנה.txt";
    ASSERT_TRUE(saveReport(file.wstring(), kReport));
    std::string bytes;
    {
        // Binary, or the "\r\n" under test would be read back as "\n". The block closes the stream
        // before remove_all, since Windows does not delete a file that is held open this way.
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string expected = "\xEF\xBB\xBF";
    for (char c : std::string(kReport)) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(bytes, expected);
    // A folder that is not there: said, nothing made.
    EXPECT_FALSE(saveReport((folder / L"missing" / L"r.txt").wstring(), kReport));
    EXPECT_FALSE(fs::exists(folder / L"missing"));
    fs::remove_all(folder);
}

// The version question's dialog: OK, Cancel and the report's button at their left.
TEST(VersionQuestion, AThirdButtonAtTheLeftAnswersItsOwnCodeAndEscapeIsCancel) {
    // 100 is the code the extra button returns, apart from the standard IDOK to IDNO (1 to 7).
    // IDCANCEL is what Escape and the close box are to give. Style 1 already has two buttons, so
    // the extra one gets index 2.
    const ExtraChoice report{kWhatWillChangeCaption, 100, IDCANCEL};
    HWND dlg = createMessageDialog(nullptr, L"האם ברצונך להתקין ?", 1, L"Nelvo", &report);
    ASSERT_NE(dlg, nullptr);
    const std::wstring captions[] = {L"אישור", L"ביטול", L"מה ישתנה"};
    RECT previous{};
    for (int j = 0; j < 3; ++j) {
        HWND b = GetDlgItem(dlg, kMessageButtonId + j);
        ASSERT_NE(b, nullptr) << j;
        EXPECT_EQ(windowText(b), captions[j]);
        EXPECT_EQ((GetWindowLongPtrW(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON, j == 0);
        RECT r{};
        GetWindowRect(b, &r);
        if (j > 0) {
            EXPECT_LT(r.right, previous.left) << j;
        }
        previous = r;
    }
    DestroyWindow(dlg);

    struct Case {
        const char* what;
        std::function<void(HWND)> answer;
        int expected;
    };
    // The messages are posted so that they pass through the dialog's own message loop, where
    // Escape is turned into an answer; a key sent directly would bypass it. Escape goes to the OK
    // button, which is the default, and still has to give IDCANCEL.
    const std::vector<Case> cases{
        {"the report's button", [](HWND d) { PostMessageW(GetDlgItem(d, kMessageButtonId + 2), BM_CLICK, 0, 0); }, 100},
        {"OK", [](HWND d) { PostMessageW(GetDlgItem(d, kMessageButtonId), BM_CLICK, 0, 0); }, IDOK},
        {"Escape", [](HWND d) { PostMessageW(GetDlgItem(d, kMessageButtonId), WM_KEYDOWN, VK_ESCAPE, 0); }, IDCANCEL},
        {"the close box", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> stop{false};
        // showMessageDialog blocks this thread until it is answered, so the answer comes from
        // another one. It waits for the dialog to be visible, since the window exists before it is
        // shown. `stop` ends the search if no dialog was found, and the join comes before `stop`
        // and `c` go out of scope.
        std::thread user([&] {
            while (!stop) {
                HWND d = FindWindowW(L"#32770", L"Nelvo");
                if (d && IsWindowVisible(d)) {
                    c.answer(d);
                    return;
                }
                Sleep(20);
            }
        });
        EXPECT_EQ(showMessageDialog(nullptr, L"האם ברצונך להתקין ?", 1, L"Nelvo", &report), c.expected);
        stop = true;
        user.join();
    }
}

}  // namespace
