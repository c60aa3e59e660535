// Connect strings and password verifiers from any bytes: the password is a part of the
// connect string, a verifier never accepts what it was not made from, and a stored
// verifier of any shape is refused or checked without harm.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>

#include "database/dao.h"
#include "fuzz_support.h"

namespace {

using namespace nelvo;

// Iteration counts above this only make a run slow; the count's own limits are not what
// is fuzzed here.
constexpr long kFastIterations = 2000;

bool slowVerifier(std::string_view verifier) {
    const size_t a = verifier.find('$');
    if (a == std::string_view::npos) return false;
    const size_t b = verifier.find('$', a + 1);
    const std::string_view count =
        verifier.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    long n = 0;
    const auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    return ec == std::errc::result_out_of_range || (ec == std::errc() && n > kFastIterations);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string connect = input.ConsumeRandomLengthString(200);
    const std::string password = input.ConsumeRandomLengthString(40);
    const std::string verifier = input.ConsumeRemainingBytesAsString();

    const std::string found = db::passwordOf(connect);
    fuzz::require(found.empty() || connect.find(found) != std::string::npos,
                  "the password is not in the connect string");
    if (password.find(';') == std::string::npos) {
        fuzz::require(db::passwordOf("MS Access;PWD=" + password) == password, "the password part is not read back");
        fuzz::require(db::passwordOf(connect + ";PWD=" + password).size() <= connect.size() + password.size() + 5,
                      "a password longer than its connect string");
    }

    if (!slowVerifier(verifier)) (void)db::checkPasswordVerifier(password, verifier);

    const std::string made = db::makePasswordVerifier(password, 1 + static_cast<int>(size % 3));
    // '#' is in no verifier's alphabet: a password with it can only show up if written there.
    if (password.find('#') != std::string::npos)
        fuzz::require(made.find(password) == std::string::npos, "a verifier that holds its password");
    fuzz::require(db::checkPasswordVerifier(password, made), "a verifier refuses its own password");
    fuzz::require(!db::checkPasswordVerifier(password + "x", made), "a verifier accepts another password");
    return 0;
}
