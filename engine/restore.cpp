/*
 * Puts the files that an update replaced back in place from the copies kept in a generation
 * folder. Run takes hold of the installation, lets choose pick the generation, asks about files
 * changed since the update, and then puts the files back one at a time. A small record file in the
 * installation folder names the generation and gains a line after each finished file, so an
 * interrupted run is picked up where it stopped. Every decision about a file's state rests on its
 * digest, which is also what makes repeating a step harmless.
 */
#include "engine/restore.h"

#include <algorithm>

#include "engine/names.h"
#include "engine/structure_objects.h"
#include "engine/update_record.h"
#include "platform/open_files.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

// The first line of the record must equal this text exactly. A record that begins otherwise does
// not parse, and choose then refuses to restore anything.
constexpr const char* kMagic = "nelvo-restore 1";
constexpr const char* kRestored = "הגרסה הקודמת שוחזרה בהצלחה";
constexpr const char* kNotFinished = "השחזור לא הושלם: ";
constexpr const char* kResuming = "שחזור קודם נקטע באמצע ויושלם כעת";

// The connect text for every database opened here, so the kept copy and the current file are
// opened with the same password.
std::string connectFor(const std::string& password) { return "MS Access;PWD=" + password; }

// Every row of every table of the database file at `path`, opened read-only.
std::int64_t rowsIn(db::Workspace& ws, const std::string& path, const std::string& password, int& tables) {
    // The copy to be put in place is counted before the swap, so one that cannot be opened or read
    // throws while the current database is still untouched. The counts themselves only go into
    // notes.
    db::Database d = ws.OpenDatabase(path, false, true, connectFor(password));
    std::int64_t rows = 0;
    tables = d.tableCount();
    for (int k = 0; k < tables; ++k) rows += d.rowCount(d.tableName(k));
    d.Close();
    return rows;
}

// The record as read back. The generation is the escaped form of the name, and done holds indexes
// into Generation::files, so the order of that list must stay the same between the interrupted run
// and the one that finishes it.
struct RestoreRecord {
    std::string generation;
    bool changedAccepted = false;
    std::vector<size_t> done;
    bool finished = false;
};

// Strict reading: three fixed header lines, then only "done N" or "finished". Any other complete
// line makes the whole record unreadable, because guessing which files were put back could skip
// one. No value means unreadable, not absent.
std::optional<RestoreRecord> parseRestoreRecord(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    // A last line without its end was cut short: that step is not done.
    if (lines.size() < 3 || lines[0] != kMagic || lines[1].rfind("generation ", 0) != 0 ||
        (lines[2] != "changed yes" && lines[2] != "changed no"))
        return std::nullopt;
    RestoreRecord r;
    // 11 is the length of "generation " with its space, so "generation abc" gives "abc".
    r.generation = lines[1].substr(11);
    r.changedAccepted = lines[2] == "changed yes";
    for (size_t k = 3; k < lines.size(); ++k) {
        if (lines[k] == "finished") {
            // Sizes 6 to 11 leave one to six digits after the five characters of "done ", so
            // std::stoul can neither fail nor overflow: "done 12" has size 7 and gives 12.
            r.finished = true;
        } else if (lines[k].rfind("done ", 0) == 0 && lines[k].size() > 5 && lines[k].size() < 12 &&
                   lines[k].find_first_not_of("0123456789", 5) == std::string::npos) {
            r.done.push_back(std::stoul(lines[k].substr(5)));
        } else {
            return std::nullopt;
        }
    }
    return r;
}

// Each item is preceded by a line break, so the list can follow a heading directly, and an empty
// list adds nothing to the message.
std::string listText(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& i : items) text += "\r\n" + i;
    return text;
}

}  // namespace

// Lists the files whose present content is neither what the update left nor what it replaced; a
// missing file counts as changed. If the update turned P into L, then both L and P pass and
// anything else is listed. Accepting P matters for a resumed restore, where some files are back
// already.
std::vector<std::string> changedSinceUpdate(const Generation& g, const std::string& password) {
    std::vector<std::string> changed;
    db::DBEngine engine;
    for (const KeptFile& f : g.files) {
        if (!platform::fileExists(f.path)) {
            changed.push_back(f.path);
            continue;
        }
        // Rows the product committed to a write-ahead log are a change like any other.
        if (f.kind == KeptFile::Kind::Database)
            bringLogIntoDatabase(engine.defaultWorkspace(), f.path, connectFor(password));
        const FileDigest now = digestFile(f.path);
        if (!(now == f.left) && !(now == f.previous)) changed.push_back(f.path);
    }
    return changed;
}

