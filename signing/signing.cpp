#include "signing/signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "engine/file_digest.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo::signing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyHeader = "nelvo-sign secret key 1";

void needSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be started");
}

std::string base64(const unsigned char* bytes, size_t n) {
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;

SecretKey readSecretKey(const fs::path& keyFile) {
    needSodium();
    std::ifstream in(keyFile, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the key file " + keyFile.string());
    std::string header, text;
    std::getline(in, header);
    std::getline(in, text);
    SecretKey key{};
    size_t got = 0;
    const char* end = nullptr;
    if (header != kKeyHeader ||
        sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &got, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        got != key.size() || end != text.data() + text.size())
        throw std::runtime_error(keyFile.string() + " is not a key file made by nelvo-sign keygen");
    return key;
}

std::string publicKeyText(const SecretKey& key) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(pk, key.data());
    return base64(pk, sizeof pk);
}

std::string signBytes(const SecretKey& key, std::string_view bytes) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         key.data());
    return base64(signature, sizeof signature);
}

void writeFile(const fs::path& file, const std::string& bytes) {
    // Release files are for everyone to read, as the umask allows a new file.
    const mode_t umaskNow = ::umask(0);
    ::umask(umaskNow);
    if (const int e = platform::replaceFileWhole(file, bytes, 0666 & ~umaskNow))
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(e));
}

// Removes files of `folder` named `name` in any letter case: the updaters would find them.
void removeAnyCase(const fs::path& folder, const std::string& name) {
    const std::string wanted = platform::upperCase(name);
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (platform::upperCase(e.path().filename().string()) == wanted) doomed.push_back(e.path());
    for (const fs::path& p : doomed) fs::remove(p);
}

}  // namespace

std::string generateKey(const fs::path& keyFile) {
    needSodium();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    SecretKey sk{};
    crypto_sign_keypair(pk, sk.data());
    const std::string text = std::string(kKeyHeader) + "\n" + base64(sk.data(), sk.size()) + "\n";
    sodium_memzero(sk.data(), sk.size());
    const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(fs::exists(keyFile) ? keyFile.string() + " exists; a key file is never replaced"
                                                     : "cannot create " + keyFile.string());
    // The mode is meant whatever the umask says.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        fs::remove(keyFile);
        throw std::runtime_error("cannot write " + keyFile.string());
    }
    return base64(pk, sizeof pk);
}

std::string publicKeyOf(const fs::path& keyFile) { return publicKeyText(readSecretKey(keyFile)); }

std::string releaseTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

UpdateManifest signFolder(const fs::path& keyFile, const fs::path& folder, const std::string& release) {
    if (!validReleaseTime(release))
        throw std::runtime_error("the release time \"" + release + "\" is not a UTC time as YYYY-MM-DDTHH:MM:SSZ");
    SecretKey key = readSecretKey(keyFile);
    if (!fs::is_directory(folder)) throw std::runtime_error(folder.string() + " is not a folder");

    UpdateManifest manifest;
    manifest.release = release;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || !appliedByPass(name)) continue;
        if (!platform::isPlainComponent(name) || name.find('\n') != std::string::npos)
            throw std::runtime_error("the updaters cannot apply a file named \"" + name + "\"");
        files.push_back(e.path());
    }
    // The order a reader expects: by name.
    std::sort(files.begin(), files.end());
    try {
        for (const fs::path& f : files) {
            const FileDigest d = digestNativeFile(f);
            manifest.files.push_back({f.filename().string(), d.size, d.sha256});
        }
    } catch (const Failure& f) {
        throw std::runtime_error(f.description());
    }
    std::string bytes = formatManifest(manifest);
    // What is signed must read back as the same manifest (a name the reader refuses, say).
    try {
        if (!(parseManifest(bytes) == manifest)) throw std::runtime_error("the manifest does not read back");
    } catch (const ManifestError& e) {
        throw std::runtime_error(std::string("the manifest would not be readable: ") + e.what());
    }
    const std::string signature = signBytes(key, bytes);
    sodium_memzero(key.data(), key.size());

    removeAnyCase(folder, kManifestName);
    removeAnyCase(folder, kSignatureName);
    writeFile(folder / kManifestName, bytes);
    writeFile(folder / kSignatureName, signature + "\n");
    return manifest;
}

std::string signatureOf(const fs::path& keyFile, std::string_view bytes) {
    SecretKey key = readSecretKey(keyFile);
    const std::string signature = signBytes(key, bytes);
    sodium_memzero(key.data(), key.size());
    return signature;
}

SignedUpdateCheck verifyFolder(std::string_view publicKeys, const fs::path& folder) {
    const auto keys = parsePublicKeys(publicKeys);
    if (!keys || keys->empty()) throw std::runtime_error("\"" + std::string(publicKeys) + "\" is no public key");
    const std::string windows = platform::windowsTextOf(fs::absolute(folder).string());
    SignedUpdateCheck check = checkSignedUpdate(windows, "", *keys);
    if (check.accepted() && !check.manifest)
        check.problems.push_back({Refusal::NoSignature, kManifestName, "the folder holds no manifest", {}});
    return check;
}

}  // namespace nelvo::signing
