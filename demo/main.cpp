// nelvo-demo: makes the demo's prefix (an installed product and an update package) and
// summarises what an update changed in it.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "demo/demo_data.h"
#include "platform/failure.h"

namespace fs = std::filesystem;

namespace {

// Returns 2, the exit status for a wrong command line, so that callers can end with "return
// usage(...)"; a failure while working ends with 1 instead.
int usage(const char* why) {
    std::cerr << "nelvo-demo: " << why << "\n"
              << "usage: nelvo-demo make PREFIX [--password P] [--delay SECONDS] [--companies N]\n"
              << "                         [--invoices N] [--sign KEYFILE]\n"
              << "       nelvo-demo summary PREFIX\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage("missing command or prefix");
    const std::string command = argv[1];
    const fs::path prefix = fs::absolute(argv[2]);
    try {
        if (command == "make") {
            nelvo::demo::DemoOptions options;
            // Each option takes the next word as its value, and ++i steps past it: in "make demo
            // --delay 5", i is 3 at the option, 4 at its value and 5 at the end. An option that is
            // the last word has no value and is reported as an unknown argument.
            for (int i = 3; i < argc; ++i) {
                const std::string a = argv[i];
                if (a == "--password" && i + 1 < argc)
                    options.invoicesPassword = argv[++i];
                else if (a == "--delay" && i + 1 < argc)
                    options.unpackDelaySeconds = std::atoi(argv[++i]);
                else if (a == "--companies" && i + 1 < argc)
                    options.companyCount = std::atoi(argv[++i]);
                else if (a == "--invoices" && i + 1 < argc)
                    options.invoicesPerCompany = std::atoi(argv[++i]);
                else if (a == "--sign" && i + 1 < argc)
                    options.signingKeyFile = fs::absolute(argv[++i]).string();
                else
                    return usage(("unknown argument: " + a).c_str());
            }
            // These checks come before anything is deleted, so a command line refused here leaves
            // an existing demo as it was.
            if (options.invoicesPassword.empty()) return usage("the password must not be empty");
            if (options.unpackDelaySeconds < 0 || options.invoicesPerCompany < 0)
                return usage("counts and delays are not negative");
            // Only a folder that this tool made is deleted: PREFIX might be a mistake.
            if (!nelvo::demo::replaceable(prefix)) {
                std::cerr << "nelvo-demo: " << prefix.string() << " exists and is not a demo prefix; not deleting it\n";
                return 1;
            }
            // buildDemo needs an empty or missing folder, so an earlier demo goes first; removing
            // a missing folder is not an error.
            fs::remove_all(prefix);
            nelvo::demo::DemoLayout l = nelvo::demo::buildDemo(prefix, options);
            std::cout << "demo prefix: " << prefix.string() << "\n"
                      << "  installed: " << l.program << " (VORTELAN " << nelvo::demo::kInstalledProgramVersion << "), "
                      << l.databases.size() << " databases, settings in " << l.settingsFile << "\n"
                      << "  package:   " << l.packageFile << " (VORTELAN " << nelvo::demo::kNewProgramVersion << ")"
                      << (options.signingKeyFile.empty() ? "" : ", signed release " + options.release) << "\n";
            return 0;
        }
        // The make branch returns on every path, so this point is for the other commands, which
        // take nothing after the prefix.
        if (argc != 3) return usage("too many arguments");
        if (command == "summary") {
            // A prefix without a demo makes readLayout throw, which ends in the handlers below
            // with status 1.
            nelvo::demo::writeSummary(std::cout, nelvo::demo::readLayout(prefix));
            return 0;
        }
        return usage(("unknown command: " + command).c_str());
    } catch (const nelvo::Failure& f) {
        std::cerr << "nelvo-demo: " << f.description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "nelvo-demo: " << e.what() << "\n";
    }
    // Reached only after a caught exception, as every path through the try block returns.
    return 1;
}
