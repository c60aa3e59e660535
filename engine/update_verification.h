// The check of a signed update: the vendor's Ed25519 signature over the manifest, every
// listed file whole and unchanged, every file the pass would apply listed, and no replay of
// a release older than the last one applied. Nothing of the update is applied unless it passes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/update_manifest.h"
#include "engine/user_dialogs.h"
#include "platform/files.h"

namespace nelvo {

using PublicKey = std::array<unsigned char, 32>;

// The keys of an UpdatePublicKey value: standard base64 Ed25519 public keys separated by
// commas, blanks around each ignored. Returns nullopt when an item is not such a key.
std::optional<std::vector<PublicKey>> parsePublicKeys(std::string_view text);

// True when the pass applies a file of this name in some run: the program, a known database,
// or a plain file (not ending in MDB, EXE or ZIP). The manifest and its signature are no
// part of what they sign and are not counted.
bool appliedByPass(std::string_view name);

// Where the last signed release applied to an installation is recorded: the installation
// folder followed by this name.
inline constexpr const char* kReleaseRecordName = "nelvo-update.release";

// The folder, inside the installation folder, into which an update's files are copied and
// checked, and from which alone they are applied. Emptied by every run; nothing else writes it.
inline constexpr const char* kVerifiedFolderName = "Nelvo.verified";

// The release recorded in `installFolder` (Windows text), or nullopt when no record is there.
// Throws Failure when a record is there but cannot be read or holds no release: an older
// release must never pass for want of a readable record.
std::optional<std::string> recordedRelease(const std::string& installFolder);

// Records `release` (and the manifest's id) as the last applied to `installFolder`, replacing
// the record whole and durably. Throws Failure when it cannot be written.
void recordRelease(const std::string& installFolder, const std::string& release, const std::string& manifestId);

// True for a name the updater keeps for its own files (Nelvo.*, nelvo-update.*), other than
// the manifest and its signature.
bool updaterOwnName(std::string_view name);

// Why an update was refused.
enum class Refusal {
    BadKeySetting,  // UpdatePublicKey holds something that is no key
    NoSignature,    // the manifest or its signature is not in the folder
    NotSigned,      // the signature is unreadable or not made by any of the keys; or a file is unlisted
    Damaged,        // the manifest is signed but is no manifest
    OlderRelease,   // the release is older than the last one applied here
    Missing,        // a listed file is not in the folder
    Changed,        // a listed file's size or SHA-256 differs, or it changed after the check
    Unreadable,     // a listed file could not be read
    Link,           // a symbolic link (or a reparse point) in the update folder
    Special,        // something in the update folder that is no ordinary file
    HardLinked,     // a file of the update folder that has another name as well
    OwnName,        // a file named like one of the updater's own
    CaseTwin,       // two names of the folder that differ in letter case alone
    LookAlike,      // a name that matches another only after folding, or is not listed exactly
    NoFileName,     // a name that cannot be one component of a path ("docs\\x.txt", "..")
    NotCopied,      // a file could not be copied into the verified folder
    ReleaseRecord,  // the record of the last release is there but cannot be read
};

struct Problem {
    Refusal reason;
    std::string file;    // the file it is about, as listed or as the folder names it
    std::string detail;  // for the log (English)
    std::string shown;   // Hebrew: the line number of a damaged manifest; the sentence about an older release
};

// The outcome of checkSignedUpdate.
struct SignedUpdateCheck {
    std::vector<Problem> problems;           // empty: the update may be applied
    std::optional<UpdateManifest> manifest;  // none when the folder holds nothing to apply
    std::string manifestId;                  // manifestId() of the manifest's bytes, when read
    int keyIndex = -1;                       // which key made the signature (0-based)
    std::vector<std::string> checkedFiles;   // the folder's names of the files checked