Restore::Restore(UserDialogs& ui, EngineSettings settings)
    : ui_(ui), settings_(settings), engine_(ui, std::move(settings)) {}

// Order of choice: an unfinished restore first, even when another release was asked for; then the
// named release, compared without regard to case; then the last unrestored generation in the list.
// Throws when none fits. The two output flags are set only for an unfinished restore.
Generation Restore::choose(const std::string& installFolder, const RestoreOptions& options, bool& resuming,
                           bool& changedAccepted) {
    std::vector<std::string> unreadable;
    const std::vector<Generation> all = listGenerations(installFolder, &unreadable);
    for (const std::string& u : unreadable) ui_.Note("Kept files that cannot be read: " + u);
    resuming = false;
    changedAccepted = false;
    if (const std::optional<std::string> text = platform::readSmallFile(recordPath_)) {
        // An unreadable record stops the run instead of being ignored, since it may stand for a
        // restore that is half done. A finished record has no further say, and the normal choice
        // follows.
        const std::optional<RestoreRecord> r = parseRestoreRecord(*text);
        if (!r)
            throw Failure(err::InvalidArgument,
                          "רישום השחזור הקודם אינו קריא, ולכן השחזור לא בוצע.\r\nThe record of an earlier restore, " +
                              recordPath_ +
                              ", cannot be read. Nothing was restored. Each database it put back keeps "
                              "the file it replaced beside it under the prefix \"old\"; check them, then delete " +
                              recordPath_ + " and run the restore again.");
        if (!r->finished) {
            // The record stores the escaped name, so escaped text is compared with escaped text.
            // The restored flag is not looked at here: a run cut off after setting the flag but
            // before writing "finished" still has to be completed.
            for (const Generation& g : all)
                if (escapeRecordText(g.name) == r->generation) {
                    resuming = true;
                    changedAccepted = r->changedAccepted;
                    if (options.release && names::upper(*options.release) != names::upper(g.name))
                        ui_.Note("An interrupted restore of " + g.name + " is finished first; " + *options.release +
                                 " is not restored now");
                    return g;
                }
            // With its generation gone the restore cannot be finished, so the choice goes on as if
            // there were no record; Run then writes a new one over it.
            ui_.Note("The interrupted restore recorded in " + recordPath_ + " names kept files that are gone");
        }
    }
    std::vector<std::string> names;
    for (const Generation& g : all) names.push_back(g.name + (g.restored ? " (restored)" : ""));
    if (options.release) {
        for (const Generation& g : all) {
            if (names::upper(g.name) != names::upper(*options.release)) continue;
            if (g.restored)
                throw Failure(err::InvalidArgument, "העדכון " + g.name + " כבר שוחזר.\r\nThe update " + g.name +
                                                        " was restored already; nothing was changed.");
            return g;
        }
        throw Failure(err::FileNotFound, "העדכון " + *options.release +
                                             " אינו בין העדכונים השמורים.\r\nNo kept update "
                                             "is named '" +
                                             *options.release + "'. Kept updates:" + listText(names));
    }
    // Walks from the end of the list: with A, B and C kept and C already restored, B is chosen.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!it->restored) return *it;
    throw Failure(err::FileNotFound, "אין עדכון קודם שאפשר לשחזר.\r\nNo update has kept files to restore in " +
                                         releasesFolder(installFolder) + "." +
                                         (names.empty() ? std::string() : " Kept updates:" + listText(names)));
}

