// A non-interactive update run for the crash and fault tests: the staged-file pass over an
// update folder, without a window and without Qt, as a child process that a test may kill.
//
//   nelvo-update-driver staged|settings <update folder> <destination folder>
//   nelvo-update-driver restore <installation folder> [force] [release=R]
//
// With NELVO_DRIVER_FULL=1 it runs the version check first, as both programs do (the staged
// roles on the installed side, the settings roles on the new side), and obeys its answer;
// otherwise the pass runs alone and installs the program.
//
// Environment: WINEPREFIX (the prefix), NELVO_INVOICES_PASSWORD (the invoices password),
// NELVO_DRIVER_LOG (native file: every note of the engine, as written, unscrubbed),
// NELVO_DRIVER_KEEP (KeepUpdates), NELVO_DRIVER_MARKS (native file: "<operations so far> <event> <text>" lines for every
// database started, every message shown and where keeping for restore begins and ends), and the platform's NELVO_FAULT_AT,
// NELVO_KILL_AT and NELVO_TRACE_OPS.
//
// Standard output: one line per message, "<box>\t<style>\t<text>" (line breaks as "\n").
// Exit status: 0 when no failure was reported, 1 when one was, 2 for a usage error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/engine.h"
#include "engine/restore.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "one_line.h"
#include "scripted_dialogs.h"

namespace {

using namespace nelvo;

// Appends one line and leaves it on disk before the next step can kill us.
void appendLine(const char* envName, const std::string& line) {
    const char* file = std::getenv(envName);
    if (!file || !*file) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

void mark(const std::string& event, const std::string& text) {
    appendLine("NELVO_DRIVER_MARKS", std::to_string(platform::operationCount()) + " " + event + " " + text);
}

// Each message to standard output and the marks at once; the run may be killed at any step.
void watch(test::ScriptedDialogs& ui) {
    ui.dateText = [](FileTime) { return std::string(); };
    ui.onMessage = [](const test::ShownMessage& m) {
        std::cout << m.box << '\t' << m.style << '\t' << test::oneLine(m.text) << std::endl;
        mark(m.box, std::to_string(m.style) + " " + test::oneLine(m.text));
    };
    ui.onProgress = [database = std::string()](const ProgressStep& step) mutable {
        if (step.database.empty() || step.database == database) return;
        database = step.database;
        mark("database", step.database);
    };
    ui.onNote = [](const std::string& line) {
        appendLine("NELVO_DRIVER_LOG", line);
        // Where keeping for restore begins and ends, in the engine's own log lines.
        if (line.rfind("Keeping ", 0) == 0) {
            mark("keeping", line);
        } else if (line.rfind("Kept ", 0) == 0 || line.rfind("Could not keep ", 0) == 0 ||
                   line.rfind("Could not remove ", 0) == 0) {
            mark("kept", line);
        }
    };
    ui.onEnd = [&ui] {
        bool failureShown = false;
        for (const test::ShownMessage& m : ui.messages)
            if ((m.style & 0x70) == mb::Critical) failureShown = true;
        std::cout.flush();
        std::_Exit(failureShown ? 1 : 0);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "restore") {
        EngineSettings settings;
        if (const char* password = std::getenv("NELVO_INVOICES_PASSWORD")) settings.invoicesPassword = password;
        test::ScriptedDialogs ui;
        watch(ui);
        RestoreOptions options;
        for (int k = 3; k < argc; ++k) {
            const std::string a = argv[k];
            if (a == "force")
                options.force = true;
            else if (a.rfind("release=", 0) == 0)
                options.release = a.substr(8);
        }
        Restore restore(ui, settings);
        restore.Run(argv[2], options);
        std::cout.flush();
        return restore.failuresReported() > 0 ? 1 : 0;
    }
    if (argc != 4 || (std::string(argv[1]) != "staged" && std::string(argv[1]) != "settings")) {
        std::fprintf(stderr, "usage: %s staged|settings <update folder> <destination folder>\n", argv[0]);
        return 2;
    }
    const Binding binding = std::string(argv[1]) == "staged" ? Binding::StagedStructure : Binding::SettingsStructure;
    EngineSettings settings;
    if (const char* password = std::getenv("NELVO_INVOICES_PASSWORD")) settings.invoicesPassword = password;
    if (const char* keep = std::getenv("NELVO_DRIVER_KEEP")) settings.keepUpdates = std::atoi(keep);

    test::ScriptedDialogs ui;
    watch(ui);
    Engine engine(ui, settings);
    engine.context.installFolder = argv[3];
    engine.context.updateFolder = argv[2];
    engine.context.settingsFile = GetWinDir() + "\\defs.ini";
    const char* full = std::getenv("NELVO_DRIVER_FULL");
    if (full && std::string(full) == "1") {
        const bool staged = binding == Binding::StagedStructure;
        try {
            engine.CheckVersion(staged ? argv[3] : argv[2], staged ? argv[2] : argv[3],
                                staged ? Side::Installed : Side::New);
        } catch (const Failure& f) {
            // As the programs do: the failure is reported and the program ends.
            ui.SystemMessage(f.description(), mb::Critical);
            ui.EndProgram();
        }
    } else {
        engine.context.installProgram = true;
    }
    engine.StagedFilePass(argv[2], argv[3], engine.context.installProgram, binding);
    std::cout.flush();
    return engine.failuresReported() > 0 ? 1 : 0;
}
