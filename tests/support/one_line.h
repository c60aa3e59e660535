// Message text on one line, for transcripts and failure output: a line break is written as
// its escape, so that one message stays one line.
#pragma once

#include <string>
#include <string_view>

namespace nelvo::test {

inline std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

}  // namespace nelvo::test
