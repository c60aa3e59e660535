// NelvoDisk.exe's window under Wine, driven from this process as a user would: its buttons
// pressed, each message found and answered by its buttons. Each run is laid beside nelvo-update
// on the same installation: the window must show the same messages, answer with the same codes
// and leave the same files. Wine draws its own theme and fonts, so the window is checked by its
// controls; the pictures are checked only for ink.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diskupdater_win/frm_nelvo.h"
#include "diskupdater_win/report_window.h"
#include "diskupdater_win/wide_text.h"
#include "installation.h"
#include "json_line.h"
#include "temp_prefix.h"
#include "window_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace nelvo::test;
using nelvo::win::FrmNelvo;

// Both variables passed as nullptr are removed, not set to empty. This alters the environment of
// the test process itself, and a child takes its copy when it starts, so the call must come before
// the Program is constructed and again whenever another Installation comes into play.
void useSettingsOf(const Installation& inst) {
    // The programs take the real drives and the settings of this run.
    SetEnvironmentVariableW(L"NELVO_TEST_DRIVES", nullptr);
    SetEnvironmentVariableW(L"NELVO_INVOICES_PASSWORD", nullptr);
    SetEnvironmentVariableW(L"NELVO_CONFIG", inst.config.c_str());
}

// Keeps a path with spaces as one argument of the command line. Quotes inside the text are not
// escaped, so it suits file paths, which cannot contain them on Windows.
std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// What one run leaves for comparison, filled alike by consoleRun and windowRun. The exit code
// starts at 0xFFFFFFFF so that an Outcome nobody filled in cannot pass for a successful run with
// code 0.
struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<Shown> shown;
    std::map<std::string, std::string> files;
};

// nelvo-update disk, the console updater, on the installation.
Outcome consoleRun(const Installation& inst, const std::wstring& answer) {
    useSettingsOf(inst);
    Program program(quoted(hostProgram(NELVO_UPDATE_PROGRAM)) + L" disk --answer=" + answer, true);
    std::string out;
    Outcome r;
    r.exitCode = program.finish(&out);
    // Takes the output line by line, with or without a line end after the last one. For "a\nb" the
    // first line ends at 1 and start becomes 2; the second finds no line end, so end is 3, start
    // becomes 4, and the loop stops as 4 is past the size.
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const auto o = parseFlatJsonObject(out.substr(start, end - start));
        start = end + 1;
        // Output that is not a flat JSON object is passed over. An object that lacks "box", "text"
        // or "answer", or holds another type there, throws from at() or std::get and so fails the
        // test instead of dropping a message unnoticed.
        if (!o) continue;
        Shown s;
        s.box = std::get<std::string>(o->at("box"));
        s.text = std::get<std::string>(o->at("text"));
        std::string t;
        // Turns "\r\n" into "\n" and leaves a lone "\r" alone: "a\r\nb" becomes "a\nb". The
        // messages are later compared for equality with those read from the window, where the kind
        // of line end must not count as a difference.
        for (size_t i = 0; i < s.text.size(); ++i)
            if (!(s.text[i] == '\r' && i + 1 < s.text.size() && s.text[i + 1] == '\n')) t += s.text[i];
        s.text = t;
        s.answer = static_cast<int>(std::get<long long>(o->at("answer")));
        r.shown.push_back(s);
    }
    // Read only after finish() has returned, so the updater has ended and its files are final.
    r.files = inst.snapshot();
    return r;
}

// Throws where a test body would use ASSERT, because the ASSERT macros cannot be used in a
// function that returns a value. GoogleTest reports the exception as a failure of the calling
// test.
HWND startWindow(const Program& program) {
    HWND w = waitForWindow(program.pid(), isUpdateWindow);
    if (!w) throw std::runtime_error("the update window did not open");
    return w;
}

// The window on the installation: the start action, every message answered.
Outcome windowRun(const Installation& inst, int versionAnswer, const std::function<void(HWND, const Shown&)>& seen = {},
                  const std::function<void()>& tick = {}) {
    useSettingsOf(inst);
    Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)));
    HWND window = startWindow(program);
    press(GetDlgItem(window, FrmNelvo::CmdGo));
    Outcome r;
    // The callbacks are handed on to the driver: `seen` gets each message with its dialog, `tick`
    // gets no arguments. Both are empty unless a test wants to look at the screen during the run.
    r.shown = answerUntilIdle(program, window, versionAnswer, seen, tick);
    r.files = inst.snapshot();
    // The snapshot above is taken while the window may still be open but idle. The exit button is
    // pressed only if the program has not ended by itself; finish() then gives the exit code in
    // both cases.
    if (program.running()) press(GetDlgItem(window, FrmNelvo::ComExit));
    r.exitCode = program.finish();
    return r;
}

// One line for each file, with its size. The map keeps names sorted, so equal sets of files give
// equal text, and a failed comparison shows which file is missing, extra or of another length.
std::string listed(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [name, content] : files) out += name + " (" + std::to_string(content.size()) + ")\n";
    return out;
}

