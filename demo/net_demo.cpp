// nelvo-net-demo: makes the NelvoNet demo: a prefix with the product installed and a
// folder with the update's files for the demo's web server to offer.
//   nelvo-net-demo make PREFIX SITE [--password P] [--sign KEYFILE]
//
// NelvoNet takes each database's new structure from the file the user saved into the staging
// folder, and the database to rebuild from "defs.ini" [Common]. So the demo's product is made
// with its package in the staging folder (where the downloads will land, which the summary
// reads as the delivered structures), and [Common] is then pointed at the installed template,
// users and lookup databases. SITE receives what the vendor's page offers: INV.EXE, the three
// database structures and readme.txt (with --sign, also the manifest and its signature made
// with the vendor's key in KEYFILE); the staging folder is left empty.
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "demo/demo_data.h"
#include "platform/failure.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kSiteMarker = ".nelvo-net-demo-site";

int usage(const std::string& why) {
    std::cerr << "nelvo-net-demo: " << why << "\n"
              << "usage: nelvo-net-demo make PREFIX SITE [--password P] [--sign KEYFILE]\n";
    return 2;
}

// Runs "sh FILE" in FILE's folder and waits for it.
void runPackage(const fs::path& file) {
    const std::string script = file.string();
    char sh[] = "sh";
    char* argv[] = {sh, const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + script);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(script + " failed");
}

// Only a folder this tool made (or an empty one) is replaced: SITE might be a mistake.
bool replaceableSite(const fs::path& site) {
    std::error_code ec;
    return !fs::exists(site, ec) || fs::is_empty(site, ec) || fs::exists(site / kSiteMarker, ec);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Points template, users and commonuse of [Common] at the installed databases. The values are
// ASCII, so the file's code page does not matter; other lines are kept byte for byte.
void pointCommonAtInstalledDatabases(const fs::path& defsIni, const std::string& installFolder) {
    std::ifstream in(defsIni, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::pair<const char*, const char*> keys[] = {{"template", "INVOICES.MDB"},
                                                        {"users", "USERS.MDB"},
                                                        {"commonuse", "SELECT_VALUES.MDB"}};
    std::string out, section;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const bool cr = !line.empty() && line.back() == '\r';
        std::string body = cr ? line.substr(0, line.size() - 1) : line;
        if (!body.empty() && body.front() == '[') section = lower(body);
        const std::string key = lower(body.substr(0, body.find('=')));
        if (section == "[common]" && body.find('=') != std::string::npos)
            for (const auto& [name, file] : keys)
                if (key == name) body = std::string(name) + "=" + installFolder + "\\" + file;
        out += body + (cr ? "\r\n" : "\n");
    }
    std::ofstream(defsIni, std::ios::binary | std::ios::trunc) << out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != "make") return usage("missing arguments");
    const fs::path prefix = fs::absolute(argv[2]);
    const fs::path site = fs::absolute(argv[3]);
    nelvo::demo::DemoOptions options;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--password" && i + 1 < argc && argv[i + 1][0] != '\0')
            options.invoicesPassword = argv[++i];
        else if (a == "--sign" && i + 1 < argc)
            options.signingKeyFile = fs::absolute(argv[++i]).string();
        else
            return usage("unknown argument: " + a);
    }
    options.packageFolder = options.installFolder + "\\Nelvo";
    try {
        if (!nelvo::demo::replaceable(prefix)) {
            std::cerr << "nelvo-net-demo: " << prefix.string() << " exists and is not a demo prefix; not deleting it\n";
            return 1;
        }
        if (!replaceableSite(site)) {
            std::cerr << "nelvo-net-demo: " << site.string() << " exists and was not made here; not deleting it\n";
            return 1;
        }
        fs::remove_all(prefix);
        fs::remove_all(site);
        const nelvo::demo::DemoLayout l = nelvo::demo::buildDemo(prefix, options);
        pointCommonAtInstalledDatabases(l.native(l.settingsFile), l.installFolder);

        // The package unpacks the release into its own folder: let it do so in SITE.
        fs::create_directories(site);
        std::ofstream(site / kSiteMarker) << "Made by nelvo-net-demo; the folder may be deleted and made again.\n";
        fs::copy_file(l.native(l.packageFile), site / "Files.exe");
        runPackage(site / "Files.exe");
        fs::remove(site / "Files.exe");
        fs::remove(l.native(l.packageFile));

        std::cout << "demo prefix: " << prefix.string() << "\n"
                  << "  installed: " << l.program << " (VORTELAN " << nelvo::demo::kInstalledProgramVersion << "), "
                  << l.databases.size() << " databases, settings in " << l.settingsFile << "\n"
                  << "  staging folder: " << l.packageFolder << " (empty)\n"
                  << "update files (VORTELAN " << nelvo::demo::kNewProgramVersion << "): " << site.string() << "\n";
        return 0;
    } catch (const nelvo::Failure& f) {
        std::cerr << "nelvo-net-demo: " << f.description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "nelvo-net-demo: " << e.what() << "\n";
    }
    return 1;
}
