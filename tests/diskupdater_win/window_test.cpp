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
#include "diskupdater_win/wide_text.h"
#include "installation.h"
#include "json_line.h"
#include "temp_prefix.h"
#include "window_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace nelvo::test;
using nelvo::win::FrmNelvo;

void useSettingsOf(const Installation& inst) {
    // The programs take the real drives and the settings of this run.
    SetEnvironmentVariableW(L"NELVO_TEST_DRIVES", nullptr);
    SetEnvironmentVariableW(L"NELVO_INVOICES_PASSWORD", nullptr);
    SetEnvironmentVariableW(L"NELVO_CONFIG", inst.config.c_str());
}

std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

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
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const auto o = parseFlatJsonObject(out.substr(start, end - start));
        start = end + 1;
        if (!o) continue;
        Shown s;
        s.box = std::get<std::string>(o->at("box"));
        s.text = std::get<std::string>(o->at("text"));
        std::string t;
        for (size_t i = 0; i < s.text.size(); ++i)
            if (!(s.text[i] == '\r' && i + 1 < s.text.size() && s.text[i + 1] == '\n')) t += s.text[i];
        s.text = t;
        s.answer = static_cast<int>(std::get<long long>(o->at("answer")));
        r.shown.push_back(s);
    }
    r.files = inst.snapshot();
    return r;
}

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
    r.shown = answerUntilIdle(program, window, versionAnswer, seen, tick);
    r.files = inst.snapshot();
    if (program.running()) press(GetDlgItem(window, FrmNelvo::ComExit));
    r.exitCode = program.finish();
    return r;
}

std::string listed(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [name, content] : files) out += name + " (" + std::to_string(content.size()) + ")\n";
    return out;
}

// The files whose contents differ, with both contents.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, content] : a) {
        const auto other = b.find(name);
        if (other != b.end() && other->second != content)
            out +=
                name + ":\n" + content.substr(0, 2000) + "\n--- against ---\n" + other->second.substr(0, 2000) + "\n";
    }
    return out;
}

struct Scenario {
    const char* name;
    InstallationOptions options;
    int versionAnswer;
    const wchar_t* answerArgument;
    DWORD exitCode;
    std::function<void(const Installation&, const Outcome&)> check;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class WindowAsConsole : public ::testing::TestWithParam<Scenario> {};

TEST_P(WindowAsConsole, SameMessagesAnswersAndFiles) {
    const Scenario& s = GetParam();
    Installation inst;
    if (!inst.make(s.options)) GTEST_SKIP() << "a real installation is there: not touched";
    const Outcome console = consoleRun(inst, s.answerArgument);
    inst.remove();
    ASSERT_TRUE(inst.make(s.options));
    const Outcome window = windowRun(inst, s.versionAnswer);

    EXPECT_EQ(console.exitCode, s.exitCode) << describe(console.shown);
    EXPECT_EQ(window.exitCode, s.exitCode) << describe(window.shown);
    EXPECT_EQ(window.shown, console.shown) << "window:\n"
                                           << describe(window.shown) << "console:\n"
                                           << describe(console.shown);
    EXPECT_EQ(listed(window.files), listed(console.files));
    EXPECT_TRUE(window.files == console.files) << differences(window.files, console.files);
    s.check(inst, window);
}

const std::string kInvoicesTables = "Customers,Invoices,Receipts";

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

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
                         const fs::path backup = backupOf(db);
                         ASSERT_FALSE(backup.empty()) << "no backup beside it";
                         EXPECT_EQ(count(backup, "Customers"), count(db, "Customers"));
                     }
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
                     bool named = false;
                     for (const Shown& s : run.shown) named = named || s.text.find("INVOICES.MDB") != std::string::npos;
                     EXPECT_TRUE(named) << "no message names the broken database\n" << describe(run.shown);
                     for (const fs::path& db : {inst.install / L"INVOICES.MDB", inst.companies[0], inst.companies[1]}) {
                         SCOPED_TRACE(utf8(db));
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
    EXPECT_EQ(second.finish(), 1u);
    EXPECT_EQ(readBytes(inst.install / L"inv.exe"), "MZ 7.2");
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
    const auto twips = [&](int t) { return static_cast<LONG>(std::lround(t * dpi / 1440.0)); };
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, twips(6795));
    EXPECT_EQ(client.bottom, twips(2340));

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
    EXPECT_EQ(rectOf(FrmNelvo::CmdGo).right - rectOf(FrmNelvo::CmdGo).left, twips(3600 + 1140) - twips(3600));

    // Tab goes from the text box to the browse button, OK and Close, in reading order.
    for (int waited = 0; waited < 10000 && focusOf(w) != GetDlgItem(w, FrmNelvo::Text1); waited += 20) Sleep(20);
    ASSERT_EQ(focusOf(w), GetDlgItem(w, FrmNelvo::Text1));
    for (int next : {FrmNelvo::ComOut, FrmNelvo::CmdGo, FrmNelvo::ComExit}) {
        PostMessageW(focusOf(w), WM_KEYDOWN, VK_TAB, 0);
        for (int waited = 0; waited < 10000 && focusOf(w) != GetDlgItem(w, next); waited += 20) Sleep(20);
        EXPECT_EQ(focusOf(w), GetDlgItem(w, next)) << next;
    }
    // Escape does nothing, as in the Linux window; Enter presses the focused button (Close).
    PostMessageW(focusOf(w), WM_KEYDOWN, VK_ESCAPE, 0);
    Sleep(300);
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(IsWindowVisible(w));
    PostMessageW(focusOf(w), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(program.finish(), 0u);
}