    bool accepted() const { return problems.empty(); }
    // The one message the user sees for the first problem (Hebrew); the others are counted.
    std::string message() const;
    // One line per problem, or the summary of an accepted update, for the log.
    std::vector<std::string> logLines() const;
};

// Checks `updateFolder` (Windows text) against `keys` and the release recorded in
// `installFolder` (empty: none is compared). Hashes files in a stream. Never throws for
// what lies in the folder; it becomes a problem.
SignedUpdateCheck checkSignedUpdate(const std::string& updateFolder, const std::string& installFolder,
                                    const std::vector<PublicKey>& keys);

// What `updateFolder` (Windows text) still lacks to be a whole signed update, for telling the
// user before the update run: each listed file that is not there or not of its listed size
// (a download cut short), then the manifest or its signature when missing while the folder holds
// a file the pass would apply. Reads no file but the manifest. Empty when nothing is seen
// missing; a manifest that cannot be read is left to the check.
std::vector<std::string> missingFromSignedUpdate(const std::string& updateFolder);

// What an update run does around its version check and pass when UpdatePublicKey may be set.
class SignedUpdate {
public:
    // `publicKeys` is the UpdatePublicKey value; empty: updates are not checked.
    SignedUpdate(UserDialogs& ui, std::string publicKeys);

    // Removes the verified folder.
    ~SignedUpdate();
    SignedUpdate(const SignedUpdate&) = delete;
    SignedUpdate& operator=(const SignedUpdate&) = delete;

    // Before anything of `updateFolder` is applied (before the version question), with the
    // installation held by this run. Refuses links, special files, files with another name,
    // files named like the updater's own and names that differ in letter case alone or match
    // only after folding, keys or no keys. With keys, checks the signature and every file.
    // Then copies every file the pass would use into the verified folder of `installFolder`,
    // never following a link, and (with keys) checks each copy's size and SHA-256 against the
    // manifest. Returns true when the update may be applied from applyFolder(); otherwise shows
    // the refusal (style 16), logs every problem and returns false.
    bool verify(const std::string& updateFolder, const std::string& installFolder);

    // The folder the version check and the pass read once verify has accepted: the verified
    // folder, without a final backslash.
    const std::string& applyFolder() const { return applyFolder_; }

    // Right before the pass: false (after showing the refusal) when a copy in the verified
    // folder has been replaced or written since verify, or a file was added there.
    bool stillAsVerified();

    // The structure file the pass reads for `settingsPath`, a structure path of defs.ini: the
    // verified copy of the update folder's file that the path names. Throws Failure when the
    // path names no ordinary file, or (with keys) no file of the signed folder.
    std::string structureFor(const std::string& settingsPath) const;

    // Right before the pass's first change: records a signed update's release, so that an
    // older one is refused afterwards, even when this pass fails part of the way. Throws
    // Failure (the update must not go on) when the record cannot be written.
    void firstChange();

    // After the pass: logs the outcome for a signed update.
    void Applied(bool succeeded);

private:
    struct Stamp {
        std::string path;
        std::uint64_t size;
        platform::FileTime modified;
        std::optional<platform::FileIdentity> identity;
    };
    struct Copied {
        std::string name;               // as the update folder spells it
        platform::FileIdentity source;  // the file read in the update folder
    };

    bool refuse(const SignedUpdateCheck& check);
    // Refusals by what the folder holds, for signed and unsigned updates alike.
    void checkEntries(SignedUpdateCheck& check, const std::string& updateFolder, const std::string& installFolder,
                      bool keyed);
    // Copies the files the pass uses into the verified folder; problems go into `check`.
    void copyToVerified(SignedUpdateCheck& check, const std::string& updateFolder);

    UserDialogs& ui_;
    std::string publicKeys_;
    std::string installFolder_;
    std::string updateFolder_;
    std::string applyFolder_;
    std::optional<SignedUpdateCheck> verified_;
    bool keyed_ = false;
    std::vector<std::string> skipped_;  // the updater's own files, when the update folder is the installation folder
    std::vector<Stamp> stamps_;
    std::vector<Copied> copied_;
};

}  // namespace nelvo
