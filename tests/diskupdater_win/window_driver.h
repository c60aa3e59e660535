// Driving NelvoDisk.exe's windows from another process, as a user would: find a window of the
// program by its class or caption, read its controls, press its buttons (BM_CLICK), and take
// pictures of the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nelvo::test {

// A message the program showed and how it was answered.
struct Shown {
    // "system" (MessageBoxW, or the version question with its report button, which stands for
    // it) or "dialog" (the message dialog)
    std::string box;
    std::string text;  // line breaks as "\n"
    int answer = 0;    // the result code of the button pressed
    bool operator==(const Shown&) const = default;
};

std::string describe(const std::vector<Shown>& shown);

// A started program.
class Program {
public:
    // Starts `commandLine`; with `output`, its standard output is collected (read it with
    // finish()).
    explicit Program(const std::wstring& commandLine, bool output = false);
    ~Program();
    DWORD pid() const { return pid_; }
    bool running() const;
    // Waits for the end (at most two minutes) and returns the exit code; `out` gets the output.
    DWORD finish(std::string* out = nullptr);

private:
    HANDLE process_ = nullptr;
    HANDLE read_ = nullptr;
    DWORD pid_ = 0;
};

// The text of a control of another process.
std::wstring controlText(HWND w);
std::wstring classOf(HWND w);

// The first visible top-level window of `pid` for which `match` holds, waiting at most
// `timeoutMs`; null when none came.
HWND waitForWindow(DWORD pid, const std::function<bool(HWND)>& match, int timeoutMs = 60000);
// The update window, the system message box, the message dialog, the progress window, the
// report of what an update would do, the open-file and save-file dialogs.
bool isUpdateWindow(HWND w);
bool isSystemBox(HWND w);
bool isMessageDialog(HWND w);
bool isProgressWindow(HWND w);
bool isReportWindow(HWND w);
bool isFileDialog(HWND w);
// The version question's button that opens the report, or null.
HWND reportButtonOf(HWND dlg);

// Presses a button as a click does.
void press(HWND button);

// The message box or dialog of `pid` that is up now, if any.
HWND openMessage(DWORD pid);
// Reads it: box kind and text.
Shown readMessage(HWND dlg);
// Presses its button of result code `code`; false when it has none.
bool answer(HWND dlg, int code);
// The result code of its default button.
int defaultAnswer(HWND dlg);

// Answers every message of the run started in the update window `window` until the window
// is back to ready (or the program has ended): the version question with `versionAnswer`,
// every other message with its default button. `seen` is called with each message before it
// is answered, and `tick` on each look at the screen.
std::vector<Shown> answerUntilIdle(const Program& program, HWND window, int versionAnswer,
                                   const std::function<void(HWND, const Shown&)>& seen = {},
                                   const std::function<void()>& tick = {});
// The same, each message answered with the code that `choose` gives for it.
std::vector<Shown> answerEachUntilIdle(const Program& program, HWND window,
                                       const std::function<int(HWND, const Shown&)>& choose,
                                       const std::function<void()>& tick = {});
// Answers every message of `program`, a run without the update window, with the code that
// `choose` gives, until the program ends; returns them.
std::vector<Shown> answerUntilEnd(const Program& program, const std::function<int(HWND, const Shown&)>& choose);

// A picture of the whole screen.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // top row first, 0x00RRGGBB
};
Picture takePicture();
// Pixels inside `area` (screen coordinates) that differ from the area's commonest colour.
long inkIn(const Picture& p, RECT area);
void saveBmp(const Picture& p, const std::filesystem::path& file);

}  // namespace nelvo::test
