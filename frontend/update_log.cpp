#include "frontend/update_log.h"

#include <ctime>
#include <system_error>

#include "frontend/product_prefix.h"
#include "frontend/program_end.h"
#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/user_files.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

std::string localTime(const char* format) {
    const std::tm tm = platform::localTimeOf(std::time(nullptr));
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += " / ";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

UpdateLog::UpdateLog(std::string_view programName, std::string_view logFile) {
    // The log goes straight to the file, past the platform layer's operation hook: logging is
    // not part of the update and must not shift the numbering of its operations.
    try {
        fs::path native = platform::toNative(logFile);
        std::error_code ec;
        if (!fs::is_directory(native.parent_path(), ec)) return;
        if (!file_.open(native)) return;
        native_ = std::move(native);
    } catch (const Failure&) {
        return;
    }
    writeRaw("==== " + localTime("%Y-%m-%d %H:%M:%S") + " " + std::string(programName) + " ====\n");
}

UpdateLog::~UpdateLog() = default;

void UpdateLog::writeRaw(const std::string& text) {
    // A log that cannot be written must not stop the update.
    file_.write(text);
}

void UpdateLog::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!file_.isOpen()) return;
    writeRaw(localTime("%H:%M:%S") + " " + oneLine(text) + "\n");
}

int LoggingDialogs::SystemMessage(const std::string& text, int style) {
    const int answer = inner_.SystemMessage(text, style);
    log_.line("system message (style " + std::to_string(style) + ", answer " + std::to_string(answer) + "): " + text);
    return answer;
}

int LoggingDialogs::AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) {
    std::function<std::string()> logged;
    if (whatWillChange)
        logged = [this, whatWillChange] {
            log_.line("what will change: the preview was asked for");
            return whatWillChange();
        };
    const int answer = inner_.AskToInstall(prompt, logged);
    log_.line("system message (style " + std::to_string(mb::OkCancel) + ", answer " + std::to_string(answer) +
              "): " + prompt);
    return answer;
}

int LoggingDialogs::ShowMessageBox(const std::string& prompt, int style, const std::string& title) {
    const int answer = inner_.ShowMessageBox(prompt, style, title);
    std::string head = "message dialog (style " + std::to_string(style) + ", answer " + std::to_string(answer);
    if (!title.empty()) head += ", title \"" + title + "\"";
    log_.line(head + "): " + prompt);
    return answer;
}

void LoggingDialogs::EndProgram() {
    log_.line("program ended");
    inner_.EndProgram();
    // Only an implementation that breaks its contract returns; the program ends all the same.
    endProgram(exitStatus());
}

std::string LoggingDialogs::DateText(FileTime t) { return inner_.DateText(t); }

void LoggingDialogs::Progress(const ProgressStep& step) { inner_.Progress(step); }

std::optional<std::string> LoggingDialogs::AskPassword(const std::string& reason) {
    std::optional<std::string> answer = inner_.AskPassword(reason);
    log_.line("password asked (" + reason + "): " + (answer ? "a password was given" : "none was given"));
    return answer;
}

void LoggingDialogs::Note(const std::string& line) {
    log_.line(line);
    inner_.Note(line);
}

void logPrefix(UpdateLog& log, const ProductPrefix& prefix) {
    log.line("Wine prefix: " + prefix.describe());
    if (!prefix.rememberError.empty()) log.line("the chosen prefix is not remembered: " + prefix.rememberError);
}

}  // namespace nelvo
