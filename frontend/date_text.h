// How the programs write a file's date in their messages.
#pragma once

#include <string>

#include "engine/user_dialogs.h"

namespace nelvo {

// The Hebrew short date and time of Windows, "dd/MM/yyyy HH:mm:ss" in local time, without the
// time at midnight; "" for the empty date. The same whatever the locale, in the windows and in
// silent mode, so that a transcript reads as the window did.
std::string fileDateText(FileTime t);

}  // namespace nelvo