// The files whose contents differ, with both contents.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    // Looks only at names present in both maps; a file that exists on one side alone shows up in
    // listed() instead. Each content is cut to 2000 bytes to keep the failure message readable.
    std::string out;
    for (const auto& [name, content] : a) {
        const auto other = b.find(name);
        if (other != b.end() && other->second != content)
            out +=
                name + ":\n" + content.substr(0, 2000) + "\n--- against ---\n" + other->second.substr(0, 2000) + "\n";
    }
    return out;
}

// One row of the comparison. versionAnswer and answerArgument are the same answer in two forms,
// IDOK with L"ok" or IDCANCEL with L"cancel", and must be kept in step, or the two programs are
// asked to do different things. `check` states what the run must have done.
struct Scenario {
    const char* name;
    InstallationOptions options;
    int versionAnswer;
    const wchar_t* answerArgument;
    DWORD exitCode;
    std::function<void(const Installation&, const Outcome&)> check;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class WindowAsConsole : public ::testing::TestWithParam<Scenario> {};

// The console runs first and its messages and files are held in memory, so its installation can be
// removed and made afresh. The window then starts from the same options and not from databases
// that are already upgraded.
TEST_P(WindowAsConsole, SameMessagesAnswersAndFiles) {
    const Scenario& s = GetParam();
    Installation inst;
    if (!inst.make(s.options)) GTEST_SKIP() << "a real installation is there: not touched";
    const Outcome console = consoleRun(inst, s.answerArgument);
    inst.remove();
    ASSERT_TRUE(inst.make(s.options));
    const Outcome window = windowRun(inst, s.versionAnswer);

    // Both codes are held against the expected one, not only against each other, so two programs
    // that go wrong in the same way still fail.
    EXPECT_EQ(console.exitCode, s.exitCode) << describe(console.shown);
    EXPECT_EQ(window.exitCode, s.exitCode) << describe(window.shown);
    EXPECT_EQ(window.shown, console.shown) << "window:\n"
                                           << describe(window.shown) << "console:\n"
                                           << describe(console.shown);
    EXPECT_EQ(listed(window.files), listed(console.files));
    EXPECT_TRUE(window.files == console.files) << differences(window.files, console.files);
    // Runs last, on the installation as the window left it; that of the console is gone by now. An
    // ASSERT inside the lambda returns from the lambda alone, which does no harm as nothing
    // follows it.
    s.check(inst, window);
}

// The tables of an invoices database after the update, in the order tablesOf gives them. Receipts
// is the one the update adds: the failing package below must leave "Customers,Invoices".
const std::string kInvoicesTables = "Customers,Invoices,Receipts";

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

// Each scenario's name becomes part of the test's name, where GoogleTest accepts only letters,
// digits and underscores, and no name may occur twice.
INSTANTIATE_TEST_SUITE_P(
    Runs, WindowAsConsole,
    ::testing::Values(
        Scenario{"AFullUpdate",
                 {},
                 IDOK,
                 L"ok",
                 0,
                 [](const Installation& inst, const Outcome& run) {
                     ASSERT_EQ(run.shown.size(), 3u) << describe(run.shown);
                     // rfind(text, 0) == 0 means "starts with": the search may match only at
                     // position 0. What follows the date in the question is left unchecked. The
                     // same form is used for messages throughout these tests.
                     EXPECT_EQ(run.shown[0].text.rfind("גירסא נוכחית על תאריך 01/03/2023", 0), 0u);
                     EXPECT_EQ(run.shown[1].text, "פעולה עברה בהצלחה");
                     EXPECT_EQ(run.shown[2].box, "dialog");
                     EXPECT_EQ(run.shown[2].text, "עדכון בוצע בהצלחה");
                     EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.3");
                     EXPECT_EQ(readBytes(inst.install / L"readme.txt"), "7.3\r\n");
                     for (const fs::path& db : {inst.install / L"INVOICES.MDB", inst.companies[0], inst.companies[1]}) {
                         SCOPED_TRACE(utf8(db));
                         EXPECT_EQ(joined(tablesOf(db)), kInvoicesTables);
                         EXPECT_EQ(count(db, "Invoices"), 2);
                         // The update must leave the former database beside the new one. Equal
                         // customer counts in the two show that the rows were carried over and not
                         // merely that a file with the right tables was put in place.
                         const fs::path backup = backupOf(db);
                         ASSERT_FALSE(backup.empty()) << "no backup beside it";
                         EXPECT_EQ(count(backup, "Customers"), count(db, "Customers"));
                     }
                     // The third value is the column the update adds to Users, which is null for a
                     // row that existed before it.
                     EXPECT_EQ(queryRows(inst.install / L"USERS.MDB", "SELECT * FROM Users"),
                               std::vector<std::string>{"admin|מנהל|<null>"});
                     EXPECT_EQ(joined(tablesOf(inst.install / L"SELECT_VALUES.MDB")), "Banks,Cities");
                     EXPECT_NE(readBytes(inst.install / L"Nelvo.log").find("NelvoDisk"), std::string::npos);
                 }},
        Scenario{"CancelAtTheVersionQuestion",
                 {},
                 IDCANCEL,
                 L"cancel",
                 0,
                 [](const Installation& inst, const Outcome& run) {
                     ASSERT_FALSE(run.shown.empty());
                     // Cancel is an answer and not a failure, so this scenario expects exit code
                     // 0, just as the full update does.
                     EXPECT_EQ(run.shown[0].answer, IDCANCEL);
                     // The installed program is kept; the databases are still upgraded.
                     EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.2");
                     EXPECT_EQ(joined(tablesOf(inst.companies[1])), kInvoicesTables);
                 }},
        Scenario{"APackageThatFails",
                 {.brokenDelivery = true},
                 IDOK,
                 L"ok",
                 1,
                 [](const Installation& inst, const Outcome& run) {
                     // The broken database may be named in any of the messages, so the flag
                     // gathers over all of them instead of fixing which one it is.
                     bool named = false;
                     for (const Shown& s : run.shown) named = named || s.text.find("INVOICES.MDB") != std::string::npos;
                     EXPECT_TRUE(named) << "no message names the broken database\n" << describe(run.shown);
                     for (const fs::path& db : {inst.install / L"INVOICES.MDB", inst.companies[0], inst.companies[1]}) {
                         SCOPED_TRACE(utf8(db));
                         // All three invoices databases must keep their old tables and have no
                         // backup beside them, so a failure leaves none of them half way,
                         // including the companies' own.
                         EXPECT_EQ(joined(tablesOf(db)), "Customers,Invoices") << "a database was swapped";
                         EXPECT_TRUE(backupOf(db).empty());
                     }
                 }}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// The Label1 of a window, read from outside.
std::string label1(HWND window) { return nelvo::win::utf8(controlText(GetDlgItem(window, FrmNelvo::Label1))); }

TEST(UpdateWindow, ASecondRunWhileTheFirstWaitsForItsPackageAppliesNothing) {
    Installation inst;
    if (!inst.make({.holdPackage = true})) GTEST_SKIP() << "a real installation is there: not touched";
    useSettingsOf(inst);
    Program first(quoted(hostProgram(NELVO_DISK_PROGRAM)));
    HWND w1 = startWindow(first);
    press(GetDlgItem(w1, FrmNelvo::CmdGo));
    // Waits up to about a minute for the first run to reach its waiting state. Starting the second
    // program earlier could let it arrive before the first has taken hold of the installation, and
    // the test would then prove nothing.
    for (int waited = 0; waited < 60000 && label1(w1).rfind("ממתין לסיום", 0) != 0; waited += 20) Sleep(20);
    // The sentence of the Linux window, closed by a right-to-left mark that keeps its dots at its end.
    ASSERT_EQ(label1(w1), "ממתין לסיום Files.exe...\u200F");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w1, FrmNelvo::CmdGo)));

