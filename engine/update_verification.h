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

// The release recorded in `installFolder` (Windows text), or nullopt when none is recorded or
// the record cannot be read as one.
std::optional<std::string> recordedRelease(const std::string& installFolder);

// Records `release` (and the manifest's id) as the last applied to `installFolder`, replacing
// the record whole. Throws Failure when it cannot be written.
void recordRelease(const std::string& installFolder, const std::string& release, const std::string& manifestId);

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
};

struct Problem {
    Refusal reason;
    std::string file;    // the file it is about, as listed or as the folder names it
    std::string detail;  // for the log (English)
    std::string shown;   // Hebrew: the line number of a damaged manifest; the sentence about an older release
};

// The outcome of checkSignedUpdate.
struct SignedUpdateCheck {
    std::vector<Problem> problems;      // empty: the update may be applied
    std::optional<UpdateManifest> manifest;  // none when the folder holds nothing to apply
    std::string manifestId;             // manifestId() of the manifest's bytes, when read
    int keyIndex = -1;                  // which key made the signature (0-based)
    std::vector<std::string> checkedFiles;  // the folder's names of the files checked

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

    // Before anything of `updateFolder` is applied (before the version question). Without keys,
    // notes in the log that the update is not checked and returns true. With keys, checks the
    // folder: returns true when it may be applied; otherwise shows the refusal (style 16), logs
    // every problem and returns false.
    bool Verify(const std::string& updateFolder, const std::string& installFolder);

    // Right before the pass: false (after showing the refusal) when a checked file has been
    // replaced or written since Verify, as a file left open to a writer could be while the
    // version question waits for the user.
    bool StillAsVerified();

    // After the pass: when `succeeded` and the update was signed, records its release in the
    // installation folder. A record that cannot be written is logged; the update stands.
    void Applied(bool succeeded);

private:
    struct Stamp {
        std::string path;
        std::uint64_t size;
        platform::FileTime modified;
    };

    bool refuse(const SignedUpdateCheck& check);

    UserDialogs& ui_;
    std::string publicKeys_;
    std::string installFolder_;
    std::string updateFolder_;
    std::optional<SignedUpdateCheck> verified_;
    std::vector<Stamp> stamps_;
};

}  // namespace nelvo
