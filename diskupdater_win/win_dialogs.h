// The user interface of NelvoDisk for Windows: the system message box, the message dialog, the
// version question with its report, the date text and the progress window. Callable from the engine's worker thread: each message is
// carried to the window's thread (a sent window message) and the worker waits for its answer,
// so that every dialog is modal on the window's thread.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>

#include "engine/user_dialogs.h"

namespace nelvo::win {

// Sent to the window of a WinUserDialogs: lParam points to a std::function<void()> to run there.
inline constexpr UINT kRunHere = WM_APP + 1;
// Posted to it: show the latest progress step.
inline constexpr UINT kShowProgress = WM_APP + 2;

// Control ids of the progress window.
enum ProgressControl {
    kProgressHeading = 2001,
    kProgressDatabase,
    kProgressPath,
    kProgressCompany,
    kProgressTable,
    kProgressRowsText,
    kProgressRows
};

class WinUserDialogs : public UserDialogs {
public:
    WinUserDialogs() = default;
    ~WinUserDialogs() override;

    // The window that owns the dialogs and whose thread shows them; its procedure must pass
    // kRunHere and kShowProgress to handleMessage.
    void setOwner(HWND owner);

    // MessageBoxW captioned "Nelvo", right to left (MB_RTLREADING | MB_RIGHT).
    int SystemMessage(const std::string& text, int style) override;
    // The version question. With `whatWillChange`, it is asked in the message dialog captioned
    // "Nelvo" with a third button, "מה ישתנה", that opens the report window (report_window.h);
    // the question is asked again once that closes, and its answer is given once no report is
    // still being made. Escape and the close button answer Cancel, as in the system's box.
    // Without, it is SystemMessage's.
    int AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) override;
    // The message dialog (message_dialog.h).
    int ShowMessageBox(const std::string& prompt, int style, const std::string& title) override;
    [[noreturn]] void EndProgram() override;
    std::string DateText(FileTime t) override;
    // Shows the progress window (not modal); only the latest step is drawn; hidden when finished.
    void Progress(const ProgressStep& step) override;

    // Handles kRunHere and kShowProgress; false for any other message.
    bool handleMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    HWND progressWindow() const { return progress_; }

private:
    // Runs `work` on the owner's thread and returns when it has run.
    void onWindowThread(const std::function<void()>& work);
    void showProgressHere();

    HWND owner_ = nullptr;
    DWORD ownerThread_ = 0;
    HWND progress_ = nullptr;
    std::mutex progressMutex_;
    std::optional<ProgressStep> pendingStep_;
};

}  // namespace nelvo::win
