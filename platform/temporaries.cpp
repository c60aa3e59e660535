// The names of the temporaries that copies write beside their destination; the same on every
// system, so that a copy killed on one is cleaned up by the next.
#include <algorithm>
#include <mutex>
#include <random>

#include "platform/detail.h"
#include "platform/failure.h"

namespace nelvo::platform::detail {

namespace {
// Shared by the maker and the recogniser of suffixes; the 36 in randomSuffix is the length of this
// string.
constexpr const char* kSuffixLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
}

// The generator is one for the whole process and changes with each draw, hence the mutex.
std::string randomSuffix() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    std::string s;
    for (int i = 0; i < 8; ++i) s += kSuffixLetters[rng() % 36];
    return s;
}

// Keeps at most 200 bytes, so stem and suffix come to at most 1 + 200 + 7 + 8 = 216. The cut moves
// back to the start of a UTF-8 character: a three-byte letter at bytes 199 to 201 is dropped
// whole, leaving 199.
std::string temporaryStem(const std::string& name) {
    size_t keep = std::min<size_t>(name.size(), 200);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + ".nelvo-";
}

// The length is compared first, which also keeps the last substr within range. For the name "a"
// the stem has 9 bytes, so only entries of 17 can match.
bool isTemporaryName(std::string_view entry, const std::string& stem) {
    return entry.size() == stem.size() + 8 && entry.substr(0, stem.size()) == stem &&
           entry.substr(stem.size()).find_first_not_of(kSuffixLetters) == std::string_view::npos;
}

Failure ownFileRefusal(std::string_view windowsText, OwnFileFault fault) {
    const std::string path(windowsText);
    std::string what;
    switch (fault) {
    case OwnFileFault::Link:
        what = path + " is a link to another file";
        break;
    case OwnFileFault::NotPlain:
        what = path + " is not an ordinary file";
        break;
    case OwnFileFault::OtherNames:
        what = path + " has another name as well (a hard link), which may lie outside the installation";
        break;
    }
    return Failure(err::PermissionDenied,
                   what +
                       ". The updater writes its own files only as files of their own in the installation "
                       "folder, so nothing was written to it. Delete " +
                       path + " and run the update again.");
}

}  // namespace nelvo::platform::detail
