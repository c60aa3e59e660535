#include "engine/update_record.h"

#include <algorithm>
#include <cctype>

#include "engine/engine.h"
#include "engine/user_message.h"
#include "engine/product.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

constexpr const char* kMagic = "nelvo-update-record 1";

std::string unescape(const std::string& text, bool& ok) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            ok = false;
            return out;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

bool isHex64(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool isNumber(const std::string& s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits off the first `count` space-separated words; the rest of the line is `tail`.
bool words(const std::string& line, size_t count, std::vector<std::string>& out, std::string& tail) {
    size_t at = 0;
    out.clear();
    for (size_t k = 0; k < count; ++k) {
        const size_t space = line.find(' ', at);
        if (space == std::string::npos) {
            if (k + 1 != count) return false;
            out.push_back(line.substr(at));
            tail.clear();
            return !out.back().empty();
        }
        out.push_back(line.substr(at, space - at));
        if (out.back().empty()) return false;
        at = space + 1;
    }
    tail = line.substr(at);
    return true;
}

bool identityFrom(const std::string& device, const std::string& file, platform::FileIdentity& id) {
    if (!isNumber(device) || !isNumber(file)) return false;
    id.device = std::stoull(device);
    id.file = std::stoull(file);
    return true;
}

std::string fileLine(const UpdateFile& f) {
    return "file " + std::to_string(f.digest.size) + " " + f.digest.sha256 + " " + escapeRecordText(f.name) + "\n";
}

}  // namespace

std::string escapeRecordText(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string recordHeader(const std::vector<UpdateFile>& files, bool installProgram) {
    std::string lines;
    for (const UpdateFile& f : files) lines += fileLine(f);
    return std::string(kMagic) + "\nprogram " + (installProgram ? "yes" : "no") + "\n" + lines + "files " +
           sha256Hex(lines) + "\n";
}

std::optional<UpdateRecord> parseRecord(const std::string& text, std::string& problem) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    // What follows the last line end is a line whose write was cut short: that step is not done.

    UpdateRecord record;
    size_t k = 0;
    if (lines.empty() || lines[0] != kMagic) {
        problem = text.empty() ? "it is empty" : "it does not begin as a record of this updater does";
        return std::nullopt;
    }
    ++k;
    if (k >= lines.size() || (lines[k] != "program yes" && lines[k] != "program no")) {
        problem = "its second line does not say whether the program is installed";
        return std::nullopt;
    }
    record.installProgram = lines[k] == "program yes";
    ++k;
    std::string fileLines;
    std::vector<std::string> w;
    std::string tail;
    bool described = false;
    for (; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line.rfind("files ", 0) == 0) {
            if (line.substr(6) != sha256Hex(fileLines)) {
                problem = "its list of the update's files does not match its check sum";
                return std::nullopt;
            }
            described = true;
            ++k;
            break;
        }
        bool ok = words(line, 3, w, tail) && w[0] == "file" && isNumber(w[1]) && isHex64(w[2]) && !tail.empty();
        UpdateFile f;
        if (ok) f.name = unescape(tail, ok);
        if (!ok) {
            problem = "line " + std::to_string(k + 1) + " is not a file of the update";
            return std::nullopt;
        }
        f.digest.size = std::stoull(w[1]);
        f.digest.sha256 = w[2];
        record.files.push_back(f);
        fileLines += line + "\n";
    }
    if (!described) {
        problem = "it ends before the list of the update's files does (it was cut short)";
        return std::nullopt;
    }
    for (; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        bool ok = true;
        if (line == "done program") {
            record.programCopied = true;
        } else if (line == "finished") {
            record.finished = true;
        } else if (line.rfind("done file ", 0) == 0 && line.size() > 10) {
            record.filesCopied.push_back(unescape(line.substr(10), ok));
        } else if (line.rfind("begin ", 0) == 0) {
            UpdateRecord::Begun b;
            ok = words(line, 3, w, tail) && identityFrom(w[1], w[2], b.before) && !tail.empty();
            if (ok) b.path = unescape(tail, ok);
            if (ok) record.begun.push_back(b);
        } else if (line.rfind("done database ", 0) == 0) {
            platform::FileIdentity id;
            ok = words(line.substr(5), 3, w, tail) && identityFrom(w[1], w[2], id);
            if (ok) record.upgraded.push_back(id);
        } else {
            ok = false;
        }
        if (!ok) {
            problem = "line " + std::to_string(k + 1) + " is no step of an update";
            return std::nullopt;
        }
    }
    return record;
}

