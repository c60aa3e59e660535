/*
 * Adds Unicode embedding marks to mixed text so that left-to-right parts keep their order inside
 * Hebrew sentences. Text is cut into lines, lines into words at spaces, and neighbouring
 * left-to-right words are joined into runs that are wrapped as one. Only marks are inserted; the
 * characters of the input all stay, in their order.
 */
#include "diskupdater_win/display_text.h"

#include <algorithm>
#include <vector>

namespace nelvo::win {

namespace {

constexpr wchar_t kLre = 0x202A;
constexpr wchar_t kRle = 0x202B;
constexpr wchar_t kPdf = 0x202C;

bool rightToLeft(wchar_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool strongLeftOrNumber(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
           (c >= 0x00C0 && c < 0x0590);
}

// One right-to-left letter disqualifies the whole word, and so does having no letter or digit. An
// empty word, from two spaces in a row, or a lone dash therefore ends a run: "12 - 15" becomes two
// runs.
bool leftToRightWord(const std::wstring& word) {
    bool strong = false;
    for (wchar_t c : word) {
        if (rightToLeft(c)) return false;
        strong = strong || strongLeftOrNumber(c);
    }
    return strong;
}

bool closesSentence(wchar_t c) { return std::wstring(L".,;:!?)]}\"'").find(c) != std::wstring::npos; }
bool opensSentence(wchar_t c) { return std::wstring(L"([{\"'").find(c) != std::wstring::npos; }

std::wstring displayLine(const std::wstring& line) {
    if (std::none_of(line.begin(), line.end(), rightToLeft)) return line;
    std::vector<std::wstring> words(1);
    for (wchar_t c : line) {
        if (c == L' ')
            words.emplace_back();
        else
            words.back() += c;
    }
    std::wstring out;
    for (size_t i = 0; i < words.size();) {
        if (i > 0) out += L' ';
        if (!leftToRightWord(words[i])) {
            out += words[i++];
            continue;
        }
        // Extends the run over the following words, so a path with a space such as "C:\Program
        // Files" is embedded as one piece.
        size_t end = i + 1;
        while (end < words.size() && leftToRightWord(words[end])) ++end;
        std::wstring run;
        for (size_t k = i; k < end; ++k) run += (k > i ? L" " : L"") + words[k];
        // Trims sentence punctuation from both ends of the run: for "(setup.exe)." head stops at 1
        // and tail at 10, leaving "setup.exe" inside the marks. The inner dot stays, as only the
        // ends are trimmed.
        size_t head = 0;
        while (head < run.size() && opensSentence(run[head])) ++head;
        size_t tail = run.size();
        while (tail > head && closesSentence(run[tail - 1])) --tail;
        // "C:" ends in its own character, not in the sentence's.
        if (tail < run.size() && run[tail] == L':' && tail + 1 == run.size() && tail - head == 1) ++tail;
        out += run.substr(0, head) + kLre + run.substr(head, tail - head) + kPdf + run.substr(tail);
        i = end;
    }
    // A line with left-to-right parts goes in a right-to-left embedding as well: Wine's static
    // control reads a line left to right whatever its WS_EX_RTLREADING says, and would put the
    // sentence's parts in reverse order around a path.
    if (out == line) return out;
    return kRle + out + kPdf;
}

}  // namespace

std::wstring displayText(const std::wstring& text) {
    std::wstring out;
    size_t start = 0;
    // Equality is allowed so that the empty line after a final break is still visited. In "\r\n"
    // the two breaks enclose an empty line, and both are copied unchanged.
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != L'\n' && text[end] != L'\r') ++end;
        out += displayLine(text.substr(start, end - start));
        if (end == text.size()) break;
        out += text[end];
        start = end + 1;
    }
    return out;
}

}  // namespace nelvo::win
