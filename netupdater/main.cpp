// NelvoNet, the internet updater.
//   NelvoNet                              the windows: download page, then the update run
//   NelvoNet --silent [--answer=ok|cancel] the update run over the staging folder as it
//                                         stands, messages as JSON lines on standard output
#include <iostream>
#include <optional>

#include <QApplication>

#include "frontend/command_line.h"
#include "frontend/prefix_choice.h"
#include "frontend/product_prefix.h"
#include "frontend/program_end.h"
#include "frontend/qt_dialogs.h"
#include "frontend/silent_run.h"
#include "frontend/update_log.h"
#include "frontend/updater_settings.h"
#include "netupdater/app_setup.h"
#include "netupdater/frm_main.h"
#include "platform/console.h"
#include "platform/launcher.h"

namespace {

using namespace nelvo;

int runWindows(int argc, char** argv, const UpdaterSettings& settings) {
    QApplication app(argc, argv);
    net::setUpApplication();

    const std::optional<ProductPrefix> prefix = settleProductPrefix(settings, /*silent=*/false);
    if (!prefix) return kExitOk;  // the user closed the choice of prefix: nothing to update
    UpdateLog log("NelvoNet");
    logPrefix(log, *prefix);
    QtUserDialogs qtDialogs;
    LoggingDialogs ui(qtDialogs, log);
    net::FrmMain main(ui, settings);
    main.setSearchedPlaces(searchedPlacesText(*prefix));
    main.startUp();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine commandLine;
    try {
        commandLine = parseCommandLine(platform::commandLineArguments(argc, argv), /*allowPackage=*/false);
    } catch (const UsageError& e) {
        std::cerr << "NelvoNet: " << e.what() << "\n";
        return kExitUsage;
    }
    const UpdaterSettings settings = UpdaterSettings::load();
    // Read now; no program started from here on (a package, a browser) may inherit it.
    platform::dropSecretsFromEnvironment();
    if (commandLine.help) {
        std::cout << usageText("NelvoNet", false) << prefixHelpText(settings);
        return kExitOk;
    }
    // Silent mode needs no display: no application object with a window system, and the
    // browser engine is never started.
    if (commandLine.silent)
        return runSilentMode(UpdateKind::Net, commandLine, settings, "NelvoNet", "NelvoNet --silent", std::cout,
                             std::cerr);
    return runWindows(argc, argv, settings);
}
