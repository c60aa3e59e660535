#include "platform/operation_hook.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/detail.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo::platform {

namespace {

std::mutex hookMutex;
OperationHook hook;
std::atomic<std::uint64_t> operationCounter{0};

#ifdef NELVO_TEST_HOOKS
std::uint64_t envNumber(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    return (end && *end == '\0') ? n : 0;
}

void trace(const char* file, std::uint64_t n, std::string_view op) {
    // Opened per line, so that the line is on disk even when the next step kills us.
    std::ofstream out(pathFromUtf8(file), std::ios::binary | std::ios::app);
    out << n << ' ' << op << '\n';
}
#endif

}  // namespace

void setOperationHook(OperationHook h) {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = std::move(h);
}

std::uint64_t operationCount() { return operationCounter.load(); }

bool environmentSwitchesBuiltIn() {
#ifdef NELVO_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

void checkpoint(std::string_view operation) {
#ifndef NELVO_TEST_HOOKS
    ++operationCounter;
#else
    const std::uint64_t n = ++operationCounter;
    // Only in builds made for testing: a shipped program must not let its environment kill it
    // in the middle of a swap or make it append to a file of the caller's choosing.
    if (const char* file = std::getenv("NELVO_TRACE_OPS"); file && *file) trace(file, n, operation);
    if (envNumber("NELVO_KILL_AT") == n) detail::endProcessAtOnce();
    if (envNumber("NELVO_FAULT_AT") == n)
        throw Failure(err::DeviceIo,
                      "Injected fault at operation " + std::to_string(n) + " (" + std::string(operation) + ")");
#endif
    OperationHook h;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = hook;
    }
    if (h) h(operation);
}

}  // namespace nelvo::platform
