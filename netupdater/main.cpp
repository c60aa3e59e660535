// NelvoNet, the internet updater.
//   NelvoNet                              the windows: download page, then the update run
//   NelvoNet --silent [--answer=ok|cancel] the update run over the staging folder as it
//                                         stands, messages as JSON lines on standard output
#include <iostream>
#include <optional>

#include <QApplication>
#include <QStringList>

#include "frontend/command_line.h"
#include "frontend/prefix_choice.h"
#include "frontend/program_end.h"
#include "frontend/qt_dialogs.h"
#include "frontend/silent_dialogs.h"
#include "frontend/update_log.h"
#include "frontend/updater_settings.h"
#include "netupdater/app_setup.h"
#include "netupdater/frm_main.h"

namespace {

using namespace nelvo;

// Silent mode needs no display: no application object with a window system, and the
// browser engine is never started.
int runSilent(const UpdaterSettings& settings, int answer) {
    std::optional<ProductPrefix> prefix;
    try {
        prefix = settleProductPrefix(settings, /*silent=*/true);
    } catch (const UsageError& e) {
        std::cerr << "NelvoNet: " << e.what() << "\n";
        return kExitUsage;
    }
    UpdateLog log("NelvoNet --silent", settings.invoicesPassword);
    logPrefix(log, *prefix);
    SilentDialogs silent(std::cout, answer);
    LoggingDialogs ui(silent, log);
    net::FrmMain main(ui, settings);
    main.CmdGo();
    std::cout.flush();
    return exitStatus();
}

int runWindows(int argc, char** argv, const UpdaterSettings& settings) {
    QApplication app(argc, argv);
    net::setUpApplication();

    const std::optional<ProductPrefix> prefix = settleProductPrefix(settings, /*silent=*/false);
    if (!prefix) return kExitOk;  // the user closed the choice of prefix: nothing to update
    UpdateLog log("NelvoNet", settings.invoicesPassword);
    logPrefix(log, *prefix);
    QtUserDialogs qtDialogs;
    LoggingDialogs ui(qtDialogs, log);
    net::FrmMain main(ui, settings);
    main.startUp();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    CommandLine commandLine;
    try {
        commandLine = parseCommandLine(args, /*allowPackage=*/false);
    } catch (const UsageError& e) {
        std::cerr << "NelvoNet: " << e.what() << "\n";
        return kExitUsage;
    }
    const UpdaterSettings settings = UpdaterSettings::load();
    if (commandLine.help) {
        std::cout << usageText(QStringLiteral("NelvoNet"), false).toStdString() << prefixHelpText(settings);
        return kExitOk;
    }
    if (commandLine.silent) return runSilent(settings, commandLine.answer);
    return runWindows(argc, argv, settings);
}