    Program second(quoted(hostProgram(NELVO_DISK_PROGRAM)));
    HWND w2 = startWindow(second);
    press(GetDlgItem(w2, FrmNelvo::CmdGo));
    HWND refusal = waitForWindow(second.pid(), isSystemBox);
    ASSERT_NE(refusal, nullptr);
    const Shown s = readMessage(refusal);
    EXPECT_NE(s.text.find("Nelvo.lock"), std::string::npos) << s.text;
    ASSERT_TRUE(answer(refusal, IDOK));
    // Nobody presses the exit button of the second window: after its refusal is answered the
    // program ends by itself, with code 1.
    EXPECT_EQ(second.finish(), 1u);
    EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.2");
    // The refusal must not disturb the run that is still waiting, and the program file checked
    // above must still be the old one.
    EXPECT_TRUE(first.running());

    // The package ends: the first run goes on as if alone.
    fs::remove(inst.install / L"Nelvo" / L"hold");
    const std::vector<Shown> shown = answerUntilIdle(first, w1, IDOK);
    ASSERT_EQ(shown.size(), 3u) << describe(shown);
    EXPECT_EQ(shown[2].text, "עדכון בוצע בהצלחה");
    EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.3");
    EXPECT_EQ(label1(w1), "אם תוכנה נמצאת בתיקיה אחרת , ציין את המסלול");
    press(GetDlgItem(w1, FrmNelvo::ComExit));
    EXPECT_EQ(first.finish(), 0u);
}

// GetFocus only knows the windows of the calling thread, while this window belongs to another
// process, so the focus is read through the thread that owns it. If the call fails the zeroed
// struct gives nullptr, which equals no existing control, and the callers keep waiting.
HWND focusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

