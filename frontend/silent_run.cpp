#include "frontend/silent_run.h"

#include "engine/names.h"
#include "engine/preview.h"
#include "engine/restore.h"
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

int runRestore(UserDialogs& ui, const EngineSettings& settings, const CommandLine& cl, bool ask,
               const std::function<void(const std::function<void()>&)>& run) {
    Restore restore(ui, settings);
    RestoreOptions options;
    options.release = cl.release;
    options.force = cl.force;
    options.ask = ask;
    run([&] { restore.Run(kInstallFolder, options); });
    return restore.failuresReported() > 0 ? kExitFailure : exitStatus();
}

int runRestoreSilent(UserDialogs& ui, const EngineSettings& settings, const CommandLine& cl) {
    return runRestore(ui, settings, cl, false, [](const std::function<void()>& work) { work(); });
}

int runPreviewSilent(UpdateKind kind, UserDialogs& ui, const EngineSettings& settings, const CommandLine& cl,
                     std::ostream& out) {
    PreviewInput in;
    in.settingsFile = platform::GetWinDir() + "\\" + kSettingsFile;
    in.installFolder = kInstallFolder;
    in.updateFolder = std::string(kInstallFolder) + kStagingName;
    in.binding = kind == UpdateKind::Net ? Binding::StagedStructure : Binding::SettingsStructure;
    if (kind == UpdateKind::Disk && cl.package)
        in.updateFolder = names::folderPart(platform::windowsTextOf(*cl.package));
    while (in.updateFolder.size() > 3 && (in.updateFolder.back() == '\\' || in.updateFolder.back() == '/'))
        in.updateFolder.pop_back();
    ui.Note("Preview of the update in " + in.updateFolder);
    const PreviewResult result = previewUpdate(ui, settings, in);
    for (const std::string& f : result.findings) {
        out << f << "\n";
        ui.Note(f);
    }
    out << result.summaryLine() << "\n";
    ui.Note(result.summaryLine());
    return result.wouldFail ? kExitFailure : kExitOk;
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
    if (cl.preview) {
        // Not even the log: a preview writes nothing in the installation.
        SilentDialogs silent(out, cl.answer);
        const int status = runPreviewSilent(kind, silent, settings.engineSettings(), cl, out);
        out.flush();
        return status;
    }
    UpdateLog log(logName);
    logPrefix(log, *prefix);
    SilentDialogs silent(out, cl.answer);
    LoggingDialogs ui(silent, log);
    const int status = kind == UpdateKind::Restore || cl.restore ? runRestoreSilent(ui, settings.engineSettings(), cl)
                       : kind == UpdateKind::Net                 ? runNetSilent(ui, settings.engineSettings())
                                                 : runDiskSilent(ui, settings.engineSettings(), cl.package);
    log.line("finished, exit status " + std::to_string(status));
    out.flush();
    return status;
}

}  // namespace nelvo
