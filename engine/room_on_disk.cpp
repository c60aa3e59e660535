// Room on disk, counted before the first change of a pass: a pass that cannot finish for
// lack of room must not begin, or it leaves some databases upgraded and others not.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "engine/engine.h"
#include "engine/known_databases.h"
#include "engine/names.h"
#include "platform/volumes.h"

namespace nelvo {

namespace {

// Files take whole blocks; 4 KiB is the block of the usual file systems.
constexpr std::uint64_t kBlock = 4096;
// Beyond the files themselves: a database's log while it is brought in, rows that take more
// room under the delivered indexes than they did before, the file system's own records.
constexpr std::uint64_t kMarginFixed = 256 * 1024;
constexpr std::uint64_t kMarginShare = 8;  // one eighth more

std::uint64_t inBlocks(std::uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

std::uint64_t sizeOf(const std::string& path) {
    const std::optional<platform::FileAttributes> a = platform::fileAttributes(path);
    return a ? a->size : 0;
}

std::string amount(std::uint64_t bytes) {
    if (bytes < 1024) return names::sizeText(bytes, "bytes");
    return names::sizeText(bytes, "bytes") + " (" + std::to_string(bytes) + " bytes)";
}

// What the pass writes on each volume.
class RoomAccount {
public:
    // `bytes` written in `folder` for `what`.
    void add(const std::string& folder, std::uint64_t bytes, const std::string& what) {
        const std::optional<platform::VolumeRoom> room = platform::volumeRoom(folder);
        if (!room) return;  // a folder that is not there fails in the pass, with its own message
        auto it =
            std::find_if(volumes_.begin(), volumes_.end(), [&](const Volume& v) { return v.room.key == room->key; });
        if (it == volumes_.end()) it = volumes_.insert(volumes_.end(), Volume{*room, 0, {}});
        it->bytes += inBlocks(bytes);
        it->what.push_back(what);
    }

    // Throws Failure(DiskFull) for the first volume without the room.
    void check() const {
        for (const Volume& v : volumes_) {
            const std::uint64_t needed = v.bytes + v.bytes / kMarginShare + kMarginFixed;
            if (needed <= v.room.freeBytes) continue;
            std::string list;
            constexpr size_t kShown = 6;
            for (size_t i = 0; i < v.what.size() && i < kShown; ++i) list += (i ? "; " : "") + v.what[i];
            if (v.what.size() > kShown) list += "; and " + std::to_string(v.what.size() - kShown) + " more";
            throw Failure(err::DiskFull, "אין די מקום פנוי בכונן " + v.room.drive +
                                             " לעדכון. יש לפנות מקום בכונן ולהפעיל את העדכון שוב; דבר לא שונה.\n"
                                             "Not enough room on drive " +
                                             v.room.drive + " for this update: it needs " + amount(needed) +
                                             " there and " + amount(v.room.freeBytes) +
                                             " are free. It would write: " + list + ". Nothing was changed.");
        }
    }

private:
    struct Volume {
        platform::VolumeRoom room;
        std::uint64_t bytes = 0;
        std::vector<std::string> what;
    };
    std::vector<Volume> volumes_;
};

}  // namespace

void Engine::checkRoomOnDisk(const platform::Folder& folder, const std::string& updateFolder,
                             const std::string& destinationFolder, bool installProgram, Binding binding) {
    RoomAccount account;
    std::vector<platform::FileIdentity> counted;
    // A database upgraded by an earlier run of this update, or named twice, needs no room again.
    auto countOnce = [&](const std::string& path) {
        const std::optional<platform::FileIdentity> id = platform::fileIdentity(path);
        if (!id) return false;
        if (journal_.upgradedEarlier(*id)) return false;
        if (std::find(counted.begin(), counted.end(), *id) != counted.end()) return false;
        counted.push_back(*id);
        return true;
    };
    // The new copy of a database is its delivered structure with every installed row in it.
    auto addDatabase = [&](const std::string& target, std::uint64_t structureSize) {
        if (!countOnce(target)) return;
        const std::uint64_t bytes = structureSize + sizeOf(target);
        account.add(names::folderPart(target), bytes, "a new copy of " + target + " (" + amount(bytes) + ")");
    };

    const bool staged = binding == Binding::StagedStructure;
    for (const platform::File& file : folder.Files()) {
        const std::string u = names::upper(file.Name());
        const std::string source = updateFolder + "\\" + file.Name();
        const std::string destination = destinationFolder + "\\" + file.Name();
        if (u == names::upper(kProgramFile)) {
            if (installProgram) account.add(destinationFolder, sizeOf(source), destination);
            continue;
        }
        if (const KnownDatabase* known = knownDatabase(u)) {
            const std::string settingsPath =
                ReadIniValue(context.settingsFile, "Common", known->key, "No", settings_.codePage);
            if (settingsPath == "No") continue;  // the pass says so itself
            const std::string target = platform::linkTarget(staged ? settingsPath : destination);
            const std::uint64_t structureSize = sizeOf(staged ? source : settingsPath);
            const std::uint64_t targetSize = sizeOf(target);
            addDatabase(target, structureSize);
            if (u != "INVOICES.MDB") continue;
            // Every company is rebuilt on the template as the pass leaves it.
            const std::string templatePath =
                ReadIniValue(context.settingsFile, "common", "template", "no", settings_.codePage);
            if (templatePath == "no") continue;
            const std::uint64_t templateSize = staged ? structureSize + targetSize : sizeOf(templatePath);
            for (const ListedCompany& company : companiesToUpgrade(context.settingsFile, settings_.codePage))
                addDatabase(company.path, templateSize);
            continue;
        }
        if (!leftAlone(source)) account.add(destinationFolder, sizeOf(source), destination);
    }
    account.check();
}

}  // namespace nelvo
