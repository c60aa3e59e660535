// The update log: one block per run appended to "Nelvo.log" in the installation folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/product.h"
#include "engine/user_dialogs.h"
#include "platform/user_files.h"

namespace nelvo {

class UpdateLog {
public:
    // Opens `logFile` (Windows text) for appending, creating the file when missing, and writes
    // the run's header line: the local time and `programName`. When the folder does not exist,
    // or the file is a link or has another name too, the log stays closed and every line is
    // dropped. The log is given no secret: no caller hands it one, and masking a secret's text
    // wherever it stands would tell a reader what the secret is.
    explicit UpdateLog(std::string_view programName, std::string_view logFile = kLogFile);
    ~UpdateLog();
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    bool isOpen() const { return file_.isOpen(); }
    // The native file written to (empty when closed).
    const std::filesystem::path& nativePath() const { return native_; }

    // Appends one line, prefixed with the time of day. Line breaks inside `text` become " / ".
    // The line is on disk when the call returns. Thread-safe.
    void line(std::string_view text);

private:
    void writeRaw(const std::string& text);

    std::filesystem::path native_;
    platform::AppendFile file_;
    std::mutex mutex_;
};

struct ProductPrefix;
// Writes which Wine prefix this run updates, and why, to `log`.
void logPrefix(UpdateLog& log, const ProductPrefix& prefix);

// Forwards every call to `inner` and records each message shown (box, style, title, text,
// answer), each Note and the end of the program in `log`.
class LoggingDialogs : public UserDialogs {
public:
    LoggingDialogs(UserDialogs& inner, UpdateLog& log) : inner_(inner), log_(log) {}

    int SystemMessage(const std::string& text, int style) override;
    int ShowMessageBox(const std::string& prompt, int style, const std::string& title) override;
    int AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) override;
    [[noreturn]] void EndProgram() override;
    std::string DateText(FileTime t) override;
    void Progress(const ProgressStep& step) override;
    void Note(const std::string& line) override;
    // Logs that the password was asked for and whether one was given, never the password.
    std::optional<std::string> AskPassword(const std::string& reason) override;

private:
    UserDialogs& inner_;
    UpdateLog& log_;
};

}  // namespace nelvo