RecordMatch matchRecord(const UpdateRecord& record, const std::vector<UpdateFile>& now,
                        std::vector<std::string>& missing) {
    missing.clear();
    if (record.files == now) return RecordMatch::Same;
    // Every file there now must be one of the record's, with its content.
    std::vector<UpdateFile> left = record.files;
    for (const UpdateFile& f : now) {
        const auto it = std::find(left.begin(), left.end(), f);
        if (it == left.end()) return RecordMatch::Different;
        left.erase(it);
    }
    for (const UpdateFile& f : left) missing.push_back(f.name);
    return RecordMatch::Incomplete;
}

}  // namespace nelvo

// ---- the engine's use of the record ---------------------------------------------------

namespace nelvo {

namespace {

// The one line that tells the user that this run finishes an update that was cut off.
constexpr const char* kFinishingInterrupted = "עדכון קודם נקטע באמצע ויושלם כעת";

// What the user reads first when a file of the updater's own in the installation folder (the
// log, the lock, the record) cannot be used as one.
constexpr const char* kOwnFilesUnusable = "העדכון לא הותקן: אין אפשרות להשתמש בקובצי תוכנת העדכון שבתיקיית ההתקנה.";

// `check` on the updater's own files; its failure is told with the sentence above first.
template <class Check>
auto usingOwnFiles(Check&& check) {
    try {
        return check();
    } catch (const Failure& f) {
        throw Failure(f.number(), std::string(kOwnFilesUnusable) + "\r\n" + f.description());
    }
}

std::string nativeText(const std::string& path) {
    try {
        return platform::utf8Of(platform::toNative(path));
    } catch (const Failure&) {
        return path;
    }
}

std::string identityText(const platform::FileIdentity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.file);
}

template <class T>
bool holds(const std::vector<T>& list, const T& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void Engine::examineRecord(const std::string& installFolder, const std::string& updateFolder) {
    const std::string path = installFolder + "\\" + kUpdateRecordName;
    const std::string key = path + "\n" + updateFolder;
    if (key == examinedKey_) return;
    resume_.reset();
    resumeAnnounced_ = false;
    updateFiles_.reset();
    usingOwnFiles([&] { platform::requireOwnFile(path); });
    const std::optional<std::string> text = platform::readSmallFile(path);
    examinedKey_ = key;
    if (!text) return;

    std::string problem;
    std::optional<UpdateRecord> record = parseRecord(*text, problem);
    if (!record) {
        examinedKey_.clear();
        throw Failure(err::InvalidArgument,
                      "The record of an interrupted update, " + path + ", cannot be read: " + problem +
                          ". Nothing was applied, so that no database is upgraded a second time. Each database "
                          "that the interrupted update upgraded keeps its previous file beside it under the "
                          "prefix \"old\". Check them, then delete " + path + " and run the update again.");
    }
    updateFiles_ = describeUpdate(updateFolder);
    std::vector<std::string> missing;
    switch (matchRecord(*record, *updateFiles_, missing)) {
    case RecordMatch::Same:
        ui_.Note(record->finished ? "This update was applied before, as recorded in " + path +
                                        "; the databases it upgraded then are not upgraded again"
                                  : "Finishing the interrupted update recorded in " + path);
        resume_ = std::move(record);
        break;
    case RecordMatch::Incomplete:
        // Part of an update that was applied: what is there is what it delivered then.
        if (record->finished) {
            ui_.Note("This update, or part of it, was applied before, as recorded in " + path +
                     "; the databases it upgraded then are not upgraded again");
            resume_ = std::move(record);
            break;
        }
        {
        std::string names;
        for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
        examinedKey_.clear();
        throw Failure(err::FileNotFound,
                      "An update was interrupted before it was finished (" + path + "), and its files " + names +
                          " are no longer in " + updateFolder + ". Nothing was applied. Put the update's files "
                          "back (download or unpack it again) and run the update again to finish it.");
        }
    case RecordMatch::Different:
        ui_.Note("The record " + path + " is of another update" +
                 (record->finished ? "" : ", which was interrupted") + "; this update replaces it");
        break;
    }
}

void Engine::holdInstallation(const std::string& installFolder) {
    if (installationHold_) return;
    const std::string folder = installFolder + (!installFolder.empty() && installFolder.back() == '\\' ? "" : "\\");
    const std::string path = folder + kRunLockName;
    // The log refuses such a file silently (it may not stop an update); the run must say why.
    installationHold_ = usingOwnFiles([&] {
        platform::requireOwnFile(folder + kLogName);
        return platform::tryHoldExclusively(path);
    });
    if (!installationHold_)
        throw Failure(err::PathFileAccess,
                      userFailure("עדכון אחר של התוכנה פועל כעת, ולכן עדכון זה לא הותקן ודבר לא שונה. יש להמתין "
                                  "לסיומו ולהפעיל את העדכון שוב אם עדיין יש בו צורך.",
                                  "Another update of " + shownPath(installFolder) + " is running now (it holds " +
                                      shownPath(path) + "). Nothing was applied by this one."));
}

const char* Engine::earlierRun() const {
    return interrupted() ? "before it was interrupted" : "in an earlier run";
}

void Engine::announceResume() {
    if (!interrupted() || resumeAnnounced_) return;
    resumeAnnounced_ = true;
    ui_.SystemMessage(kFinishingInterrupted, mb::OkOnly);
}

void Engine::openRecord(const std::string& destinationFolder, const std::string& updateFolder, bool installProgram) {
    const std::string path = destinationFolder + "\\" + kUpdateRecordName;
    if (!resume_) {
        if (!updateFiles_) updateFiles_ = describeUpdate(updateFolder);
        platform::writeFileDurably(path, recordHeader(*updateFiles_, installProgram));
    } else if (const std::optional<std::string> text = platform::readSmallFile(path);
               text && !text->empty() && text->back() != '\n') {
        // A step whose write was cut short: the steps of this run must not be appended to it,
        // or the record could no longer be read.
        platform::writeFileDurably(path, text->substr(0, text->rfind('\n') + 1));
    }
    recordPath_ = path;
    stepsRecorded_ = false;
}

void Engine::recordStep(const std::string& line) {
    if (recordPath_.empty()) return;
    platform::appendDurably(recordPath_, line + "\n");
    stepsRecorded_ = true;
}

void Engine::closeRecord(bool passed) {
    if (recordPath_.empty()) {
    } else if (!resume_ && !stepsRecorded_) {
        // A run that changed nothing leaves nothing for a later one to finish or to spare.
        try {
            platform::removeDurably(recordPath_);
        } catch (const Failure& f) {
            ui_.Note("The record " + recordPath_ + " of an update that changed nothing could not be removed: " +
                     f.description());
        }
    } else if (passed) {
        if (!resume_ || !resume_->finished) {
            try {
                platform::appendDurably(recordPath_, "finished\n");
            } catch (const Failure& f) {
                // Then the record reads as an interrupted run of this update, which the next run
                // finishes with nothing done twice: no harm to the data.
                ui_.Note("The record " + recordPath_ + " could not be marked finished: " + f.description());
            }
        }
    } else {
        ui_.Note("The update did not finish; " + recordPath_ +
                 " is kept, so that the next run finishes it without doing anything twice");
    }
    recordPath_.clear();
    examinedKey_.clear();
    resume_.reset();
    updateFiles_.reset();
}

Engine::Upgrade Engine::upgradeState(const std::string& databasePath) {
    const std::optional<platform::FileIdentity> id = platform::fileIdentity(databasePath);
    if (!id) return Upgrade::Needed;
    if (holds(upgradedThisRun_, *id)) return Upgrade::DoneThisRun;
    if (!resume_) return Upgrade::Needed;
    bool done = holds(resume_->upgraded, *id);
    if (!done && !resume_->finished) {
        // Begun, and the file at that path is another one now: the swap was made, and the
        // run ended before it could say so. (After a finished pass, another file there is one
        // the user put back.)
        const std::string native = nativeText(databasePath);
        for (const UpdateRecord::Begun& b : resume_->begun)
            if (b.path == native && !(b.before == *id)) done = true;
        if (done) recordStep("done database " + identityText(*id) + " " + escapeRecordText(native));
    }
    if (!done) return Upgrade::Needed;
    upgradedThisRun_.push_back(*id);
    return Upgrade::DoneEarlier;
}

void Engine::beginUpgrade(const std::string& databasePath) {
    if (const std::optional<platform::FileIdentity> id = platform::fileIdentity(databasePath))
        recordStep("begin " + identityText(*id) + " " + escapeRecordText(nativeText(databasePath)));
}

void Engine::upgradeDone(const std::string& databasePath) {
    const std::optional<platform::FileIdentity> id = platform::fileIdentity(databasePath);
    if (!id) return;
    upgradedThisRun_.push_back(*id);
    recordStep("done database " + identityText(*id) + " " + escapeRecordText(nativeText(databasePath)));
}

}  // namespace nelvo
