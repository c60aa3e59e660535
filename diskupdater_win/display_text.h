// Hebrew sentences as the Win32 controls draw them: dates, numbers, paths and other
// left-to-right parts kept in their own order (the rule of msgbox/display_text.h).
#pragma once

#include <string>

namespace nelvo::win {

// `text` for drawing right to left: each run of words without Hebrew or Arabic letters that
// holds a letter or digit is wrapped in a left-to-right embedding (U+202A ... U+202C), the
// punctuation that closes or opens the sentence left outside, and then the line itself in a
// right-to-left embedding (U+202B ... U+202C). A line without such runs, or without
// right-to-left letters, is kept as it is. Line breaks are kept. For drawing only.
std::wstring displayText(const std::wstring& text);

}  // namespace nelvo::win