TEST(UpdateWindow, LaidOutAsTheLinuxWindowRightToLeftAndWorkedByKeyboard) {
    Installation inst;
    if (!inst.make({})) GTEST_SKIP() << "a real installation is there: not touched";
    useSettingsOf(inst);
    Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)));
    HWND w = startWindow(program);
    EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A twip is 1/1440 inch, so sizes follow the screen's resolution. At 96 dpi the expected
    // client width of 6795 twips is 6795 * 96 / 1440 = 453 pixels and the height of 2340 is 156.
    const auto twips = [&](int t) { return static_cast<LONG>(std::lround(t * dpi / 1440.0)); };
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, twips(6795));
    EXPECT_EQ(client.bottom, twips(2340));

    // The texts are compared in full, including the two backslashes in a row within the path.
    struct Expected {
        int id;
        const char* text;
    };
    for (const Expected& e :
         {Expected{FrmNelvo::Label1, "אם תוכנה נמצאת בתיקיה אחרת , ציין את המסלול"},
          Expected{FrmNelvo::Text1, "C:\\Program Files\\VORTELAN\\\\Nelvo"}, Expected{FrmNelvo::ComOut, "..."},
          Expected{FrmNelvo::CmdGo, "אישור"}, Expected{FrmNelvo::ComExit, "סגור"}})
        EXPECT_EQ(nelvo::win::utf8(controlText(GetDlgItem(w, e.id))), e.text) << e.id;
    // Right to left: the browse button at the right of the text box, OK at the right of Close.
    const auto rectOf = [&](int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(w, id), &r);
        return r;
    };
    EXPECT_GT(rectOf(FrmNelvo::ComOut).left, rectOf(FrmNelvo::Text1).right);
    EXPECT_GT(rectOf(FrmNelvo::CmdGo).left, rectOf(FrmNelvo::ComExit).right);
    // The expected width is the distance between two edges rounded separately, not the rounded
    // width, since the two can differ by a pixel at some resolutions. At 96 dpi it is 316 - 240 =
    // 76.
    EXPECT_EQ(rectOf(FrmNelvo::CmdGo).right - rectOf(FrmNelvo::CmdGo).left, twips(3600 + 1140) - twips(3600));

    // Tab goes from the text box to the browse button, OK and Close, in reading order.
    for (int waited = 0; waited < 10000 && focusOf(w) != GetDlgItem(w, FrmNelvo::Text1); waited += 20) Sleep(20);
    ASSERT_EQ(focusOf(w), GetDlgItem(w, FrmNelvo::Text1));
    for (int next : {FrmNelvo::ComOut, FrmNelvo::CmdGo, FrmNelvo::ComExit}) {
        // A posted message is handled later by the other process. The focus must have arrived at
        // the next control before another Tab is sent, or that Tab would go to the control that is
        // being left.
        PostMessageW(focusOf(w), WM_KEYDOWN, VK_TAB, 0);
        for (int waited = 0; waited < 10000 && focusOf(w) != GetDlgItem(w, next); waited += 20) Sleep(20);
        EXPECT_EQ(focusOf(w), GetDlgItem(w, next)) << next;
    }
    // Escape does nothing, as in the Linux window; Enter presses the focused button (Close).
    PostMessageW(focusOf(w), WM_KEYDOWN, VK_ESCAPE, 0);
    // That nothing happens cannot be waited for, so the program gets a fixed 300 ms in which a
    // wrong reaction to Escape would close it.
    Sleep(300);
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(IsWindowVisible(w));
    // Relies on the loop above having ended with the focus on Close; Enter then ends the program
    // with code 0.
    PostMessageW(focusOf(w), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(program.finish(), 0u);
}

// A picture of the screen once `window` shows ink, saved as renders/<name>.bmp.
bool picture(const char* name, HWND window) {
    // At most 100 tries of at least 400 ms each. It gives up with false as soon as the window is
    // no longer visible, as when a progress window closes while it is being looked at.
    for (int waited = 0; waited < 10000 && IsWindowVisible(window); waited += 100) {
        // Painted now, and given time to reach the screen.
        RedrawWindow(window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Sleep(300);
        RECT r{};
        GetClientRect(window, &r);
        // Treats the rectangle as two points and moves both from the window's client area to the
        // screen, because the picture is one of the whole screen.
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
        if (r.left > r.right) std::swap(r.left, r.right);  // a mirrored window maps its corners swapped
        const Picture p = takePicture();
        // Inside the frame: the controls' letters, not the caption bar alone.
        const long area = (r.right - r.left) * (r.bottom - r.top);
        // More than a fiftieth of the area plus 50 must be ink. For a client area of 453 by 156
        // that is 70668 / 50 + 50 = 1463. The added 50 keeps a very small window from passing on a
        // few stray marks.
        if (inkIn(p, r) > area / 50 + 50) {
            saveBmp(p, fs::current_path() / "renders" / (std::string(name) + ".bmp"));
            return true;
        }
        Sleep(100);
    }
    return false;
}

TEST(UpdateWindow, PicturesOfTheFiveMoments) {
    // Outlives both blocks below, so that all five moments are judged together at the end. Each
    // block closes its own installation before the next is made.
    std::map<std::string, bool> taken;
    {
        Installation inst;
        // Rows enough that the progress window stays up while it is looked at.
        if (!inst.make({.manyRows = 200000})) GTEST_SKIP() << "a real installation is there: not touched";
        useSettingsOf(inst);
        Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)));
        HWND w = startWindow(program);
        taken["window"] = picture("window", w);

        press(GetDlgItem(w, FrmNelvo::ComOut));
        HWND files = waitForWindow(program.pid(), isFileDialog);
        ASSERT_NE(files, nullptr) << "no open-file dialog";
        taken["file-dialog"] = picture("file-dialog", files);
        // The same command the dialog's Cancel button sends. The dialog must be gone before the
        // start button is pressed.
        PostMessageW(files, WM_COMMAND, IDCANCEL, 0);
        for (int waited = 0; waited < 30000 && IsWindow(files); waited += 20) Sleep(20);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, FrmNelvo::CmdGo))) << "not ready after the dialog was cancelled";

        press(GetDlgItem(w, FrmNelvo::CmdGo));
        const std::vector<Shown> shown = answerUntilIdle(
            program, w, IDOK,
            [&](HWND dlg, const Shown& s) {
                if (s.text.rfind("גירסא נוכחית", 0) == 0) taken["version-question"] = picture("version-question", dlg);
            },
            [&] {
                // Tries again on every call until one picture has shown ink. The 0 asks for a look
                // without waiting, so that the driver is not held up while no progress window is
                // there.
                if (taken["progress"]) return;
                if (HWND p = waitForWindow(program.pid(), isProgressWindow, 0))
                    taken["progress"] = picture("progress", p);
            });
        EXPECT_EQ(shown.size(), 3u) << describe(shown);
        press(GetDlgItem(w, FrmNelvo::ComExit));
        EXPECT_EQ(program.finish(), 0u);
    }
    {
        Installation inst;
        ASSERT_TRUE(inst.make({.brokenDelivery = true}));
        // The picture has to be taken inside the callback, while the message is still open. Only
        // the first message that names the database is kept, provided its picture came out.
        windowRun(inst, IDOK, [&](HWND dlg, const Shown& s) {
            if (s.text.find("INVOICES.MDB") != std::string::npos && !taken["failure"])
                taken["failure"] = picture("failure", dlg);
        });
    }
    for (const char* moment : {"window", "file-dialog", "version-question", "progress", "failure"})
        EXPECT_TRUE(taken[moment]) << "no picture with ink of " << moment;
}

