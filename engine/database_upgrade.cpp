#include "engine/engine.h"
#include "engine/database_copy.h"
#include "engine/names.h"
#include "engine/structure_objects.h"
#include "engine/user_message.h"

#include <filesystem>
#include <future>

#include "database/database_kind.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

// A write that found no room: the disk is full, whichever row or table was being written.
Failure diskFull(const Failure& f, const std::string& targetFile) {
    return Failure(f.number(), "אין די מקום בדיסק לעותק החדש של " + targetFile +
                                   ". יש לפנות מקום בכונן ולהפעיל את העדכון שוב; מסד נתונים זה לא שונה.\n"
                                   "The disk is full: the new copy of '" +
                                   targetFile + "' could not be written (" + f.description() +
                                   "). Nothing of this database was changed.");
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(platform::toNative(a), platform::toNative(b), ec) && !ec;
}

}  // namespace

void Engine::UpgradeBase(const std::string& structureFile, const std::string& targetFile, const std::string& fileName) {
    if (names::lastComponent(targetFile).empty())
        throw Failure(err::InvalidArgument, "The database path '" + targetFile + "' names no file.");
    // The copy and the previous file lie in the installed database's own folder.
    const std::string folder = names::folderPart(targetFile);
    const std::string newPath = folder + "new" + fileName;
    const std::string oldPath = folder + "old" + fileName;
    const std::string connect =
        "MS Access;PWD=" + (names::upper(fileName) == "INVOICES.MDB" ? settings_.invoicesPassword : std::string());

    startDatabaseProgress(targetFile);
    copyAndSwap(structureFile, targetFile, newPath, oldPath, connect);
    endProgressOutsidePass();

    if (status.failed()) {
        noteFailure(status);
        ui_.SystemMessage(hebrewFirst(status.number, status.description), mb::Critical);
    }
}

void Engine::copyAndSwap(const std::string& structureFile, const std::string& targetFile, const std::string& newPath,
                         const std::string& oldPath, const std::string& connect) {
    // Without an installed database there is nothing to upgrade, and nothing may be written
    // or deleted beside a path that names no database (a missing setting gives "No").
    if (!platform::fileExists(targetFile))
        throw Failure(db::dberr::CouldNotFindFile, "Could not find file '" + targetFile + "'.");
    // Rebuilding a database on itself would append every row to its own copy: keyed rows give
    // way to themselves and rows of a table without a key are doubled.
    if (sameFile(structureFile, targetFile))
        throw Failure(err::InvalidArgument, "The new structure of '" + targetFile +
                                                "' is the installed database itself; nothing was changed. "
                                                "Check the database paths in the settings file.");
    db::requireOneKind(structureFile, targetFile);
    // Said before the work starts; checked again at the swap, which is what counts.
    refuseIfHeldOpen(targetFile, HeldFile::Database);
    if (platform::fileExists(newPath)) platform::deleteFile(newPath);

    ui_.Note("Upgrading " + targetFile + " on the structure of " + structureFile);
    std::optional<FileDigest> previousDigest;
    db::Workspace& workspace = dbEngine.defaultWorkspace();
    DatabaseCopy copy(workspace, ui_, progress_, newPath);
    copying_ = &copy;
    try {
        platform::copyFile(structureFile, newPath);
        // The user's data goes into this file: nobody may read it who could not read the
        // installed one (the backup is the installed file itself, under another name).
        platform::takeOwnerAndMode(newPath, targetFile);
        bringLogIntoDatabase(workspace, targetFile, connect);
        copy.openInstalled(targetFile, connect);
        // The installed database is read shared; a write by another program after this
        // point would be lost with the swap, so the swap checks that none came. Taken after
        // the open, which rolls back a journal left by a crash and so may write the file.
        const WriteMarks marksAsRead = writeMarksOf(targetFile);
        // What is kept of the installed file is read while its rows are copied; the write marks
        // show at the swap that it is still what was read.
        std::future<FileDigest> previous;
        if (keepsDatabases()) {
            previous = std::async(std::launch::async, [&targetFile] { return digestFile(targetFile); });
            copy.digestNewCopy();
        }
        copy.openNewCopy(structureFile, connect);
        // A company's database is built on the template: a file with none of its tables is
        // some other file, whose rows the template's structure would leave only in the backup.
        if (!foreignCompanyFile_.empty() && !copy.shareATable())
            throw Failure(err::InvalidArgument, foreignCompanyFile_);
        copy.carryRows(status);
        // Read to the end before the file is held and swapped, which another open handle could stop.
        if (previous.valid()) previousDigest = previous.get();

        // Holding the installed database exclusively shows that no other program uses it,
        // and keeps it so until the swap is done.
        db::Database guard = workspace.OpenDatabase(targetFile, true, false, connect);
        if (!(writeMarksOf(targetFile) == marksAsRead))
            throw Failure(db::dberr::FileInUse, "Could not use '" + targetFile +
                                                    "'; another program changed it during the upgrade. It was left "
                                                    "as it was; run the update again with the program closed.");
        settleBeforeSwap(guard, targetFile);
        if (platform::fileExists(oldPath)) platform::deleteFile(oldPath);
        // Where the hold itself would stop the swap, it ends just before it; a program that
        // opens the file in that moment makes the swap fail as "file in use", changing nothing.
        if (!platform::kOpenFilesCanBeReplaced) {
            guard.Close();
            removeSettledLog(targetFile);
        }
        // A program started during the upgrade counts as well.
        refuseIfHeldOpen(targetFile, HeldFile::Database);
        platform::replaceKeepingBackup(newPath, targetFile, oldPath);
        copy.swapped();
        try {
            guard.Close();
        } catch (const std::exception&) {
            // The swap is done; the handle goes with its object.
        }
    } catch (const Failure& f) {
        copy.discard();
        copying_ = nullptr;
        if (isDiskFull(f)) throw diskFull(f, targetFile);
        throw;
    } catch (...) {
        copy.discard();
        copying_ = nullptr;
        throw;
    }
    copying_ = nullptr;
    ui_.Note("Upgraded " + targetFile + "; the previous file is kept at " + oldPath);
    keepDatabase(targetFile, oldPath, previousDigest, copy.newCopyDigest());
}

}  // namespace nelvo
