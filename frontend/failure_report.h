// What happens to a failure that nothing inside the update handled.
#pragma once

#include <functional>

#include "engine/user_dialogs.h"
#include "platform/failure.h"

namespace nelvo {

// Reports a failure that nothing handled: the system message box with its description and
// the critical icon (style 16), then ends the program (ui.EndProgram()).
[[noreturn]] void reportFailureAndEnd(UserDialogs& ui, const Failure& failure);

// Runs `work` on the calling thread; a Failure that escapes it is reported and ends the
// program (reportFailureAndEnd). Other exceptions pass.
void runReportingFailures(UserDialogs& ui, const std::function<void()>& work);

}  // namespace nelvo