// Returns true only when the restore was completed. Cancelling and failing both give false, but
// only a failure raises failures_ and shows a critical message.
bool Restore::Run(const std::string& installFolder, const RestoreOptions& options) {
    const std::string folder = installFolder + (!installFolder.empty() && installFolder.back() == '\\' ? "" : "\\");
    std::string failure;
    bool cancelled = false;
    try {
        engine_.holdInstallation(folder);
        recordPath_ = folder + kRestoreRecordName;
        platform::requireOwnFile(recordPath_);
        bool resuming = false;
        bool accepted = false;
        Generation g = choose(folder, options, resuming, accepted);
        ui_.Note((resuming ? "Finishing the interrupted restore of " : "Restoring ") + g.folder);
        // Acceptance given before an interruption is read from the record, so the same question is
        // not put twice. A record with "changed no" has the check made again, and files already
        // put back pass it because they match the kept digest.
        if (!accepted) {
            const std::vector<std::string> changed = changedSinceUpdate(g, settings_.invoicesPassword);
            for (const std::string& c : changed) ui_.Note("Changed since the update: " + c);
            for (const std::string& m : g.missed) ui_.Note("Not kept by the update, so not restored: " + m);
            // An incomplete generation would bring back some files of the previous release and
            // leave others of the new one: said first, and put back only when accepted.
            std::string question;
            if (!g.missed.empty())
                question += "העדכון " + g.name +
                            " לא שמר את הגרסה הקודמת של הקבצים הבאים, והם לא ישוחזרו:" + listText(g.missed) + "\r\n";
            if (!changed.empty())
                question += "הקבצים הבאים השתנו מאז העדכון:" + listText(changed) +
                            "\r\nהשחזור יחליף אותם בגרסה הקודמת; כל מסד נתונים נוכחי יישמר לצידו בשם שמתחיל ב-old.\r\n";
            if (!question.empty()) {
                // force outranks ask: with both set, no question is shown. With neither, changed
                // files or missing copies make the run throw before the record is written or a
                // file is put back.
                if (options.force) {
                    accepted = true;
                } else if (options.ask) {
                    const int answer = ui_.SystemMessage(question + "להמשיך?", mb::OkCancel | mb::Exclamation);
                    if (answer != mb::IdOk) {
                        cancelled = true;
                        ui_.Note("The restore was cancelled; nothing was changed");
                    }
                    accepted = true;
                } else if (changed.empty()) {
                    throw Failure(err::PermissionDenied,
                                  "השחזור לא בוצע: העדכון " + g.name +
                                      " לא שמר את הגרסה הקודמת של הקבצים הבאים:" + listText(g.missed) +
                                      "\r\nNothing was restored: the kept files of this update are incomplete. To put "
                                      "back what it kept all the same, run the restore again with --force.");
                } else {
                    throw Failure(err::PermissionDenied,
                                  "השחזור לא בוצע: הקבצים הבאים השתנו מאז העדכון:" + listText(changed) +
                                      (g.missed.empty()
                                           ? std::string()
                                           : "\r\nוהעדכון לא שמר את הגרסה הקודמת של:" + listText(g.missed)) +
                                      "\r\nNothing was restored. To put the previous release back all the same "
                                      "(each current database is kept beside it under the prefix \"old\"), run the "
                                      "restore again with --force.");
                }
            }
        }
        if (!cancelled) {
            std::vector<size_t> done;
            if (resuming) {
                // From here a resumed run keeps the existing record and adds to it, while a fresh
                // run starts a new one.
                ui_.SystemMessage(kResuming, mb::OkOnly);
                if (const auto text = platform::readSmallFile(recordPath_)) {
                    // A step whose line was cut short is done again; the lines after it must stay readable.
                    const std::string whole = text->substr(0, text->rfind('\n') + 1);
                    // The cut-off tail has to go before anything is appended. A record ending in
                    // "done 1" without its line end would otherwise become "done 1done 1", which
                    // parseRestoreRecord rejects as a whole.
                    if (whole.size() != text->size()) platform::writeFileDurably(recordPath_, whole);
                    if (const auto r = parseRestoreRecord(whole)) done = r->done;
                }
            } else {
                // Written before the first file is touched, so an interruption at any later point
                // leaves a record that names the generation and says whether changes were
                // accepted.
                platform::writeFileDurably(recordPath_, std::string(kMagic) + "\ngeneration " +
                                                            escapeRecordText(g.name) + "\nchanged " +
                                                            (accepted ? "yes" : "no") + "\n");
            }
            // Steps are known by their index in g.files, and those in the record are skipped.
            for (size_t k = 0; k < g.files.size(); ++k) {
                if (std::find(done.begin(), done.end(), k) != done.end()) continue;
                const KeptFile& f = g.files[k];
                if (f.kind == KeptFile::Kind::Database)
                    putBackDatabase(g, f);
                else
                    putBackProgram(g, f);
                // Appended only after the file is in place. An interruption between the two
                // repeats the step, which then finds the kept digest at the target and returns
                // early.
                platform::appendDurably(recordPath_, "done " + std::to_string(k) + "\n");
            }
            // The generation is marked before "finished" is recorded, so a run cut off in between
            // is still resumed. It then finds the flag set and does not write the generation
            // again.
            if (!g.restored) {
                g.restored = true;
                writeGeneration(g);
            }
            // The record of the update undone would make its next run take the files put back
            // for ones it had upgraded already.
            const std::string updateRecord = folder + kUpdateRecordName;
            if (const auto text = platform::readSmallFile(updateRecord)) {
                std::string problem;
                const std::optional<UpdateRecord> r = parseRecord(*text, problem);
                // The record is removed only if the hash of its header equals the one stored in
                // the generation; the record of a different update stays.
                if (r && sha256Hex(recordHeader(r->files, false)) == g.update) {
                    platform::removeDurably(updateRecord);
                    ui_.Note("Removed " + updateRecord + ": the update it records was undone");
                }
            }
            // This must be the last step that changes anything on disk: once it is written, the
            // next run no longer resumes this restore.
            platform::appendDurably(recordPath_, "finished\n");
            ui_.Note("Restored " + g.name);
        }
    } catch (const Failure& f) {
        // The handlers only keep the text, so the installation is released before a message box
        // waits for an answer.
        failure = f.description();
    } catch (const std::exception& e) {
        failure = std::string("Internal error: ") + e.what();
    }
    engine_.releaseInstallation();
    if (cancelled) return false;
    if (!failure.empty()) {
        ++failures_;
        ui_.Note("Failure: " + failure);
        // A refusal starts with its own Hebrew sentence; any other failure is said to leave the restore unfinished.
        const unsigned char lead = static_cast<unsigned char>(failure[0]);
        // In UTF-8 the Hebrew block, U+0590 to U+05FF, starts with byte D6 or D7; the letter he,
        // U+05D4, is D7 94. The failure text is not empty here, so its first byte can be read.
        const bool ownSentence = lead == 0xD6 || lead == 0xD7;
        ui_.SystemMessage(names::shortenForMessage(ownSentence
                                                       ? failure
                                                       : std::string(kNotFinished) +
                                                             "הפעל את השחזור שוב כדי להשלים אותו.\r\n" + failure),
                          mb::Critical);
        return false;
    }
    ui_.SystemMessage(kRestored, mb::Information);
    return true;
}

