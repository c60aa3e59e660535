// Failures as a user reads them: a Hebrew sentence that says what happened and what to do,
// then the technical description on its own line.
#pragma once

#include <string>
#include <string_view>

namespace nelvo {

// `hebrew` (what happened, what to do), a line break, then `technical` (the failure's number
// and its English text) with runs of path separators made one.
std::string userFailure(std::string_view hebrew, std::string_view technical);

// True when the first letter of `text` is Hebrew: a message that already says what happened
// and what to do.
bool beginsInHebrew(std::string_view text);

// A failure's description as a user reads it: unchanged when it begins with a Hebrew sentence;
// otherwise a Hebrew sentence chosen by its `number` (what happened, what to do), then, on its
// own line, the number and the description, with runs of path separators made one.
std::string hebrewFirst(int number, std::string_view description);

// A Windows path as a user should read it: the spelling of the files on disk where they exist
// (letter case included), one separator between components, the final separator kept.
std::string shownPath(std::string_view path);

}  // namespace nelvo
