#include "frontend/silent_dialogs.h"

#include "frontend/date_text.h"
#include "frontend/program_end.h"
#include "platform/utf8.h"

namespace nelvo {

std::string jsonString(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t cp;
            const size_t n = platform::decodeUtf8(text, i, cp);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text, i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

SilentDialogs::SilentDialogs(std::ostream& out, int answer) : out_(out), answer_(answer) {}

void SilentDialogs::writeLine(const char* box, int style, const std::string& title, const std::string& text,
                              int answer) {
    std::lock_guard lock(mutex_);
    out_ << "{\"box\":\"" << box << "\",\"style\":" << style << ",\"title\":" << jsonString(title)
         << ",\"text\":" << jsonString(text) << ",\"answer\":" << answer << "}\n";
    out_.flush();
}

int SilentDialogs::SystemMessage(const std::string& text, int style) {
    const int answer = (style & 7) == 1 ? answer_ : mb::IdOk;
    noteMessageShown(style);
    writeLine("system", style, "Nelvo", text, answer);
    return answer;
}

int SilentDialogs::ShowMessageBox(const std::string& prompt, int style, const std::string& title) {
    const int answer = messageBoxDefaultResult(style);
    noteMessageShown(style);
    writeLine("dialog", style, title, prompt, answer);
    return answer;
}

void SilentDialogs::EndProgram() {
    {
        std::lock_guard lock(mutex_);
        out_.flush();
    }
    endProgram(exitStatus());
}

std::string SilentDialogs::DateText(FileTime t) { return fileDateText(t); }

void SilentDialogs::Progress(const ProgressStep&) {}

}  // namespace nelvo
