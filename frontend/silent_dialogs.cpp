#include "frontend/silent_dialogs.h"

#include "frontend/date_text.h"
#include "frontend/program_end.h"

namespace nelvo {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not well formed.
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string jsonString(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8Length(text, i);
            if (n == 0) { out += "\xEF\xBF\xBD"; ++i; }
            else { out.append(text, i, n); i += n; }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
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

int defaultButtonCode(int style) {
    static const int sets[][3] = {
        {1, 0, 0},  // OK
        {1, 2, 0},  // OK, Cancel
        {3, 4, 5},  // Abort, Retry, Ignore
        {6, 7, 2},  // Yes, No, Cancel
        {6, 7, 0},  // Yes, No
        {4, 2, 0},  // Retry, Cancel
    };
    // Same order of tests as the dialog: the first that holds decides.
    int set;
    if ((style & 1) && (style & 4)) set = 5;
    else if (style & 4) set = 4;
    else if ((style & 1) && (style & 2)) set = 3;
    else if (style & 1) set = 1;
    else if (style & 2) set = 2;
    else set = 0;
    int index = (style & 0x200) ? 2 : (style & 0x100) ? 1 : 0;
    // A default bit naming a button that the set lacks falls back to the first button.
    if (sets[set][index] == 0) index = 0;
    return sets[set][index];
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
    const int answer = defaultButtonCode(style);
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