// Every file of the installation folder but the log, byte for byte, and the settings file.
std::map<std::string, std::string> bytesOf(const Installation& inst) {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(inst.install)) {
        // Paths relative to the folder serve as keys, so only a log directly in the installation
        // folder is left out; one of the same name in a subfolder would count.
        const std::string name = utf8(fs::relative(e.path(), inst.install));
        if (e.is_regular_file() && name != "Nelvo.log") out[name] = readBytes(e.path());
    }
    out["defs.ini"] = readBytes(inst.settings);
    return out;
}

// The files of `before` whose bytes are not the same in `now`.
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& now) {
    // An empty result means nothing was changed or lost. Files that exist only in `now` are not
    // reported, so a test that must also rule out new files compares listed() as well.
    std::string out;
    for (const auto& [name, bytes] : before) {
        const auto n = now.find(name);
        if (n == now.end())
            out += name + " is gone\n";
        else if (n->second != bytes)
            out += name + " differs\n";
    }
    return out;
}

// The installed program and the databases an update changes: what a restore must put back.
std::map<std::string, std::string> releaseFiles(const Installation& inst) {
    // Must be called before the update to have something to hold a restore against. The keys are
    // full paths from a fixed list, so two results for one installation always have the same keys.
    std::map<std::string, std::string> out;
    for (const fs::path& f : {inst.install / L"inv.exe", inst.install / L"INVOICES.MDB", inst.install / L"USERS.MDB",
                              inst.install / L"SELECT_VALUES.MDB", inst.companies[0], inst.companies[1]})
        out[utf8(f)] = readBytes(f);
    return out;
}

// Whether `holds` comes to hold within ten seconds: the window sets its controls one by one
// when it is idle again, after the driver has seen OK enabled.
bool eventually(const std::function<bool()>& holds) {
    // The condition is evaluated once more after the loop, even after it has held, so it must be
    // cheap to repeat and free of side effects.
    for (int waited = 0; waited < 10000 && !holds(); waited += 20) Sleep(20);
    return holds();
}

// kChangedSince is matched only as the start of a message, since the names of the changed files
// follow it.
const char* const kRestored = "הגרסה הקודמת שוחזרה בהצלחה";
const char* const kChangedSince = "הקבצים הבאים השתנו מאז העדכון:";

