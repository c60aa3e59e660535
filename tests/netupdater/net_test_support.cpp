/*
 * Builds the fixtures that the updater's tests share: the product's folders in a temporary prefix,
 * files in them with a chosen date, and a throwaway certificate with its key. A file is written
 * first and dated after, because writing sets the time anew. Leaving out the date keeps the time
 * of writing, so a file dated with oldDate counts as older than one just staged.
 */
#include "net_test_support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "frontend/program_end.h"

namespace nelvo::nettest {

namespace fs = std::filesystem;

ProductPrefix::ProductPrefix(bool withStagingFolder) {
    fs::create_directories(install());
    if (withStagingFolder) fs::create_directories(staging());
}

void setModified(const fs::path& file, std::chrono::sys_seconds when) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when.time_since_epoch().count());
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("cannot date " + file.string());
}

std::chrono::sys_seconds oldDate() {
    using namespace std::chrono;
    return sys_days{March / 1 / 2023} + hours(10) + minutes(15);
}

void ProductPrefix::installFile(const std::string& name, std::string_view bytes,
                                std::optional<std::chrono::sys_seconds> when) const {
    write(install() / name, bytes);
    if (when) setModified(install() / name, *when);
}

void ProductPrefix::stageFile(const std::string& name, std::string_view bytes,
                              std::optional<std::chrono::sys_seconds> when) const {
    write(staging() / name, bytes);
    if (when) setModified(staging() / name, *when);
}

std::pair<QSslCertificate, QSslKey> selfSignedCertificate() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day ahead, in seconds from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Naming itself as issuer makes the certificate self-signed. The signature covers the fields,
    // so signing comes last.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());

    const auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // The bytes belong to the BIO, so they are copied before it is freed.
        QByteArray bytes(data, n);
        BIO_free(bio);
        return bytes;
    };
    const QByteArray certPem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    const QByteArray keyPem =
        pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {QSslCertificate(certPem, QSsl::Pem), QSslKey(keyPem, QSsl::Rsa, QSsl::Pem)};
}

void failOnProgramEnd() {
    setEndProgramHook([](int exitCode) {
        std::fprintf(stderr, "the program ended itself (exit %d) inside a window test\n", exitCode);
        // Aborting fails the whole test run, whatever exit code the program asked for.
        std::abort();
    });
}

}  // namespace nelvo::nettest
