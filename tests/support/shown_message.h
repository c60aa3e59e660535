// A message the user was shown, with the answer that closed it: as a test's user interface
// recorded it, or as a program's transcript line gave it.
#pragma once

#include <ostream>
#include <string>

#include "one_line.h"

namespace nelvo::test {

struct ShownMessage {
    std::string box;  // "system" or "dialog"
    int style = 0;
    std::string title;
    std::string text;
    int answer = 0;
    bool operator==(const ShownMessage&) const = default;
};

inline void PrintTo(const ShownMessage& m, std::ostream* os) {
    *os << "{" << m.box << ", style " << m.style << ", title \"" << m.title << "\", \"" << oneLine(m.text)
        << "\", answer " << m.answer << "}";
}

}  // namespace nelvo::test
