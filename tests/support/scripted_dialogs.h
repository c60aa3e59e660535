// The user of the tests: a scripted one in place of the windows, and a recorder around a real
// user interface.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/user_dialogs.h"
#include "shown_message.h"

namespace nelvo::test {

// Thrown by the scripted EndProgram so a test can see that the program would end.
struct ProgramEnded {};

// "YYYY-MM-DD HH:MM" in UTC, the time left out at midnight: a date text that does not depend on
// the machine's locale or zone.
inline std::string utcDateText(FileTime t) {
    if (t.empty()) return "";
    const time_t secs = std::chrono::system_clock::to_time_t(*t.when);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[32];
    if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
        strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    else
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// Records every message, note and progress step and answers from `answers` (OK once they run
// out). EndProgram runs `onEnd` when set (it may end the process or throw an exception of its
// own), else throws ProgramEnded. The `on…` observers see each call as it happens, for a
// child process that may be killed before it could write what it recorded.
class ScriptedDialogs : public UserDialogs {
public:
    std::vector<ShownMessage> messages;
    std::deque<int> answers;
    std::vector<std::string> notes;
    std::vector<ProgressStep> steps;
    // Answers to AskPassword, in order (nothing once they run out), and the reasons asked.
    std::deque<std::optional<std::string>> passwords;
    std::vector<std::string> passwordRequests;

    std::function<void(const ShownMessage&)> onMessage;
    std::function<void(const ProgressStep&)> onProgress;
    std::function<void(const std::string&)> onNote;
    std::function<void()> onEnd;
    std::function<std::string(FileTime)> dateText = utcDateText;

    int SystemMessage(const std::string& text, int style) override { return shown({"system", style, "Nelvo", text}); }
    int ShowMessageBox(const std::string& prompt, int style, const std::string& title) override {
        return shown({"dialog", style, title, prompt});
    }
    [[noreturn]] void EndProgram() override {
        if (onEnd) onEnd();
        throw ProgramEnded{};
    }
    std::string DateText(FileTime t) override { return dateText(t); }
    void Progress(const ProgressStep& step) override {
        steps.push_back(step);
        if (onProgress) onProgress(step);
    }
    void Note(const std::string& line) override {
        notes.push_back(line);
        if (onNote) onNote(line);
    }

    std::optional<std::string> AskPassword(const std::string& reason) override {
        passwordRequests.push_back(reason);
        if (passwords.empty()) return std::nullopt;
        std::optional<std::string> answer = passwords.front();
        passwords.pop_front();
        return answer;
    }

    // Every note, each ended by a line break.
    std::string allNotes() const {
        std::string all;
        for (const auto& n : notes) all += n + "\n";
        return all;
    }

private:
    int shown(ShownMessage m) {
        if (!answers.empty()) {
            m.answer = answers.front();
            answers.pop_front();
        } else {
            m.answer = mb::IdOk;
        }
        messages.push_back(m);
        if (onMessage) onMessage(messages.back());
        return m.answer;
    }
};

// Passes every call on to a real user interface and records each message with the answer it
// got. The engine may call from its worker thread while the test reads on the UI thread.
class RecordingDialogs : public UserDialogs {
public:
    explicit RecordingDialogs(UserDialogs& inner) : inner_(inner) {}

    int SystemMessage(const std::string& text, int style) override {
        const int answer = inner_.SystemMessage(text, style);
        record({"system", style, "Nelvo", text, answer});
        return answer;
    }
    int ShowMessageBox(const std::string& prompt, int style, const std::string& title) override {
        const int answer = inner_.ShowMessageBox(prompt, style, title);
        record({"dialog", style, title, prompt, answer});
        return answer;
    }
    int AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) override {
        const int answer = inner_.AskToInstall(prompt, whatWillChange);
        record({"system", mb::OkCancel, "Nelvo", prompt, answer});
        return answer;
    }
    [[noreturn]] void EndProgram() override {
        inner_.EndProgram();
        std::abort();  // only an implementation that breaks its contract returns
    }
    std::string DateText(FileTime t) override { return inner_.DateText(t); }
    void Progress(const ProgressStep& step) override { inner_.Progress(step); }
    void Note(const std::string& line) override { inner_.Note(line); }
    std::optional<std::string> AskPassword(const std::string& reason) override { return inner_.AskPassword(reason); }

    // The messages recorded since the last call, in order.
    std::vector<ShownMessage> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(shown_, {});
    }

private:
    void record(ShownMessage m) {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(m));
    }

    UserDialogs& inner_;
    std::mutex mutex_;
    std::vector<ShownMessage> shown_;
};

}  // namespace nelvo::test
