// How this run ends for whoever started it: whether a failure has been reported to the user.
// Every report of a failure passes here, the engine's and the front ends' alike, and every
// program reads its exit status here and nowhere else.
#pragma once

namespace nelvo {

// Exit statuses.
inline constexpr int kExitOk = 0;       // no failure was reported
inline constexpr int kExitFailure = 1;  // a failure was reported to the user
inline constexpr int kExitUsage = 2;    // the command line was not accepted

// Records that a failure was reported to the user. Thread-safe.
void noteFailureReported();
// Records a shown message of `style`; a failure style counts as a reported failure.
void noteMessageShown(int style);
// kExitFailure when a failure has been reported so far, else kExitOk.
int exitStatus();
// Testing aid: forgets the failures reported so far.
void resetReportedFailures();

}  // namespace nelvo