TEST(RestoreButton, PutsTheProgramAndEveryDatabaseBackAndAsksFirstAboutAChangedOne) {
    Installation inst;
    if (!inst.make({})) GTEST_SKIP() << "a real installation is there: not touched";
    const auto before = releaseFiles(inst);
    useSettingsOf(inst);
    Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)));
    HWND w = startWindow(program);
    HWND restore = GetDlgItem(w, FrmNelvo::CmdRestore);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(nelvo::win::utf8(controlText(restore)), "שחזר גרסה קודמת");
    // The button can be pressed even before any update has been made here; whether there is
    // something to put back is answered by a message, as the end of this test shows.
    EXPECT_TRUE(IsWindowEnabled(restore));
    // Where the Linux window has it: at the right of OK, on the same row, 1815 twips wide.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const auto twips = [&](int t) { return static_cast<LONG>(std::lround(t * dpi / 1440.0)); };
    RECT r{}, go{};
    GetWindowRect(restore, &r);
    GetWindowRect(GetDlgItem(w, FrmNelvo::CmdGo), &go);
    EXPECT_GT(r.left, go.right);
    EXPECT_EQ(r.top, go.top);
    EXPECT_EQ(r.right - r.left, twips(4860 + 1815) - twips(4860));

    press(GetDlgItem(w, FrmNelvo::CmdGo));
    // Not while the update asks its questions.
    bool enabledWhileBusy = false;
    std::vector<Shown> shown = answerUntilIdle(program, w, IDOK, [&](HWND, const Shown&) {
        // Sampled at every message, and kept once true, so a single moment in which the button
        // could be pressed is enough to fail.
        enabledWhileBusy = enabledWhileBusy || IsWindowEnabled(restore);
    });
    ASSERT_EQ(shown.size(), 3u) << describe(shown);
    EXPECT_FALSE(enabledWhileBusy) << "the restore button could be pressed during the update";
    EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.3");
    EXPECT_TRUE(eventually([&] { return IsWindowEnabled(restore) != FALSE; }));

    // The user adds a customer to a company after the update: the restore names the file and
    // asks; Cancel changes nothing.
    execSql(inst.companies[1], "INSERT INTO Customers (CustomerID, Name) VALUES (99, 'לקוח חדש')");
    // Taken after the row was added and not right after the update, so that a difference found
    // later can only come from the cancelled restore.
    const auto afterUpdate = bytesOf(inst);
    press(restore);
    shown = answerEachUntilIdle(program, w, [](HWND, const Shown&) { return IDCANCEL; });
    ASSERT_EQ(shown.size(), 1u) << describe(shown);
    EXPECT_EQ(shown[0].box, "system");
    EXPECT_EQ(shown[0].text.rfind(kChangedSince, 0), 0u) << shown[0].text;
    EXPECT_NE(shown[0].text.find("נגריה"), std::string::npos) << shown[0].text;
    EXPECT_EQ(changedFiles(afterUpdate, bytesOf(inst)), "");
    EXPECT_TRUE(eventually([&] { return label1(w) == "אם תוכנה נמצאת בתיקיה אחרת , ציין את המסלול"; })) << label1(w);

    // OK: the previous release is back byte for byte, the changed company beside it as "old".
    ASSERT_TRUE(eventually([&] { return IsWindowEnabled(restore) != FALSE; }));
    press(restore);
    // Gives each message the answer of its own default button. The check below that the first
    // answer was IDOK thus also shows that OK is the default of the question about changed files.
    shown = answerEachUntilIdle(program, w, [](HWND dlg, const Shown&) { return defaultAnswer(dlg); });
    ASSERT_EQ(shown.size(), 2u) << describe(shown);
    EXPECT_EQ(shown[0].text.rfind(kChangedSince, 0), 0u) << shown[0].text;
    EXPECT_EQ(shown[0].answer, IDOK);
    EXPECT_EQ(shown[1].box, "system");
    EXPECT_EQ(shown[1].text, kRestored);
    const auto after = releaseFiles(inst);
    for (const auto& [file, bytes] : before)
        EXPECT_TRUE(after.at(file) == bytes) << file << " is not as before the update";
    const fs::path kept = backupOf(inst.companies[1]);
    ASSERT_FALSE(kept.empty());
    // The company had 5 customers and one was added after the update: the file set aside must hold
    // 6 and the restored one 5.
    EXPECT_EQ(count(kept, "Customers"), 6) << "the customer added after the update is not kept beside the company";
    EXPECT_EQ(count(inst.companies[1], "Customers"), 5);

    // Nothing left to put back: said, and the window stays.
    ASSERT_TRUE(eventually([&] { return IsWindowEnabled(restore) != FALSE; }));
    press(restore);
    shown = answerEachUntilIdle(program, w, [](HWND dlg, const Shown&) { return defaultAnswer(dlg); });
    ASSERT_EQ(shown.size(), 1u) << describe(shown);
    EXPECT_EQ(shown[0].text.rfind("אין עדכון קודם שאפשר לשחזר", 0), 0u) << shown[0].text;
    EXPECT_TRUE(eventually([&] { return IsWindowEnabled(restore) != FALSE; }));
    press(GetDlgItem(w, FrmNelvo::ComExit));
    EXPECT_EQ(program.finish(), 1u) << "a restore that could not run is a failure reported";
}

