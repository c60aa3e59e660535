// Running the engine's long work off the UI thread.
#pragma once

#include <functional>

#include "engine/user_dialogs.h"
#include "frontend/failure_report.h"

namespace nelvo {

// Runs `work` on a worker thread and returns when it has ended; meanwhile the calling thread
// keeps handling its events, so windows repaint and the dialogs that the Qt user interface
// carries over to it are shown. Without a QCoreApplication, or off the application's thread,
// runs `work` on the calling thread.
// A Failure that escapes `work` is reported and ends the program (reportFailureAndEnd). Any
// other exception (such as ProgramEnded from a test's ending hook) is rethrown in the caller.
void runEngineWork(UserDialogs& ui, const std::function<void()>& work);

}  // namespace nelvo
