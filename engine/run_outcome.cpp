#include "engine/run_outcome.h"

#include <atomic>

#include "engine/message_style.h"

namespace nelvo {

namespace {
// Set from whichever thread shows a message; read once, as the program ends.
std::atomic<bool> g_failureReported{false};
}  // namespace

void noteFailureReported() { g_failureReported = true; }

void noteMessageShown(int style) {
    if (isFailureStyle(style)) noteFailureReported();
}

int exitStatus() { return g_failureReported ? kExitFailure : kExitOk; }

void resetReportedFailures() { g_failureReported = false; }

}  // namespace nelvo
