#include "frontend/date_text.h"

#include <ctime>

#include "platform/user_files.h"

namespace nelvo {

std::string fileDateText(FileTime t) {
    if (t.empty()) return {};
    const std::time_t secs = std::chrono::system_clock::to_time_t(*t.when);
    const std::tm tm = platform::localTimeOf(secs);
    char buf[32];
    if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
        std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
    else
        std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
    return buf;
}

}  // namespace nelvo
