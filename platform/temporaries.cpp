// The names of the temporaries that copies write beside their destination; the same on every
// system, so that a copy killed on one is cleaned up by the next.
#include <algorithm>
#include <mutex>
#include <random>

#include "platform/detail.h"

namespace nelvo::platform::detail {

namespace {
constexpr const char* kSuffixLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
}

std::string randomSuffix() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    std::string s;
    for (int i = 0; i < 8; ++i) s += kSuffixLetters[rng() % 36];
    return s;
}

std::string temporaryStem(const std::string& name) {
    size_t keep = std::min<size_t>(name.size(), 200);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + ".nelvo-";
}

bool isTemporaryName(std::string_view entry, const std::string& stem) {
    return entry.size() == stem.size() + 8 && entry.substr(0, stem.size()) == stem &&
           entry.substr(stem.size()).find_first_not_of(kSuffixLetters) == std::string_view::npos;
}

}  // namespace nelvo::platform::detail
