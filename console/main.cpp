// nelvo-update: the updaters' silent mode without Qt, for administrators and scripts.
//   nelvo-update net  [--answer=ok|cancel]                  as NelvoNet --silent
//   nelvo-update disk [--answer=ok|cancel] [--package=FILE] as NelvoDisk --silent
//   nelvo-update restore [--release=R] [--force]           as NelvoDisk --silent --restore
//   nelvo-update access-check [--driver=NAME | --sqlite] FOLDER   proves the Access path here
#include <iostream>

#include "console/access_check.h"

#include "frontend/command_line.h"
#include "frontend/product_prefix.h"
#include "frontend/program_end.h"
#include "frontend/silent_run.h"
#include "frontend/updater_settings.h"
#include "platform/console.h"
#include "platform/launcher.h"

int main(int argc, char** argv) {
    using namespace nelvo;
    const char* const program = "nelvo-update";
    platform::useBinaryStandardStreams();
    const std::vector<std::string> args = platform::commandLineArguments(argc, argv);
    if (args.size() >= 2 && args[1] == "access-check") {
        AccessCheckOptions check;
        try {
            check = parseAccessCheckArgs(args);
        } catch (const UsageError& e) {
            std::cerr << program << ": " << e.what() << "\n";
            return kExitUsage;
        }
        if (check.help) {
            std::cout << accessCheckUsageText(program);
            return kExitOk;
        }
        const UpdaterSettings settings = UpdaterSettings::load();
        platform::dropSecretsFromEnvironment();
        return runAccessCheck(check, settings.accessDriver, program, std::cout, std::cerr);
    }
    ConsoleCommandLine cl;
    try {
        cl = parseConsoleCommandLine(args);
    } catch (const UsageError& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return kExitUsage;
    }
    const UpdaterSettings settings = UpdaterSettings::load();
    // Read now; no program started from here on (a package, a browser) may inherit it.
    platform::dropSecretsFromEnvironment();
    if (cl.options.help) {
        std::cout << consoleUsageText(program) << prefixHelpText(settings);
        return kExitOk;
    }
    const std::string logName = std::string(program) + (cl.kind == UpdateKind::Net       ? " net"
                                                        : cl.kind == UpdateKind::Restore ? " restore"
                                                                                         : " disk");
    return runSilentMode(cl.kind, cl.options, settings, program, logName, std::cout, std::cerr);
}
