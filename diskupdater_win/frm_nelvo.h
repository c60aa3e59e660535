// FrmNelvo for Windows: the update window of NelvoDisk in plain Win32, with the captions,
// sizes and behaviour of the Qt window (diskupdater/frm_nelvo.h).
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "diskupdater_win/win_dialogs.h"
#include "frontend/disk_update.h"
#include "frontend/update_log.h"
#include "frontend/updater_settings.h"

namespace nelvo::win {

class FrmNelvo {
public:
    enum class State {
        Idle,      // ready for an action
        Waiting,   // a started program runs; its folder is read when it ends
        Updating,  // the version check and the pass, or a restore, run on the worker thread
    };

    // Control ids. None is IDOK or IDCANCEL: Enter in the text box and Escape do nothing, as in
    // the Qt window.
    enum Control { Frame1 = 101, Label1, Text1, ComOut, CmdGo, ComExit, CmdRestore };

    // Every message is also written to `log`, if any.
    FrmNelvo(const UpdaterSettings& settings, UpdateLog* log);
    ~FrmNelvo();
    FrmNelvo(const FrmNelvo&) = delete;
    FrmNelvo& operator=(const FrmNelvo&) = delete;

    // Creates and shows the window; runs its messages until it is closed.
    int run();

    static const wchar_t* const kCaption;
    static const wchar_t* const kRestoringText;

private:
    static INT_PTR CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void layOut();

    void CmdGo_Click();
    void ComOut_Click();
    void ComExit_Click();
    // Puts back the program and the databases that the last update changed; asks first when
    // some of them changed since.
    void CmdRestore_Click();

    void guarded(const std::function<void()>& step);
    void awaitProgram(std::unique_ptr<platform::StartedProcess> process);
    void checkStarted();
    void afterLaunch();
    // Long work on the worker thread; its messages come back here as sent messages, and the
    // window is idle again when it has ended.
    void runOnWorker(std::function<void()> work);
    void workEnded();
    void setState(State state, const std::wstring& waitingFor = {});
    void setText1(const std::string& text);

    WinUserDialogs winDialogs_;
    std::unique_ptr<LoggingDialogs> logging_;
    UserDialogs* ui_;
    DiskUpdate update_;
    HWND hwnd_ = nullptr;
    State state_ = State::Idle;
    std::wstring startedName_;
    std::unique_ptr<platform::StartedProcess> started_;
    std::thread worker_;
    std::exception_ptr workerError_;
    HFONT windowFont_ = nullptr, labelFont_ = nullptr, textFont_ = nullptr, restoreFont_ = nullptr;
};

}  // namespace nelvo::win
