// The engine's side of the backup generations: what a pass keeps of what it replaces.
#include <ctime>
#include <filesystem>
#include <functional>

#include "engine/engine.h"
#include "engine/generations.h"
#include "engine/names.h"
#include "platform/file_links.h"
#include "platform/paths.h"
#include "platform/staged_copy.h"
#include "platform/volumes.h"

namespace nelvo {

namespace {

void makeFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path native = platform::toNative(folder);
    std::filesystem::create_directory(native, ec);
    if (ec && !platform::folderIdentity(folder))
        throw Failure(err::PathNotFound, "The folder " + folder +
                                             " for the files this update replaces cannot be made: " + ec.message() +
                                             ". Nothing was changed.");
}

}  // namespace

Generation& Engine::openGeneration() {
    if (generation_) return *generation_;
    const std::string releases = releasesFolder(passDestination_);
    const std::vector<UpdateFile>* described = journal_.updateFiles();
    const std::string update =
        sha256Hex(recordHeader(described ? *described : describeUpdate(passUpdateFolder_), false));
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
                wanted = names::utcText(f.DateLastModified(), "%Y-%m-%d_%H-%M-%S");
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

// Keeping is a service on top of the update: a failure to keep is said in the log and in the
// final message, the generation names the file as missed, and the update goes on.
void Engine::keepOrWarn(const std::string& path, const std::function<void(Generation&)>& keep) {
    ui_.Note("Keeping the previous " + path + " for restore");
    try {
        Generation& g = openGeneration();
        if (g.keptFor(path)) {
            ui_.Note("Kept the previous " + path + " already, in an earlier run of this update");
            return;
        }
        keep(g);
        std::erase_if(g.missed, [&](const std::string& m) { return names::upper(m) == names::upper(path); });
        writeGeneration(g);
        ui_.Note("Kept the previous " + path + " at " + g.folder + "\\" + g.files.back().backup);
    } catch (const std::exception& e) {
        const Failure* f = dynamic_cast<const Failure*>(&e);
        ui_.Note("Could not keep the previous " + path + " for restore: " + (f ? f->description() : e.what()));
        keepWarnings_.push_back(path);
        if (!generation_) return;
        generation_->missed.push_back(path);
        try {
            writeGeneration(*generation_);
        } catch (const std::exception&) {
            // The restore finds this file changed since the update all the same.
        }
    }
}

// A second name in the generation's folder costs no room and no time; where the volume cannot
// give one, a copy, but only while the room it takes leaves the update the room it needs.
bool Engine::keepFileAt(const std::string& from, const std::string& to) {
    if (platform::fileExists(to)) platform::deleteFile(to);  // made by a run cut off before its record
    if (platform::linkFile(from, to)) return true;
    ui_.Note("The volume of " + to + " cannot give " + from + " a second name; it is copied instead");
    const std::optional<platform::FileAttributes> a = platform::fileAttributes(from);
    const std::uint64_t size = a ? a->size : 0;
    const std::optional<platform::VolumeRoom> room = platform::volumeRoom(names::folderPart(to));
    if (!room || room->freeBytes < 2 * size + (64u << 20))
        throw Failure(err::DiskFull, "there is not room enough on the disk for a copy of " + from);
    platform::copyFile(from, to);
    return false;
}

void Engine::keepProgram(const std::string& destination, const std::string& source) {
    if (!inPass_ || settings_.keepUpdates <= 0 || !platform::fileExists(destination)) return;
    keepOrWarn(destination, [&](Generation& g) {
        KeptFile kept;
        kept.kind = KeptFile::Kind::Program;
        kept.path = destination;
        kept.backup = names::lastComponent(destination);
        // The program is replaced by a rename over its name: the second name keeps its bytes.
        keepFileAt(destination, g.folder + "\\" + kept.backup);
        kept.previous = digestFile(g.folder + "\\" + kept.backup);
        kept.left = digestFile(source);
        g.files.push_back(kept);
    });
}

void Engine::keepDatabase(const std::string& target, const std::string& oldPath, std::optional<FileDigest> previous,
                          std::optional<FileDigest> left) {
    if (!keepsDatabases()) return;
    keepOrWarn(target, [&](Generation& g) {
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
        // The swap left the previous file at its "old" name: that file gets a second name.
        // A second name holds the very bytes read before the swap; a copy is read again.
        const bool linked = keepFileAt(oldPath, backup);
        kept.previous = previous && linked ? *previous : digestFile(backup);
        kept.left = left ? *left : digestFile(target);
        g.files.push_back(kept);
    });
}

void Engine::keepAfterResume(const std::string& target, const std::string& oldPath) {
    if (!journal_.interrupted() || settings_.keepUpdates <= 0) return;
    try {
        if (!platform::fileExists(oldPath) || openGeneration().keptFor(target)) return;
    } catch (const std::exception&) {
        // keepDatabase says it.
    }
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
    if (!passed || passDestination_.empty() || settings_.keepUpdates <= 0) return;
    ui_.Note("Keeping the files of the last " + std::to_string(settings_.keepUpdates) + " updates only");
    try {
        const std::vector<std::string> removed = pruneGenerations(passDestination_, settings_.keepUpdates);
        for (const std::string& name : removed)
            ui_.Note("Removed the files kept by an older update: " + releasesFolder(passDestination_) + "\\" + name);
        ui_.Note("Kept updates checked; " + std::to_string(removed.size()) + " removed");
    } catch (const std::exception& e) {
        const Failure* f = dynamic_cast<const Failure*>(&e);
        ui_.Note("Could not remove the files kept by older updates: " + std::string(f ? f->description() : e.what()));
        pruneFailed_ = true;
    }
}

}  // namespace nelvo