TEST(RestoreOption, WithoutSilentShowsOnlyTheRestoresMessages) {
    Installation inst;
    if (!inst.make({})) GTEST_SKIP() << "a real installation is there: not touched";
    const auto before = releaseFiles(inst);
    // The console updater makes the update here, so the restore also has to work on one that the
    // window did not make itself.
    ASSERT_EQ(consoleRun(inst, L"ok").exitCode, 0u);
    ASSERT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.3");
    execSql(inst.install / L"USERS.MDB", "INSERT INTO Users VALUES ('dana', 'דנה', NULL)");
    const auto afterUpdate = bytesOf(inst);

    // The three runs build on each other and their order matters: the cancelled one leaves the
    // update in place for the accepted one, which leaves nothing for the last.
    struct Run {
        const char* what;
        int answer;  // to the question about the changed file
        DWORD exitCode;
        std::vector<std::string> texts;
    };
    for (const Run& r :
         {Run{"cancelled", IDCANCEL, 0, {kChangedSince}}, Run{"accepted", IDOK, 0, {kChangedSince, kRestored}},
          Run{"nothing left", IDOK, 1, {"אין עדכון קודם שאפשר לשחזר"}}}) {
        SCOPED_TRACE(r.what);
        useSettingsOf(inst);
        Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)) + L" --restore");
        bool windowSeen = false;
        // There is no update window to become idle in this mode, so the messages are answered
        // until the process ends. At each of them a look without waiting notes whether the update
        // window has opened after all.
        const std::vector<Shown> shown = answerUntilEnd(program, [&](HWND, const Shown& s) {
            windowSeen = windowSeen || waitForWindow(program.pid(), isUpdateWindow, 0) != nullptr;
            return s.text.rfind(kChangedSince, 0) == 0 ? r.answer : IDOK;
        });
        EXPECT_EQ(program.finish(), r.exitCode) << describe(shown);
        EXPECT_FALSE(windowSeen) << "the update window opened";
        ASSERT_EQ(shown.size(), r.texts.size()) << describe(shown);
        for (size_t k = 0; k < shown.size(); ++k) {
            EXPECT_EQ(shown[k].box, "system");
            EXPECT_EQ(shown[k].text.rfind(r.texts[k], 0), 0u) << shown[k].text;
        }
        if (r.answer == IDCANCEL) {
            EXPECT_EQ(changedFiles(afterUpdate, bytesOf(inst)), "");
        }
    }
    const auto after = releaseFiles(inst);
    for (const auto& [file, bytes] : before)
        EXPECT_TRUE(after.at(file) == bytes) << file << " is not as before the update";
    // The user added after the update must survive in the file set aside, next to the one who was
    // there before.
    EXPECT_EQ(queryRows(backupOf(inst.install / L"USERS.MDB"), "SELECT UserName FROM Users ORDER BY 1"),
              (std::vector<std::string>{"admin", "dana"}));
}

// The text of the report window's text box, without the marks that order it on screen.
std::string reportText(HWND report) {
    // The embedding marks U+202A to U+202C and the right-to-left mark U+200F are invisible but are
    // characters all the same. Left in, they would break up the phrases the test searches for.
    std::wstring text = controlText(GetDlgItem(report, nelvo::win::kReportText));
    std::erase_if(text, [](wchar_t c) { return c == 0x202A || c == 0x202B || c == 0x202C || c == 0x200F; });
    return nelvo::win::utf8(text);
}

