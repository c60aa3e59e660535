#include "engine/structure_objects.h"

#include <filesystem>
#include <fstream>

#include "database/schema_rules.h"
#include "engine/names.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

namespace fs = std::filesystem;

bool isSystemTable(const std::string& name) { return names::upper(name.substr(0, 4)) == "MSYS"; }

std::string quoted(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "'" : ", '") + n + "'";
    return text;
}

std::vector<std::string> sameNamed(const std::string& name, const std::vector<std::string>& among) {
    std::vector<std::string> found;
    for (const std::string& other : among)
        if (!isSystemTable(other) && db::sameTableName(name, other)) found.push_back(other);
    return found;
}

std::string nativeOf(const std::string& file) { return platform::utf8Of(platform::toNative(file)); }

}  // namespace

std::vector<TablePair> pairTablesByName(const std::vector<std::string>& installed,
                                        const std::vector<std::string>& delivered) {
    std::vector<TablePair> pairs;
    for (const std::string& totb : delivered) {
        if (isSystemTable(totb)) continue;
        const std::vector<std::string> from = sameNamed(totb, installed);
        if (from.empty()) continue;
        const std::vector<std::string> to = sameNamed(from.front(), delivered);
        if (from.size() > 1 || to.size() > 1)
            throw Failure(err::InvalidArgument,
                          "The tables " + quoted(from) + " of the installed database and " + quoted(to) +
                              " of the new structure have one name; their rows cannot be told apart. Nothing "
                              "was changed.");
        pairs.push_back({from.front(), totb});
    }
    return pairs;
}

void keepAutoincrementCounters(db::Database& installed, db::Database& upgraded, const std::vector<TablePair>& pairs) {
    for (const TablePair& p : pairs) {
        if (!db::hasAutoincrement(upgraded, p.totb)) continue;
        // The copy itself already raised the counter to the largest number it carried.
        if (const auto issued = db::autoincrementCounter(installed, p.fromtb))
            db::raiseAutoincrementCounter(upgraded, p.totb, *issued);
    }
}

void bringLogIntoDatabase(db::Workspace& workspace, const std::string& targetFile, const std::string& connect) {
    const std::string native = nativeOf(targetFile);
    std::error_code ec;
    if (!db::inWalMode(native) && !fs::exists(platform::pathFromUtf8(db::walFileOf(native)), ec)) return;
    db::Database hold = workspace.OpenDatabase(targetFile, true, false, connect);
    db::checkpointWhole(hold);
    // The last connection to close takes the emptied log away.
    hold.Close();
}

WriteMarks writeMarksOf(const std::string& targetFile) {
    const fs::path native = platform::toNative(targetFile);
    WriteMarks marks;
    // The system's own file times: std::filesystem keeps only whole seconds on Windows.
    if (const auto file = platform::fileAttributes(targetFile)) {
        marks.modified = file->modified.when ? file->modified.when->time_since_epoch().count() : 0;
        marks.size = file->size;
    }
    std::ifstream in(native, std::ios::binary);
    unsigned char header[28] = {};
    if (in.read(reinterpret_cast<char*>(header), sizeof header))
        marks.changeCounter = static_cast<std::uint32_t>(header[24]) << 24 |
                              static_cast<std::uint32_t>(header[25]) << 16 |
                              static_cast<std::uint32_t>(header[26]) << 8 | header[27];
    if (const auto log = platform::fileAttributes(
            platform::toWindows(platform::pathFromUtf8(db::walFileOf(platform::utf8Of(native)))))) {
        marks.logSize = log->size;
        // An empty log comes and goes with every connection; only one that holds frames tells of a write.
        if (marks.logSize > 0 && log->modified.when) marks.logModified = log->modified.when->time_since_epoch().count();
    }
    return marks;
}

void settleBeforeSwap(db::Database& guard, const std::string& targetFile) {
    const std::string native = nativeOf(targetFile);
    const fs::path log = platform::pathFromUtf8(db::walFileOf(native));
    const fs::path index = platform::pathFromUtf8(db::walIndexFileOf(native));
    std::error_code ec;
    const bool hasLog = fs::exists(log, ec);
    if (!hasLog && !fs::exists(index, ec)) return;
    if (hasLog || db::inWalMode(native)) db::checkpointWhole(guard);
    // Nobody else has the file open while the hold lasts, so the log and its index are ours to
    // remove; the hold must then not delete, on closing, a log of that name that belongs to the
    // new file by then.
    db::leaveLogOnClose(guard);
    fs::remove(log, ec);
    fs::remove(index, ec);
}

void removeSettledLog(const std::string& targetFile) {
    const std::string native = nativeOf(targetFile);
    std::error_code ec;
    fs::remove(platform::pathFromUtf8(db::walFileOf(native)), ec);
    fs::remove(platform::pathFromUtf8(db::walIndexFileOf(native)), ec);
}

}  // namespace nelvo
