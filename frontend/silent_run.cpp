#include "frontend/silent_run.h"

#include "frontend/disk_update.h"
#include "frontend/failure_report.h"
#include "frontend/net_update.h"
#include "frontend/product_prefix.h"
#include "frontend/program_end.h"
#include "frontend/silent_dialogs.h"
#include "frontend/update_log.h"
#include "platform/paths.h"

namespace nelvo {

int runNetSilent(UserDialogs& ui, const EngineSettings& settings) {
    NetUpdate update(ui, settings);
    runReportingFailures(ui, [&] { update.runUpdate(); });
    return exitStatus();
}

int runDiskSilent(UserDialogs& ui, const EngineSettings& settings, const std::optional<std::string>& package) {
    DiskUpdate update(ui, settings);
    runReportingFailures(ui, [&] {
        update.fixSettingsFile();
        std::unique_ptr<platform::StartedProcess> process =
            package ? update.startChosen(platform::windowsTextOf(*package)) : update.startPackage();
        // The window would show the package folder in Text1 now; the update reads it from there.
        const std::string text1 = update.packageFolder;
        const int status = process->wait();
        ui.Note("the started program ended with status " + std::to_string(status));
        if (update.packageLeftRunning(*process)) return;
        if (!update.productFound()) {
            noteFailureReported();
            ui.SystemMessage(kProductMissing, mb::OkOnly);
        } else {
            update.runUpdate(text1);
        }
    });
    return exitStatus();
}

int runSilentMode(UpdateKind kind, const CommandLine& cl, const UpdaterSettings& settings, const std::string& program,
                  const std::string& logName, std::ostream& out, std::ostream& err) {
    // No window and no question: several prefixes without a choice stop here.
    std::optional<ProductPrefix> prefix;
    try {
        prefix = settleProductPrefixWith(settings, {});
    } catch (const UsageError& e) {
        err << program << ": " << e.what() << "\n";
        err.flush();
        return kExitUsage;
    }
    UpdateLog log(logName);
    logPrefix(log, *prefix);
    SilentDialogs silent(out, cl.answer);
    LoggingDialogs ui(silent, log);
    const int status = kind == UpdateKind::Net ? runNetSilent(ui, settings.engineSettings())
                                               : runDiskSilent(ui, settings.engineSettings(), cl.package);
    log.line("finished, exit status " + std::to_string(status));
    out.flush();
    return status;
}

}  // namespace nelvo