// Builds the replacement under a "new" name beside the target, checks it, and swaps it in, with
// the current file kept under the "old" name. Up to the swap, a failure leaves the kept release
// out of place and the target still there. The caller records the step only when this returns
// normally.
void Restore::putBackDatabase(const Generation& g, const KeptFile& f) {
    const std::string& target = f.path;
    const std::string backup = g.folder + "\\" + f.backup;
    const std::string dir = names::folderPart(target);
    const std::string name = names::lastComponent(target);
    const std::string newPath = dir + "new" + name;
    const std::string oldPath = dir + (f.oldName.empty() ? "old" + name : f.oldName);
    const std::string connect = connectFor(settings_.invoicesPassword);
    db::Workspace& ws = engine_.dbEngine.defaultWorkspace();

    // The kept copy is compared with the digest of the file the update replaced before anything is
    // written, so a damaged copy never reaches the target.
    if (!(digestFile(backup) == f.previous))
        throw Failure(err::DeviceIo, "The copy of " + target + " kept in " + g.folder +
                                         " is not the file that the update replaced (its content differs); "
                                         "nothing more was restored.");
    const bool present = platform::fileExists(target);
    if (present) {
        bringLogIntoDatabase(ws, target, connect);
        // Reached when an earlier run swapped the file but was cut off before recording it, or
        // when the database already holds the kept content. A leftover "new" copy is cleared away
        // and no second "old" file is made.
        if (digestFile(target) == f.previous) {
            ui_.Note(target + " is back as it was before the update");
            if (platform::fileExists(newPath)) platform::deleteFile(newPath);
            return;
        }
    }
    // A copy left by an interrupted attempt may be incomplete, so it is made afresh.
    if (platform::fileExists(newPath)) platform::deleteFile(newPath);
    try {
        platform::copyFile(backup, newPath);
        // Owner and mode come from the file being replaced; with no such file there is nothing to
        // take them from.
        if (present) platform::takeOwnerAndMode(newPath, target);
        if (!(digestFile(newPath) == f.previous))
            throw Failure(err::DeviceIo, "The copy of " + backup + " made beside " + target +
                                             " does not hold the kept bytes; nothing of this database was changed.");
        int tables = 0, currentTables = 0;
        const std::int64_t rows = rowsIn(ws, newPath, settings_.invoicesPassword, tables);
        std::int64_t currentRows = 0;
        // With no current database there is nothing to keep under the "old" name, so a rename is
        // enough.
        if (!present) {
            platform::renameFile(newPath, target);
            ui_.Note("Restored " + target + ": " + std::to_string(rows) + " rows in " + std::to_string(tables) +
                     " tables, as kept");
            return;
        }
        currentRows = rowsIn(ws, target, settings_.invoicesPassword, currentTables);
        // Opened before the digest is taken and, where an open file can be replaced, kept open
        // until after the swap. Settling comes first, because the digest must describe the very
        // bytes that will be kept aside.
        db::Database guard = ws.OpenDatabase(target, true, false, connect);
        settleBeforeSwap(guard, target);
        const FileDigest current = digestFile(target);
        // The file the update kept there keeps its spelling, as the update's own would.
        std::string keptAt = oldPath;
        if (platform::fileExists(oldPath)) {
            keptAt = dir + platform::utf8Of(platform::toNative(oldPath).filename());
            platform::deleteFile(oldPath);
        }
        // Where an open file cannot be replaced, the guard itself would block the swap, so it is
        // closed first, and the log is removed once it is closed.
        if (!platform::kOpenFilesCanBeReplaced) {
            guard.Close();
            removeSettledLog(target);
        }
        // Checked just before the swap; naming the holders tells the user which program to close
        // before running the restore again.
        const std::vector<platform::FileHolder> holders = platform::otherHolders(target);
        if (!holders.empty())
            throw Failure(db::dberr::FileInUse, "מסד הנתונים " + target +
                                                    " פתוח בתוכנה אחרת: " + platform::holdersText(holders) +
                                                    ". יש לסגור את התוכנה ולהפעיל את השחזור שוב.\r\nCould not use '" +
                                                    target + "'; it is in use by another program.");
        platform::replaceKeepingBackup(newPath, target, keptAt);
        // The swap is already done, and the guard may have been closed above, so an error on
        // closing is ignored; the two digests below decide whether the step succeeded.
        try {
            guard.Close();
        } catch (const std::exception&) {
        }
        // The account: the file in place holds the kept bytes, and the file it replaced is whole beside it.
        if (!(digestFile(target) == f.previous) || !(digestFile(keptAt) == current))
            throw Failure(db::dberr::Generic, "After putting back " + target +
                                                  ", the file in place or the one kept at " + keptAt +
                                                  " does not hold the bytes expected.");
        ui_.Note("Restored " + target + ": " + std::to_string(rows) + " rows in " + std::to_string(tables) +
                 " tables, as kept; the replaced file (" + std::to_string(currentRows) + " rows in " +
                 std::to_string(currentTables) + " tables) is kept at " + keptAt);
    } catch (...) {
        // An error while clearing the "new" copy is swallowed so that the rethrow carries the
        // original failure to Run.
        try {
            if (platform::fileExists(newPath)) platform::deleteFile(newPath);
        } catch (const std::exception&) {
        }
        throw;
    }
}

