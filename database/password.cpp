// Database passwords: the connect string, and the verifier that a protected file keeps
// in place of the password itself.
#include <array>
#include <charconv>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "database/crypto.h"
#include "database/database_impl.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo::db {

namespace {

constexpr std::string_view kScheme = "pbkdf2_sha256";
constexpr int kHashBytes = 32;
// Beyond this a stored verifier would only serve to stall the open.
constexpr long kMaxIterations = 10'000'000;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

// An upgrade opens the installed file twice, and every company's new copy carries the
// template's verifier: a pair that matched once is not derived again, which at ten
// thousand rounds each costs more than copying a small database.
class MatchedPairs {
public:
    bool contains(std::string_view verifier, std::string_view password) {
        const Digest d = digestOf(password);
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Pair& p : pairs_)
            if (p.verifier == verifier && crypto::sameBytes(p.password.data(), d.data(), d.size())) return true;
        return false;
    }
    void add(std::string_view verifier, std::string_view password) {
        const Digest d = digestOf(password);
        std::lock_guard<std::mutex> lock(mutex_);
        pairs_.push_front({std::string(verifier), d});
        if (pairs_.size() > kKept) pairs_.pop_back();
    }

private:
    using Digest = std::array<unsigned char, 32>;
    struct Pair {
        std::string verifier;
        Digest password;  // its SHA-256, not the password itself
    };
    static constexpr size_t kKept = 16;
    static Digest digestOf(std::string_view password) { return crypto::sha256(password); }
    std::mutex mutex_;
    std::deque<Pair> pairs_;
};

MatchedPairs& matchedPairs() {
    static MatchedPairs pairs;
    return pairs;
}

bool derive(std::string_view password, std::string_view salt, int iterations, unsigned char* out, int length) {
    return iterations > 0 && length > 0 &&
           crypto::pbkdf2Sha256(password, salt, static_cast<unsigned>(iterations), out, static_cast<size_t>(length));
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const unsigned char* bytes, int length) {
    std::string out;
    for (int i = 0; i < length; i += 3) {
        const unsigned v = static_cast<unsigned>(bytes[i]) << 16 | (i + 1 < length ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < length ? bytes[i + 2] : 0);
        out += kBase64[v >> 18 & 63];
        out += kBase64[v >> 12 & 63];
        out += i + 1 < length ? kBase64[v >> 6 & 63] : '=';
        out += i + 2 < length ? kBase64[v & 63] : '=';
    }
    return out;
}

// Decodes standard base64 with its padding; false for anything else.
bool unbase64(std::string_view text, std::vector<unsigned char>& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool pad = c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
        if (!alnum && c != '+' && c != '/' && !pad) return false;
    }
    out.clear();
    unsigned v = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        v = v << 6 | static_cast<unsigned>(std::string_view(kBase64).find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(v >> bits & 0xFF));
        }
    }
    return true;
}

std::string randomSalt() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./";
    unsigned char bytes[16];
    if (!crypto::randomBytes(bytes, sizeof bytes))
        throw Failure(dberr::Generic, "No random source for a password salt.");
    std::string salt;
    for (unsigned char b : bytes) salt += kAlphabet[b % 64];
    return salt;
}

}  // namespace

std::string passwordOf(std::string_view connect) {
    size_t start = 0;
    while (start <= connect.size()) {
        size_t end = connect.find(';', start);
        if (end == std::string_view::npos) end = connect.size();
        std::string_view part = connect.substr(start, end - start);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        if (startsWithNoCase(part, "PWD=")) return std::string(part.substr(4));
        start = end + 1;
    }
    return {};
}

std::string makePasswordVerifier(std::string_view password, int iterations) {
    if (iterations < 1 || iterations > kMaxIterations)
        throw Failure(err::InvalidArgument, "Invalid iteration count for a password verifier.");
    const std::string salt = randomSalt();
    unsigned char hash[kHashBytes];
    if (!derive(password, salt, iterations, hash, kHashBytes))
        throw Failure(dberr::Generic, "Could not compute a password verifier.");
    std::string verifier =
        std::string(kScheme) + "$" + std::to_string(iterations) + "$" + salt + "$" + base64(hash, kHashBytes);
    crypto::wipe(hash, sizeof hash);
    return verifier;
}

bool checkPasswordVerifier(std::string_view password, std::string_view verifier) {
    if (matchedPairs().contains(verifier, password)) return true;
    // scheme$iterations$salt$hash
    std::string_view parts[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t end = i < 3 ? verifier.find('$', start) : verifier.size();
        if (end == std::string_view::npos) return false;
        parts[i] = verifier.substr(start, end - start);
        start = end + 1;
    }
    if (parts[0] != kScheme || parts[3].find('$') != std::string_view::npos) return false;
    long iterations = 0;
    const auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || iterations < 1 || iterations > kMaxIterations)
        return false;
    std::vector<unsigned char> stored;
    if (!unbase64(parts[3], stored) || stored.size() < 16 || stored.size() > 64) return false;
    std::vector<unsigned char> computed(stored.size());
    if (!derive(password, parts[2], static_cast<int>(iterations), computed.data(), static_cast<int>(computed.size())))
        return false;
    const bool same = crypto::sameBytes(computed.data(), stored.data(), stored.size());
    crypto::wipe(computed.data(), computed.size());
    if (same) matchedPairs().add(verifier, password);
    return same;
}

void setDatabasePassword(std::string_view path, std::string_view password) {
    platform::checkpoint("open-db");
    std::filesystem::path native;
    try {
        native = platform::toNative(path);
    } catch (const Failure&) {
        throw Failure(dberr::CouldNotFindFile, "Could not find file '" + std::string(path) + "'.");
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native, ec))
        throw Failure(dberr::CouldNotFindFile, "Could not find file '" + std::string(path) + "'.");
    if (!detail::hasSqliteHeader(native)) throw Failure(dberr::UnrecognizedFormat, detail::unrecognizedFormat(path));

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(platform::utf8Of(native).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    auto fail = [&](int code) {
        const Failure f = (code & 0xff) == SQLITE_BUSY
                              ? Failure(dberr::FileInUse, detail::fileInUse(path))
                              : detail::sqliteFailure(db, code, path, "MSysDbProperties", nullptr);
        if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        throw f;
    };
    if (rc != SQLITE_OK) fail(rc);
    sqlite3_busy_timeout(db, 1000);
    detail::guardConnection(db);
    rc = sqlite3_exec(db,
                      "BEGIN IMMEDIATE;"
                      "CREATE TABLE IF NOT EXISTS MSysDbProperties (Name TEXT PRIMARY KEY, Value TEXT);"
                      "DELETE FROM MSysDbProperties WHERE Name = 'Password' COLLATE NOCASE;",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    // An empty password is no password, as in Access: the file opens with any.
    if (!password.empty()) {
        const std::string verifier = makePasswordVerifier(password);
        {
            detail::Statement s;
            rc = sqlite3_prepare_v2(db, "INSERT INTO MSysDbProperties (Name, Value) VALUES ('Password', ?1)", -1, &s.st,
                                    nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(s.st, 1, verifier.data(), static_cast<int>(verifier.size()), SQLITE_TRANSIENT);
                rc = sqlite3_step(s.st);
                if (rc == SQLITE_DONE) rc = SQLITE_OK;
            }
        }
        if (rc != SQLITE_OK) fail(rc);
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    sqlite3_close_v2(db);
}

}  // namespace nelvo::db
