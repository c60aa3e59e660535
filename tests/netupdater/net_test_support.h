// What the NelvoNet tests share: a prefix with the product's folders and a loopback site to
// download from.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QSslCertificate>
#include <QSslKey>

#include "temp_prefix.h"

namespace nelvo::nettest {

// A prefix with "C:\Program Files\VORTELAN" and, unless told otherwise, its staging
// folder "Nelvo".
class ProductPrefix : public test::TempPrefix {
public:
    explicit ProductPrefix(bool withStagingFolder = true);

    std::filesystem::path install() const { return native("C:\\Program Files\\VORTELAN"); }
    std::filesystem::path staging() const { return install() / "Nelvo"; }

    // Writes a file into the installation or the staging folder, dated `when` if given.
    void installFile(const std::string& name, std::string_view bytes,
                     std::optional<std::chrono::sys_seconds> when = std::nullopt) const;
    void stageFile(const std::string& name, std::string_view bytes,
                   std::optional<std::chrono::sys_seconds> when = std::nullopt) const;
};

// Sets a file's last-modified time.
void setModified(const std::filesystem::path& file, std::chrono::sys_seconds when);

// 1 March 2023, 10:15: an old installed program.
std::chrono::sys_seconds oldDate();

// A fresh self-signed certificate for 127.0.0.1 and its key: one that no browser trusts.
std::pair<QSslCertificate, QSslKey> selfSignedCertificate();

// Turns the program's own ending into a failed test: a test expects the end through
// FrmMain::setProgramEnd, never through endProgram.
void failOnProgramEnd();

}  // namespace nelvo::nettest