// A picture of the screen once `window` shows ink, saved as renders/<name>.bmp.
bool picture(const char* name, HWND window) {
    for (int waited = 0; waited < 10000 && IsWindowVisible(window); waited += 100) {
        // Painted now, and given time to reach the screen.
        RedrawWindow(window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Sleep(300);
        RECT r{};
        GetClientRect(window, &r);
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
        if (r.left > r.right) std::swap(r.left, r.right);  // a mirrored window maps its corners swapped
        const Picture p = takePicture();
        // Inside the frame: the controls' letters, not the caption bar alone.
        const long area = (r.right - r.left) * (r.bottom - r.top);
        if (inkIn(p, r) > area / 50 + 50) {
            saveBmp(p, fs::current_path() / "renders" / (std::string(name) + ".bmp"));
            return true;
        }
        Sleep(100);
    }
    return false;
}

TEST(UpdateWindow, PicturesOfTheFiveMoments) {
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
        windowRun(inst, IDOK, [&](HWND dlg, const Shown& s) {
            if (s.text.find("INVOICES.MDB") != std::string::npos && !taken["failure"])
                taken["failure"] = picture("failure", dlg);
        });
    }
    for (const char* moment : {"window", "file-dialog", "version-question", "progress", "failure"})
        EXPECT_TRUE(taken[moment]) << "no picture with ink of " << moment;
}

TEST(UpdateWindow, SilentModeIsTheConsoleUpdatersDisk) {
    Installation inst;
    if (!inst.make({})) GTEST_SKIP() << "a real installation is there: not touched";
    const Outcome console = consoleRun(inst, L"cancel");
    inst.remove();
    ASSERT_TRUE(inst.make({}));
    useSettingsOf(inst);
    Program program(quoted(hostProgram(NELVO_DISK_PROGRAM)) + L" --silent --answer=cancel", true);
    std::string out;
    EXPECT_EQ(program.finish(&out), console.exitCode);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(console.shown.size())) << out;
    EXPECT_NE(out.find("\"answer\":2"), std::string::npos) << out;
    const auto files = inst.snapshot();
    EXPECT_EQ(listed(files), listed(console.files));
    EXPECT_TRUE(files == console.files) << differences(files, console.files);
}

}  // namespace