// The simpler path for files that are not databases: the kept copy is checked, then copied
// straight onto the target. Unlike putBackDatabase, it sets no "old" file aside.
void Restore::putBackProgram(const Generation& g, const KeptFile& f) {
    const std::string backup = g.folder + "\\" + f.backup;
    if (!(digestFile(backup) == f.previous))
        throw Failure(err::DeviceIo, "The copy of the program kept in " + g.folder +
                                         " is not the file that the update replaced; nothing more was restored.");
    // Makes a repeated step harmless, and skips the check for holders when the program is already
    // the kept one.
    if (platform::fileExists(f.path) && digestFile(f.path) == f.previous) {
        ui_.Note(f.path + " is back as it was before the update");
        return;
    }
    const std::vector<platform::FileHolder> holders = platform::otherHolders(f.path);
    if (!holders.empty())
        throw Failure(err::PathFileAccess, "קובץ התוכנה " + f.path +
                                               " פתוח בתוכנה אחרת: " + platform::holdersText(holders) +
                                               ". יש לסגור את התוכנה ולהפעיל את השחזור שוב.\r\nThe program file '" +
                                               f.path + "' is in use by another program.");
    platform::copyFile(backup, f.path);
    ui_.Note("Restored the program " + f.path + " from " + backup);
}

}  // namespace nelvo
