// The user interface of silent mode: every message becomes one JSON line on an output stream.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "engine/user_dialogs.h"

namespace nelvo {

class SilentDialogs : public UserDialogs {
public:
    // `answer` answers OK/Cancel system boxes (mb::IdOk or mb::IdCancel); every other box
    // is answered as the user would by pressing Enter.
    explicit SilentDialogs(std::ostream& out, int answer = mb::IdOk);

    // Writes {"box":"system","style":S,"title":"Nelvo","text":"…","answer":A} and returns A:
    // `answer` for an OK/Cancel box (style & 7 == 1), else 1 (OK).
    int SystemMessage(const std::string& text, int style) override;
    // Writes {"box":"dialog","style":S,"title":"<title>","text":"…","answer":A} and returns A,
    // the result code of the dialog's default button (for styles 16 and 64: 1).
    int ShowMessageBox(const std::string& prompt, int style, const std::string& title) override;
    // endProgram(exitStatus()).
    [[noreturn]] void EndProgram() override;
    // fileDateText: the same text as the windows show.
    std::string DateText(FileTime t) override;
    // Ignored: there is nobody to show it to.
    void Progress(const ProgressStep& step) override;

private:
    void writeLine(const char* box, int style, const std::string& title, const std::string& text, int answer);

    std::ostream& out_;
    int answer_;
    std::mutex mutex_;
};

// `text` as a JSON string literal, quotes included. UTF-8 is kept; control characters are
// escaped; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

}  // namespace nelvo
