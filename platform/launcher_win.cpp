/*
 * Starts a program or opens a document through ShellExecuteExW and follows it with a process
 * handle and a job object. startFile checks the path, takes the secret variables out of the
 * environment for the length of the launch and puts them back before it reports a failure or
 * returns. The WindowsProcess it returns owns both handles: it waits for the process first and
 * then, for a limited time, for what is left in the job.
 */
#include "platform/launcher.h"

#include "platform/detail.h"
#include "platform/detail_win.h"

#include <shellapi.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo::platform {

namespace {

class WindowsProcess : public StartedProcess {
public:
    explicit WindowsProcess(HANDLE process) : process_(process) {
        // The programs it starts join its job, so that they can be waited for as well.
        if (process_) {
            job_ = ::CreateJobObjectW(nullptr, nullptr);
            // When there is no job, jobAlive stays false and only the process itself is waited
            // for.
            if (job_ && !::AssignProcessToJobObject(job_, process_)) {
                ::CloseHandle(job_);
                job_ = nullptr;
            }
        }
    }
    ~WindowsProcess() override {
        if (process_) ::CloseHandle(process_);
        // Closing the job leaves its programs running, since no kill-on-close limit was set on it.
        if (job_) ::CloseHandle(job_);
    }

    bool running() override {
        if (!process_) return false;
        if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return true;
        return jobWaited();
    }

    int wait() override {
        // A document handed to a program that was already running gives no process to wait for.
        if (!process_) return -1;
        ::WaitForSingleObject(process_, INFINITE);
        while (jobWaited()) ::Sleep(50);
        DWORD code = 0;
        return ::GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    }

    bool outlived() override { return jobAlive(); }

private:
    bool jobAlive() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        return job_ &&
               ::QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) &&
               info.ActiveProcesses > 0;
    }

    bool jobWaited() {
        if (!jobAlive()) return false;
        // The count starts at the first look after the process has ended, not at the end itself; 0
        // means not started yet. The limit of 60 seconds becomes 60000 milliseconds.
        if (!ended_) ended_ = ::GetTickCount64();
        return ::GetTickCount64() - ended_ < static_cast<ULONGLONG>(kLeftRunningWaitSeconds) * 1000;
    }

    HANDLE process_;
    HANDLE job_ = nullptr;
    ULONGLONG ended_ = 0;
};

}  // namespace

void dropSecretsFromEnvironment() {
    for (std::string_view name : kSecretVariables) {
        const std::wstring wide = detail::widen(name);
        ::SetEnvironmentVariableW(wide.c_str(), nullptr);
        ::_wputenv((wide + L"=").c_str());  // the C library keeps a copy of its own
    }
}

std::unique_ptr<StartedProcess> startFile(std::string_view path) {
    if (path.empty()) throw Failure(err::FileNotFound, "File not found: " + std::string(path));
    const detail::Resolved r = detail::resolve(path);
    const DWORD a = ::GetFileAttributesW(r.native.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) throw Failure(err::FileNotFound, "File not found: " + std::string(path));
    const std::filesystem::path folder = (a & FILE_ATTRIBUTE_DIRECTORY) ? r.native : r.native.parent_path();
    const std::wstring file = r.native.wstring();
    const std::wstring dir = folder.wstring();

    // The file's own verb: a program runs, a document opens in its program.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS hands over the handle that WindowsProcess later closes. NOASYNC keeps the
    // call from returning before the launch is done; otherwise the secrets could be back in the
    // environment too early.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = file.c_str();
    info.lpDirectory = dir.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The started program inherits this process's environment: the secrets are out of it
    // while the program starts, and back for this program afterwards.
    std::vector<std::pair<std::wstring, std::wstring>> hidden;
    for (std::string_view name : kSecretVariables) {
        const std::wstring wide = detail::widen(name);
        // Without a buffer the call returns the size with the final null, and 0 for a variable
        // that is not set. A value of 5 characters gives n = 6; the second call returns 5, and the
        // text is cut to that.
        const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        if (n == 0) continue;
        std::wstring value(n, L'\0');
        value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), n));
        hidden.emplace_back(wide, value);
        ::SetEnvironmentVariableW(wide.c_str(), nullptr);
    }
    const BOOL started = ::ShellExecuteExW(&info);
    // Read before the variables are restored, because those calls can change the last error.
    const DWORD startError = ::GetLastError();
    for (const auto& [name, value] : hidden) ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    if (!started) {
        const DWORD e = startError;
        const bool program = file.size() >= 4 && ::_wcsicmp(file.c_str() + file.size() - 4, L".exe") == 0;
        throw Failure(err::DeviceIo, std::string(program ? "Cannot start " : "Cannot open ") + std::string(path) +
                                         " (Windows error " + std::to_string(e) + ")");
    }
    return std::make_unique<WindowsProcess>(info.hProcess);
}

}  // namespace nelvo::platform
