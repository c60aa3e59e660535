// The engine's side of the backup generations: what a pass keeps of what it replaces.
#include <ctime>
#include <filesystem>

#include "engine/engine.h"
#include "engine/generations.h"
#include "engine/names.h"
#include "platform/paths.h"
#include "platform/staged_copy.h"

namespace nelvo {

namespace {

std::string dateName(const FileTime& t) {
    const std::time_t when = std::chrono::system_clock::to_time_t(*t.when);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &when);
#else
    gmtime_r(&when, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &parts);
    return text;
}

void makeFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path native = platform::toNative(folder);
    std::filesystem::create_directory(native, ec);
    if (ec && !platform::folderIdentity(folder))
        throw Failure(err::PathNotFound, "The folder " + folder + " for the files this update replaces cannot be made: " +
                                             ec.message() + ". Nothing was changed.");
}

}  // namespace

Generation& Engine::openGeneration() {
    if (generation_) return *generation_;
    const std::string releases = releasesFolder(passDestination_);
    if (!updateFiles_) updateFiles_ = describeUpdate(passUpdateFolder_);
    const std::string update = sha256Hex(recordHeader(*updateFiles_, false));
    const std::vector<Generation> all = listGenerations(passDestination_);
    // The same update run again (to finish it, or to install the program declined before) adds
    // to the files it kept then.
    if (!all.empty() && all.back().update == update && !all.back().restored) {
        generation_ = all.back();
        return *generation_;
    }
    std::string wanted = releaseName;
    if (wanted.empty()) {
        const platform::Folder update = platform::FileSystemObject().GetFolder(passUpdateFolder_);
        for (const platform::File& f : update.Files())
            if (names::upper(f.Name()) == names::upper(kProgramFile) && !f.DateLastModified().empty())
                wanted = dateName(f.DateLastModified());
    }
    if (wanted.empty()) wanted = "update-" + update.substr(0, 12);
    std::vector<std::string> taken;
    if (platform::folderIdentity(releases))
        for (const platform::FolderEntry& e : platform::folderEntries(releases)) taken.push_back(e.name);
    Generation g;
    g.name = generationName(wanted, taken);
    g.folder = releases + "\\" + g.name;
    g.sequence = all.empty() ? 1 : all.back().sequence + 1;
    g.update = update;
    makeFolder(releases);
    makeFolder(g.folder);
    writeGeneration(g);
    ui_.Note("The files this update replaces are kept in " + g.folder);
    generation_ = std::move(g);
    return *generation_;
}

void Engine::keepProgram(const std::string& destination, const std::string& source) {
    if (!inPass_ || settings_.keepUpdates <= 0 || !platform::fileExists(destination)) return;
    Generation& g = openGeneration();
    if (g.keptFor(destination)) return;  // kept by an earlier run of this update
    KeptFile kept;
    kept.kind = KeptFile::Kind::Program;
    kept.path = destination;
    kept.backup = names::lastComponent(destination);
    platform::copyFile(destination, g.folder + "\\" + kept.backup);
    kept.previous = digestFile(g.folder + "\\" + kept.backup);
    kept.left = digestFile(source);
    g.files.push_back(kept);
    writeGeneration(g);
    ui_.Note("Kept the previous program at " + g.folder + "\\" + kept.backup);
}

void Engine::keepDatabase(const std::string& target, const std::string& oldPath) {
    if (!inPass_ || settings_.keepUpdates <= 0) return;
    Generation& g = openGeneration();
    if (g.keptFor(target)) return;
    KeptFile kept;
    kept.kind = KeptFile::Kind::Database;
    kept.path = target;
    kept.oldName = names::lastComponent(oldPath);
    // Company databases may all be called INVOICES.MDB: each gets a number of its own.
    int databases = 0;
    for (const KeptFile& f : g.files)
        if (f.kind == KeptFile::Kind::Database) ++databases;
    kept.backup = std::to_string(databases + 1) + "-" + names::lastComponent(target);
    if (!platform::isPlainComponent(kept.backup)) kept.backup = std::to_string(databases + 1) + "-database";
    const std::string backup = g.folder + "\\" + kept.backup;
    platform::copyFile(oldPath, backup);
    kept.previous = digestFile(backup);
    kept.left = digestFile(target);
    g.files.push_back(kept);
    writeGeneration(g);
    ui_.Note("Kept the previous " + target + " at " + backup);
}

void Engine::keepAfterResume(const std::string& target, const std::string& oldPath) {
    if (!interrupted() || settings_.keepUpdates <= 0 || !platform::fileExists(oldPath)) return;
    if (openGeneration().keptFor(target)) return;
    keepDatabase(target, oldPath);
}

void Engine::closeGeneration(bool passed) {
    if (generation_ && passed && !generation_->finished) {
        generation_->finished = true;
        try {
            writeGeneration(*generation_);
        } catch (const Failure& f) {
            ui_.Note("The kept files of " + generation_->folder + " could not be marked finished: " + f.description());
        }
    }
    generation_.reset();
    if (!passed || passDestination_.empty()) return;
    for (const std::string& name : pruneGenerations(passDestination_, settings_.keepUpdates))
        ui_.Note("Removed the files kept by an older update: " + releasesFolder(passDestination_) + "\\" + name);
}

}  // namespace nelvo
