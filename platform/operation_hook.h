// The count of file and database operations, and the hook that tests use to fail or end the
// program at one of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace nelvo::platform {

// Testing aid: a function called with the operation's name ("copy", "delete", "rename",
// "replace", "flush", "list", "getfile", "exists", "profile", "open-db", ...) before every file
// and database operation.
// It may throw a Failure to make that operation fail, or end the process. Empty to turn off.
// In builds made for testing (NELVO_TEST_HOOKS), also set from the environment:
// NELVO_FAULT_AT=N makes the Nth operation fail; NELVO_KILL_AT=N kills the process (SIGKILL)
// at the Nth; NELVO_TRACE_OPS=FILE appends each operation's number and name to FILE. Other
// builds ignore these variables.
using OperationHook = std::function<void(std::string_view operation)>;
void setOperationHook(OperationHook hook);
// Calls the hook (and the environment's settings) for `operation`.
void checkpoint(std::string_view operation);
// How many operations this process has counted so far (the N of the last checkpoint).
std::uint64_t operationCount();
// True when this build obeys the environment's switches above.
bool environmentSwitchesBuiltIn();

}  // namespace nelvo::platform
