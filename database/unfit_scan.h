// A look for values that their new fields cannot hold, on its own connection and thread,
// so that it costs the bulk copy running meanwhile next to nothing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace nelvo::db::detail {

class UnfitScan {
public:
    enum class Result { Clean, Found, Unknown };

    // Opens `nativePath` read-only and runs `query` (which yields a row when some value does
    // not fit) on a thread of its own. Returns once the scan holds its read lock, so that no
    // writer can change the file between the scan and a copy that starts afterwards.
    UnfitScan(const std::string& nativePath, const std::string& query);
    ~UnfitScan();
    UnfitScan(const UnfitScan&) = delete;
    UnfitScan& operator=(const UnfitScan&) = delete;

    // False when the scan could not start; wait() then gives Unknown.
    bool started() const { return started_; }
    // Asks the scan to stop early; its result is then Unknown unless it already had one.
    void cancel();
    // Waits for the scan and returns what it found.
    Result wait();

private:
    void run(std::string nativePath, std::string query);

    std::mutex mutex_;
    std::condition_variable ready_;
    bool lockHeld_ = false;
    bool gaveUp_ = false;
    bool started_ = false;
    sqlite3* db_ = nullptr;
    Result result_ = Result::Unknown;
    std::thread thread_;
};

}  // namespace nelvo::db::detail
