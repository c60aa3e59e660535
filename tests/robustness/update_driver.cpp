// A non-interactive update run for the crash and fault tests: the staged-file pass over an
// update folder, without a window and without Qt, as a child process that a test may kill.
//
//   nelvo-update-driver staged|settings <update folder> <destination folder>
//
// With NELVO_DRIVER_FULL=1 it runs the version check first, as both programs do (the staged
// roles on the installed side, the settings roles on the new side), and obeys its answer;
// otherwise the pass runs alone and installs the program.
//
// Environment: WINEPREFIX (the prefix), NELVO_INVOICES_PASSWORD (the invoices password),
// NELVO_DRIVER_LOG (native file: every note of the engine, as written, unscrubbed),
// NELVO_DRIVER_MARKS (native file: "<operations so far> <event> <text>" lines for every
// database started and every message shown), and the platform's NELVO_FAULT_AT,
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
#include "platform/files.h"
#include "platform/paths.h"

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

std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

class DriverDialogs : public UserDialogs {
public:
    int SystemMessage(const std::string& text, int style) override { return show("system", text, style); }
    int ShowMessageBox(const std::string& prompt, int style, const std::string&) override {
        return show("dialog", prompt, style);
    }
    [[noreturn]] void EndProgram() override {
        std::cout.flush();
        std::_Exit(failureShown_ ? 1 : 0);
    }
    std::string DateText(FileTime) override { return {}; }
    void Progress(const ProgressStep& step) override {
        if (step.database.empty() || step.database == database_) return;
        database_ = step.database;
        mark("database", step.database);
    }
    void Note(const std::string& line) override { appendLine("NELVO_DRIVER_LOG", line); }

private:
    int show(const char* box, const std::string& text, int style) {
        if ((style & 0x70) == mb::Critical) failureShown_ = true;
        std::cout << box << '\t' << style << '\t' << oneLine(text) << std::endl;
        mark(box, std::to_string(style) + " " + oneLine(text));
        return mb::IdOk;
    }
    void mark(const std::string& event, const std::string& text) {
        appendLine("NELVO_DRIVER_MARKS", std::to_string(platform::operationCount()) + " " + event + " " + text);
    }
    std::string database_;
    bool failureShown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "staged" && std::string(argv[1]) != "settings")) {
        std::fprintf(stderr, "usage: %s staged|settings <update folder> <destination folder>\n", argv[0]);
        return 2;
    }
    const Binding binding = std::string(argv[1]) == "staged" ? Binding::StagedStructure : Binding::SettingsStructure;
    EngineSettings settings;
    if (const char* password = std::getenv("NELVO_INVOICES_PASSWORD")) settings.invoicesPassword = password;

    DriverDialogs ui;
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
