// NelvoDisk for Windows: applies an update package to the installed product.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <iostream>

#include "diskupdater_win/frm_nelvo.h"
#include "diskupdater_win/win_dialogs.h"
#include "frontend/failure_report.h"
#include "frontend/command_line.h"
#include "frontend/product_prefix.h"
#include "frontend/program_end.h"
#include "frontend/silent_run.h"
#include "frontend/update_log.h"
#include "frontend/updater_settings.h"
#include "platform/console.h"
#include "platform/launcher.h"

namespace {

// A windowed program gets no console. Started from one without redirection, its output
// (--help, --silent's transcript, a usage error) goes to the console it was started from.
void useParentConsole() {
    const auto valid = [](DWORD which) {
        HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE;
    };
    if (valid(STD_OUTPUT_HANDLE) && valid(STD_ERROR_HANDLE)) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!valid(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
    if (!valid(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nelvo;
    useParentConsole();
    platform::useBinaryStandardStreams();
    CommandLine cl;
    try {
        cl = parseCommandLine(platform::commandLineArguments(argc, argv), /*allowPackage=*/true);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "NelvoDisk: %s\n", e.what());
        return kExitUsage;
    }
    const UpdaterSettings settings = UpdaterSettings::load();
    // Read once; no program started later (the package) inherits the password.
    platform::dropSecretsFromEnvironment();
    if (cl.help) {
        std::fputs(usageText("NelvoDisk", true).c_str(), stdout);
        std::fputs(prefixHelpText(settings).c_str(), stdout);
        return kExitOk;
    }
    if (cl.silent) return runSilentMode(UpdateKind::Disk, cl, settings, "NelvoDisk", "NelvoDisk", std::cout, std::cerr);

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const std::optional<ProductPrefix> prefix = settleProductPrefixWith(settings, {});
    UpdateLog log("NelvoDisk");
    if (prefix) logPrefix(log, *prefix);

    if (cl.restore) {
        // Only the restore's own questions and its final message are shown; no update window.
        win::WinUserDialogs dialogs;
        LoggingDialogs ui(dialogs, log);
        const int status = runRestore(ui, settings.engineSettings(), cl, true,
                                      [&](const std::function<void()>& work) { runReportingFailures(ui, work); });
        log.line("restore ended, exit status " + std::to_string(status));
        return status;
    }

    win::FrmNelvo window(settings, &log);
    const int rc = window.run();
    const int status = rc != 0 ? rc : exitStatus();
    log.line("window closed, exit status " + std::to_string(status));
    return status;
}
