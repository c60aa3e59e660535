// NelvoDisk: applies an update package to the installed product.
#include <cstdio>
#include <iostream>
#include <optional>

#include <QApplication>

#include "diskupdater/app_setup.h"
#include "diskupdater/frm_nelvo.h"
#include "frontend/command_line.h"
#include "frontend/engine_runner.h"
#include "frontend/qt_dialogs.h"
#include "frontend/prefix_choice.h"
#include "frontend/program_end.h"
#include "frontend/silent_run.h"
#include "frontend/update_log.h"
#include "frontend/updater_settings.h"
#include "platform/console.h"
#include "platform/launcher.h"

int main(int argc, char** argv) {
    using namespace nelvo;
    CommandLine cl;
    try {
        cl = parseCommandLine(platform::commandLineArguments(argc, argv), /*allowPackage=*/true);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "NelvoDisk: %s\n", e.what());
        return kExitUsage;
    }
    const UpdaterSettings settings = UpdaterSettings::load();
    // Read now; no program started from here on (a package, a browser) may inherit it.
    platform::dropSecretsFromEnvironment();
    if (cl.help) {
        std::fputs(usageText("NelvoDisk", true).c_str(), stdout);
        std::fputs(prefixHelpText(settings).c_str(), stdout);
        return kExitOk;
    }

    // No application object: silent mode needs no display and no platform plugin.
    if (cl.silent) return runSilentMode(UpdateKind::Disk, cl, settings, "NelvoDisk", "NelvoDisk", std::cout, std::cerr);

    // Qt's own options are not taken from our command line; its environment variables serve.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    setUpDiskApplication();

    const std::optional<ProductPrefix> prefix = settleProductPrefix(settings, /*silent=*/false);
    if (!prefix) return kExitOk;  // the user closed the choice of prefix: nothing to update
    UpdateLog log("NelvoDisk");
    logPrefix(log, *prefix);

    if (cl.restore) {
        // Only the restore's own questions and its final message are shown; no update window.
        QtUserDialogs dialogs;
        LoggingDialogs ui(dialogs, log);
        const int status = runRestore(ui, settings.engineSettings(), cl, true,
                                      [&](const std::function<void()>& work) { runEngineWork(ui, work); });
        log.line("restore ended, exit status " + std::to_string(status));
        return status;
    }

    FrmNelvo window(settings, &log);
    window.show();
    const int rc = app.exec();
    const int status = rc != 0 ? rc : exitStatus();
    log.line("window closed, exit status " + std::to_string(status));
    return status;
}
