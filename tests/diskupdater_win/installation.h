// The product installed on drive C as Windows has it, with an update in its staging folder
// unpacked by a stand-in "Files.exe": the world of the console updater's Wine test, for the
// window's tests. The test owns these places while it runs: it stops rather than touch a real
// installation.
#pragma once

#include <windows.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace nelvo::test {

std::filesystem::path u8path(const std::string& utf8);
std::string utf8(const std::filesystem::path& p);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);
std::string readBytes(const std::filesystem::path& file);
long long count(const std::filesystem::path& db, const std::string& table);
std::vector<std::string> tablesOf(const std::filesystem::path& db);
// The backup an upgrade keeps beside `db`: "old" + its name, letters in any case; empty if none.
std::filesystem::path backupOf(const std::filesystem::path& db);

// A program of the build, named by its path on the build machine: under Wine that is on Z:.
std::wstring hostProgram(const std::string& path);

struct InstallationOptions {
    bool brokenDelivery = false;  // the delivered INVOICES.MDB is not a database
    bool holdPackage = false;     // "Files.exe" runs until the file "hold" beside it is removed
    int manyRows = 0;             // rows added to the first company's invoices
};

class Installation {
public:
    static const char* const kPassword;

    // Lays the product out; false when a real installation is there (then nothing is touched).
    bool make(const InstallationOptions& options);
    // Removes what make() laid out.
    void remove();
    ~Installation() {
        try {
            remove();
        } catch (const std::exception&) {
            // A test that failed already; the next one clears the place again.
        }
    }

    // Every file of the installation folder but the log, by path below it: the bytes, or for a
    // database its tables' definitions and rows.
    std::map<std::string, std::string> snapshot() const;

    std::filesystem::path install, settings, config;
    std::vector<std::filesystem::path> companies;

private:
    void clear();
    void makeInvoices(const std::filesystem::path& file, int k, bool installed, int manyRows);
    bool owned_ = false;
};

}  // namespace nelvo::test