// Returns an empty string when the clipboard is held by another program or has no text, so callers
// try again. The memory belongs to the clipboard: it is copied before being unlocked and is not
// freed here.
std::wstring clipboardText() {
    std::wstring out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            out = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

// Looks only for the version question and leaves any other message unanswered. It returns nullptr
// after about a minute, and also finds a question that is shown anew, which may have another
// handle.
HWND waitForQuestion(const Program& program) {
    for (int waited = 0; waited < 60000; waited += 20) {
        if (HWND dlg = openMessage(program.pid()))
            if (readMessage(dlg).text.rfind("גירסא נוכחית", 0) == 0) return dlg;
        Sleep(20);
    }
    return nullptr;
}

// A hidden window counts as gone. It returns silently when the time runs out, so callers check
// what they need afterwards.
void waitGone(HWND w) {
    for (int waited = 0; waited < 30000 && IsWindow(w) && IsWindowVisible(w); waited += 10) Sleep(10);
}

TEST(WhatWillChange, TheReportOpensFromTheQuestionWritesNothingAndTheUpdateStillRuns) {
    Installation inst;
    if (!inst.make({})) GTEST_SKIP() << "a real installation is there: not touched";
    useSettingsOf(inst);
    Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)));
    HWND w = startWindow(program);
    press(GetDlgItem(w, FrmNelvo::CmdGo));
    HWND question = waitForQuestion(program);
    ASSERT_NE(question, nullptr) << "no version question";
    HWND button = reportButtonOf(question);
    ASSERT_NE(button, nullptr) << "no \"מה ישתנה\" beside the question";
    EXPECT_EQ(nelvo::win::windowText(question), L"Nelvo");
    // Taken while the question is open and not before the start, so that whatever the run wrote on
    // its way here is not blamed on the report.
    const auto atQuestion = bytesOf(inst);

    // Opened and closed at once, while it may still be being made: the question comes back.
    press(button);
    HWND report = waitForWindow(program.pid(), isReportWindow);
    ASSERT_NE(report, nullptr) << "no report window";
    press(GetDlgItem(report, nelvo::win::kReportClose));
    waitGone(report);
    // The old handle is not used again: the question is looked for afresh, and so is its report
    // button.
    question = waitForQuestion(program);
    ASSERT_NE(question, nullptr) << "the question did not come back";

    // Opened again and read to the end.
    press(reportButtonOf(question));
    report = waitForWindow(program.pid(), isReportWindow);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(GetWindowLongPtrW(report, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    HWND copy = GetDlgItem(report, nelvo::win::kReportCopy);
    // The copy button becoming enabled is the sign that the report is complete; reading the text
    // before that could catch it half made.
    for (int waited = 0; waited < 120000 && !IsWindowEnabled(copy); waited += 50) Sleep(50);
    ASSERT_TRUE(IsWindowEnabled(copy)) << "the report was never made";
    const std::string text = reportText(report);
    for (const char* finding :
         {"העדכון יעבור. דבר לא שונה עד שתאשר אותו.", "טבלה חדשה: Receipts", "בטבלה Customers תתווסף העמודה Email",
          "בטבלה Users תתווסף העמודה LastLogin", "טבלה חדשה: Banks", "הגרסה שבעדכון חדשה יותר", "נגריה",
          "בטבלה Invoices יועברו 2 שורות"})
        EXPECT_NE(text.find(finding), std::string::npos) << "no \"" << finding << "\" in\n" << text;
    // "העתק" puts the report on the clipboard as it reads, with Windows line ends.
    press(copy);
    std::wstring copied;
    // The button works in the other process, so its text may arrive late, and the clipboard may be
    // busy when looked at. Both give an empty string and another try.
    for (int waited = 0; waited < 10000 && copied.empty(); waited += 50) {
        Sleep(50);
        copied = clipboardText();
    }
    std::string expected;
    // Drops the line ends at the end of the text: for "ab\r\n" the last other character is at 1,
    // so 2 characters remain. Only the beginning of the clipboard's text is compared, so line ends
    // may follow there.
    for (char c : text.substr(0, text.find_last_not_of("\r\n") + 1)) expected += c;
    EXPECT_EQ(nelvo::win::utf8(copied).substr(0, expected.size()), expected);
    EXPECT_EQ(copied.find(L'\x202A'), std::wstring::npos);

    // The save dialog, cancelled: nothing written.
    press(GetDlgItem(report, nelvo::win::kReportSave));
    HWND files = waitForWindow(program.pid(), isFileDialog);
    ASSERT_NE(files, nullptr) << "no save dialog";
    PostMessageW(files, WM_COMMAND, IDCANCEL, 0);
    waitGone(files);
    EXPECT_TRUE(IsWindowVisible(report));

    // Closed by its close box: the question again, and nothing of the installation written.
    PostMessageW(report, WM_CLOSE, 0, 0);
    waitGone(report);
    question = waitForQuestion(program);
    ASSERT_NE(question, nullptr) << "the question did not come back";
    EXPECT_EQ(changedFiles(atQuestion, bytesOf(inst)), "");
    // Completes the check above it, which sees altered and missing files but not added ones.
    EXPECT_EQ(listed(bytesOf(inst)), listed(atQuestion)) << "the preview left a file";

    // OK: the update runs as without the report.
    const std::vector<Shown> shown = answerUntilIdle(program, w, IDOK);
    ASSERT_EQ(shown.size(), 3u) << describe(shown);
    EXPECT_EQ(shown[0].answer, IDOK);
    EXPECT_EQ(shown[2].text, "עדכון בוצע בהצלחה");
    EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.3");
    EXPECT_EQ(joined(tablesOf(inst.companies[1])), kInvoicesTables);
    press(GetDlgItem(w, FrmNelvo::ComExit));
    EXPECT_EQ(program.finish(), 0u);
}

TEST(WhatWillChange, EscapeAtTheQuestionIsCancel) {
    Installation inst;
    if (!inst.make({})) GTEST_SKIP() << "a real installation is there: not touched";
    useSettingsOf(inst);
    Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)));
    HWND w = startWindow(program);
    press(GetDlgItem(w, FrmNelvo::CmdGo));
    HWND question = waitForQuestion(program);
    ASSERT_NE(question, nullptr);
    // The command a dialog receives when Escape is pressed, posted directly so that the test does
    // not depend on the focus.
    PostMessageW(question, WM_COMMAND, IDCANCEL, 0);
    waitGone(question);
    const std::vector<Shown> shown = answerUntilIdle(program, w, IDOK);
    // One fewer than in a full run, since the question was answered here and not by the driver.
    ASSERT_EQ(shown.size(), 2u) << describe(shown);
    // The program is kept; the databases are still upgraded.
    EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.2");
    EXPECT_EQ(joined(tablesOf(inst.companies[1])), kInvoicesTables);
    press(GetDlgItem(w, FrmNelvo::ComExit));
    EXPECT_EQ(program.finish(), 0u);
}

TEST(UpdateWindow, SilentModeIsTheConsoleUpdatersDisk) {
    Installation inst;
    if (!inst.make({})) GTEST_SKIP() << "a real installation is there: not touched";
    const Outcome console = consoleRun(inst, L"cancel");
    inst.remove();
    ASSERT_TRUE(inst.make({}));
    useSettingsOf(inst);
    // The same answer as the console run above, this time with the output captured in place of
    // messages on the screen.
    Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)) + L" --silent --answer=cancel", true);
    std::string out;
    EXPECT_EQ(program.finish(&out), console.exitCode);
    // Silent mode writes one line for each message, so the line ends are counted against the
    // console's messages. The 2 looked for next is the value of IDCANCEL.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(console.shown.size())) << out;
    EXPECT_NE(out.find("\"answer\":2"), std::string::npos) << out;
    const auto files = inst.snapshot();
    EXPECT_EQ(listed(files), listed(console.files));
    EXPECT_TRUE(files == console.files) << differences(files, console.files);
}

}  // namespace
