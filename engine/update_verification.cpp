#include "engine/update_verification.h"

#include <algorithm>
#include <system_error>

#include "engine/crypto.h"
#include "engine/file_digest.h"
#include "engine/names.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/staged_copy.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRefusedPrefix = "העדכון לא הותקן: ";
constexpr std::size_t kMaxSignatureBytes = 4096;

std::string trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Standard base64 (with its padding) of exactly `want` bytes; blanks and line ends around it
// are ignored.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, size_t want) {
    return crypto::decodeBase64(trimmed(text), want);
}

bool isSignatureFile(const std::string& upperName) {
    return upperName == names::upper(kManifestName) || upperName == names::upper(kSignatureName);
}

std::string sentence(const Problem& p) {
    switch (p.reason) {
    case Refusal::BadKeySetting:
        return "המפתח הציבורי בהגדרה UpdatePublicKey אינו תקין.";
    case Refusal::NoSignature:
        return "אין לעדכון חתימה של הספק: הקובץ " + p.file + " חסר בתיקיית העדכון.";
    case Refusal::NotSigned:
        if (names::upper(p.file) == names::upper(kManifestName)) return "הקובץ " + p.file + " אינו חתום במפתח של הספק.";
        if (names::upper(p.file) == names::upper(kSignatureName)) return "החתימה בקובץ " + p.file + " פגומה.";
        return "הקובץ " + p.file + " אינו חתום: הוא אינו רשום בקובץ " + kManifestName + ".";
    case Refusal::Damaged:
        return "הקובץ " + p.file + " פגום" + (p.shown.empty() ? std::string() : " (" + p.shown + ")") + ".";
    case Refusal::OlderRelease:
        return p.shown;
    case Refusal::Missing:
        return "הקובץ " + p.file + " חסר בתיקיית העדכון.";
    case Refusal::Changed:
        return "הקובץ " + p.file + " שונה מהקובץ שהספק חתם עליו.";
    case Refusal::Unreadable:
        return "לא ניתן לקרוא את הקובץ " + p.file + ".";
    case Refusal::Link:
        return "הקובץ " + p.file + " בתיקיית העדכון הוא קישור למקום אחר.";
    case Refusal::Special:
        return "הפריט " + p.file + " בתיקיית העדכון אינו קובץ רגיל.";
    case Refusal::HardLinked:
        return "לקובץ " + p.file + " בתיקיית העדכון יש שם נוסף (קישור קשיח).";
    case Refusal::OwnName:
        return "הקובץ " + p.file + " בתיקיית העדכון נקרא בשם של קובץ של תוכנת העדכון.";
    case Refusal::CaseTwin:
        return "בתיקיית העדכון יש כמה קבצים בשם " + p.file + ", הנבדלים זה מזה רק באותיות גדולות וקטנות.";
    case Refusal::LookAlike:
        return "שם הקובץ " + p.file + " בתיקיית העדכון דומה לשם אחר ואינו זהה לו.";
    case Refusal::NoFileName:
        return "השם " + p.file + " בתיקיית העדכון אינו שם של קובץ אחד: הוא מכיל תו מפריד של נתיב.";
    case Refusal::NotCopied:
        return "לא ניתן להעתיק את הקובץ " + p.file + " לתיקייה " + kVerifiedFolderName + " שבתיקיית ההתקנה.";
    case Refusal::ReleaseRecord:
        return "לא ניתן לקרוא את הקובץ " + p.file +
               ", שבו רשומה המהדורה האחרונה שהותקנה. העדכון לא יותקן עד שניתן יהיה לקרוא אותו.";
    }
    return {};
}

const char* reasonWord(Refusal r) {
    switch (r) {
    case Refusal::BadKeySetting:
        return "bad UpdatePublicKey";
    case Refusal::NoSignature:
        return "no signature";
    case Refusal::NotSigned:
        return "not signed";
    case Refusal::Damaged:
        return "damaged";
    case Refusal::OlderRelease:
        return "older release";
    case Refusal::Missing:
        return "missing";
    case Refusal::Changed:
        return "changed";
    case Refusal::Unreadable:
        return "unreadable";
    case Refusal::Link:
        return "a link";
    case Refusal::Special:
        return "no ordinary file";
    case Refusal::HardLinked:
        return "has another name (hard link)";
    case Refusal::OwnName:
        return "named like the updater's own files";
    case Refusal::CaseTwin:
        return "names that differ in letter case alone";
    case Refusal::LookAlike:
        return "a name that is not listed exactly";
    case Refusal::NoFileName:
        return "a name that is not a plain file name";
    case Refusal::NotCopied:
        return "not copied into the verified folder";
    case Refusal::ReleaseRecord:
        return "release record unreadable";
    }
    return "";
}

}  // namespace

std::optional<std::vector<PublicKey>> parsePublicKeys(std::string_view text) {
    std::vector<PublicKey> keys;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string item = trimmed(text.substr(at, comma - at));
        at = comma + 1;
        if (item.empty()) continue;
        const auto bytes = decodeBase64(item, crypto::kPublicKeyBytes);
        if (!bytes) return std::nullopt;
        PublicKey key;
        std::copy(bytes->begin(), bytes->end(), key.begin());
        keys.push_back(key);
    }
    return keys;
}

bool appliedByPass(std::string_view name) {
    const std::string u = names::upper(name);
    if (isSignatureFile(u)) return false;
    if (u == "INV.EXE" || u == "INVOICES.MDB" || u == "USERS.MDB" || u == "SELECT_VALUES.MDB") return true;
    // The pass looks at the last three characters of folder + "\" + name.
    return !(names::endsWithUpper(u, "MDB") || names::endsWithUpper(u, "EXE") || names::endsWithUpper(u, "ZIP"));
}

namespace {

std::string inFolder(const std::string& folder, std::string_view name) {
    return folder + (!folder.empty() && folder.back() == '\\' ? "" : "\\") + std::string(name);
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::optional<std::string> recordedRelease(const std::string& installFolder) {
    const std::string path = inFolder(installFolder, kReleaseRecordName);
    const std::optional<std::string> bytes = platform::readSmallFile(path);
    if (!bytes) return std::nullopt;
    // "release TIME" on the first line.
    const std::string first = bytes->substr(0, bytes->find('\n'));
    if (first.rfind("release ", 0) != 0 || !validReleaseTime(first.substr(8)))
        throw Failure(err::InvalidArgument, "'" + path + "' holds no release.");
    return first.substr(8);
}

void recordRelease(const std::string& installFolder, const std::string& release, const std::string& manifestId) {
    // As the record of the update: a crash or a power cut leaves the previous record or this one.
    platform::writeFileDurably(inFolder(installFolder, kReleaseRecordName),
                               "release " + release + "\nmanifest " + manifestId + "\n");
}

bool updaterOwnName(std::string_view name) {
    const std::string u = names::upper(name);
    if (isSignatureFile(u)) return false;
    return u.rfind("NELVO.", 0) == 0 || u.rfind("NELVO-UPDATE.", 0) == 0;
}

std::string SignedUpdateCheck::message() const {
    if (problems.empty()) return {};
    std::string text = kRefusedPrefix + sentence(problems.front());
    if (problems.size() > 1)
        text += "\r\n(ועוד " + std::to_string(problems.size() - 1) + " בעיות; הפרטים בקובץ Nelvo.log)";
    return text;
}

std::vector<std::string> SignedUpdateCheck::logLines() const {
    std::vector<std::string> lines;
    if (problems.empty()) {
        if (!manifest) return {"Signed update check: the folder holds no signed files and nothing to apply."};
        std::string line = "Signed update accepted: release " + manifest->release + ", signed with key " +
                           std::to_string(keyIndex + 1) + ", manifest " + manifestId + ", files checked:";
        for (const std::string& f : checkedFiles) line += " " + f;
        lines.push_back(line);
        return lines;
    }
    for (const Problem& p : problems)
        lines.push_back("Signed update refused: " + p.file + ": " + reasonWord(p.reason) +
                        (p.detail.empty() ? std::string() : " (" + p.detail + ")"));
    return lines;
}

SignedUpdateCheck checkSignedUpdate(const std::string& updateFolder, const std::string& installFolder,
                                    const std::vector<PublicKey>& keys) {
    SignedUpdateCheck check;
    auto problem = [&](Refusal r, std::string file, std::string detail = {}, std::string shown = {}) {
        check.problems.push_back({r, std::move(file), std::move(detail), std::move(shown)});
    };
    try {
        const platform::Folder folder = platform::FileSystemObject().GetFolder(updateFolder);

        const std::optional<std::string> manifestBytes = readManifestBytes(updateFolder);
        const std::optional<std::string> signatureText =
            readUpdateFile(updateFolder + "\\" + kSignatureName, kMaxSignatureBytes, "is too large.");
        if (!manifestBytes && !signatureText) {
            bool nothingToApply = true;
            for (const platform::File& f : folder.Files()) nothingToApply = nothingToApply && !appliedByPass(f.Name());
            // Nothing would be applied, so there is nothing a signature could protect.
            if (nothingToApply) return check;
        }
        if (!manifestBytes) problem(Refusal::NoSignature, kManifestName);
        if (!signatureText) problem(Refusal::NoSignature, kSignatureName);
        if (!check.problems.empty()) return check;

        check.manifestId = manifestId(*manifestBytes);
        const auto signature = decodeBase64(*signatureText, crypto::kSignatureBytes);
        if (!signature) {
            problem(Refusal::NotSigned, kSignatureName, "not the base64 of a 64-byte Ed25519 signature");
            return check;
        }
        for (size_t k = 0; k < keys.size() && check.keyIndex < 0; ++k)
            if (crypto::verifyEd25519(signature->data(), *manifestBytes, keys[k].data()))
                check.keyIndex = static_cast<int>(k);
        if (check.keyIndex < 0) {
            problem(Refusal::NotSigned, kManifestName,
                    "the signature is not valid for any of the " + std::to_string(keys.size()) + " keys");
            return check;
        }

        try {
            check.manifest = parseManifest(*manifestBytes);
        } catch (const ManifestError& e) {
            problem(Refusal::Damaged, kManifestName, e.what(),
                    e.line() > 0 ? "שורה " + std::to_string(e.line()) : std::string());
            return check;
        }

        if (!installFolder.empty()) {
            std::optional<std::string> last;
            try {
                last = recordedRelease(installFolder);
            } catch (const Failure& f) {
                problem(Refusal::ReleaseRecord, kReleaseRecordName, f.description());
                return check;
            }
            if (last && check.manifest->release < *last)
                problem(Refusal::OlderRelease, kManifestName,
                        "release " + check.manifest->release + ", last applied " + *last,
                        "המהדורה " + check.manifest->release + " בקובץ " + kManifestName + " ישנה מהמהדורה " + *last +
                            " שכבר הותקנה.");
        }

        // Listed files: present, whole and unchanged.
        for (const ManifestFile& listed : check.manifest->files) {
            const platform::File* found = nullptr;
            for (const platform::File& f : folder.Files())
                if (names::upper(f.Name()) == names::upper(listed.name)) found = &f;
            if (!found) {
                problem(Refusal::Missing, listed.name);
                continue;
            }
            const std::string path = updateFolder + "\\" + found->Name();
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(platform::toNative(path), ec);
            if (!ec && size != listed.size) {
                problem(Refusal::Changed, found->Name(),
                        "size " + std::to_string(size) + ", signed " + std::to_string(listed.size));
                continue;
            }
            try {
                const FileDigest d = digestFile(path);
                if (d.size != listed.size || d.sha256 != listed.sha256)
                    problem(Refusal::Changed, found->Name(),
                            "size " + std::to_string(d.size) + " SHA-256 " + d.sha256 + ", signed " +
                                std::to_string(listed.size) + " " + listed.sha256);
                else
                    check.checkedFiles.push_back(found->Name());
            } catch (const Failure& f) {
                problem(Refusal::Unreadable, found->Name(), f.description());
            }
        }

        // Files the pass would apply: each must be listed.
        for (const platform::File& f : folder.Files())
            if (appliedByPass(f.Name()) && !check.manifest->find(f.Name()))
                problem(Refusal::NotSigned, f.Name(), "not listed in the manifest");
    } catch (const Failure& f) {
        // The folder or the manifest could not be read: nothing can be trusted.
        problem(Refusal::Unreadable, updateFolder, f.description());
    }
    return check;
}

std::vector<std::string> missingFromSignedUpdate(const std::string& updateFolder) {
    std::vector<std::string> missing;
    try {
        const platform::Folder folder = platform::FileSystemObject().GetFolder(updateFolder);
        bool anyToApply = false, signature = false;
        for (const platform::File& f : folder.Files()) {
            anyToApply = anyToApply || appliedByPass(f.Name());
            signature = signature || names::upper(f.Name()) == names::upper(kSignatureName);
        }
        const std::optional<std::string> bytes = readManifestBytes(updateFolder);
        if (!bytes) {
            if (anyToApply) missing.push_back(kManifestName);
            if (anyToApply && !signature) missing.push_back(kSignatureName);
            return missing;
        }
        const UpdateManifest manifest = parseManifest(*bytes);
        for (const ManifestFile& listed : manifest.files) {
            std::error_code ec;
            const platform::File* found = nullptr;
            for (const platform::File& f : folder.Files())
                if (names::upper(f.Name()) == names::upper(listed.name)) found = &f;
            if (!found || fs::file_size(platform::toNative(updateFolder + "\\" + found->Name()), ec) != listed.size ||
                ec)
                missing.push_back(listed.name);
        }
        if (!signature) missing.push_back(kSignatureName);
    } catch (const std::exception&) {
        // Whatever cannot be read here, the check before the update says plainly.
    }
    return missing;
}

SignedUpdate::SignedUpdate(UserDialogs& ui, std::string publicKeys) : ui_(ui), publicKeys_(std::move(publicKeys)) {}

SignedUpdate::~SignedUpdate() {
    if (!applyFolder_.empty()) platform::removeFolderTree(applyFolder_);
}

bool SignedUpdate::refuse(const SignedUpdateCheck& check) {
    for (const std::string& line : check.logLines()) ui_.Note(line);
    ui_.SystemMessage(check.message(), mb::Critical);
    return false;
}

void SignedUpdate::checkEntries(SignedUpdateCheck& check, const std::string& updateFolder,
                                const std::string& installFolder, bool keyed) {
    auto problem = [&](Refusal r, std::string file, std::string detail = {}) {
        check.problems.push_back({r, std::move(file), std::move(detail), {}});
    };
    // Updated from the installation folder itself: the updater's own files there are its own.
    const auto updateId = platform::folderIdentity(updateFolder);
    const bool ownFolder = updateId && updateId == platform::folderIdentity(installFolder);
    std::vector<platform::FolderEntry> entries = platform::folderEntries(updateFolder);
    // In one order whatever the file system's: the one named in a refusal is always the same.
    std::sort(entries.begin(), entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    std::vector<std::string> uppers;
    for (const platform::FolderEntry& e : entries) {
        if (e.kind == platform::EntryKind::Folder) continue;
        if (updaterOwnName(e.name)) {
            if (ownFolder) {
                skipped_.push_back(e.name);
                continue;
            }
            problem(Refusal::OwnName, e.name);
            continue;
        }
        // Joined into a path, such a name would reach another folder; on Linux a file may be
        // called so, and it must stop the update as it would stop the pass.
        if (!platform::isPlainComponent(e.name)) {
            problem(Refusal::NoFileName, e.name);
            continue;
        }
        switch (e.kind) {
        case platform::EntryKind::Link:
            problem(Refusal::Link, e.name);
            continue;
        case platform::EntryKind::Special:
            problem(Refusal::Special, e.name);
            continue;
        case platform::EntryKind::HardLinked:
            problem(Refusal::HardLinked, e.name);
            continue;
        default:
            break;
        }
        const std::string u = names::upper(e.name);
        // A letter of another alphabet that upper-cases into a Latin one ("ſ" to "S") names
        // another file to the eye and the same file to a case-blind lookup.
        if (!isAscii(e.name) && isAscii(u)) {
            problem(Refusal::LookAlike, e.name, "matches " + u + " only after folding");
            continue;
        }
        if (std::find(uppers.begin(), uppers.end(), u) != uppers.end()) {
            problem(Refusal::CaseTwin, e.name);
            continue;
        }
        uppers.push_back(u);
    }
    // With keys, a name outside ASCII must also stand in the manifest byte for byte: compared
    // when the files are copied.
    (void)keyed;
}

void SignedUpdate::copyToVerified(SignedUpdateCheck& check, const std::string& updateFolder) {
    auto problem = [&](Refusal r, std::string file, std::string detail = {}) {
        check.problems.push_back({r, std::move(file), std::move(detail), {}});
    };
    try {
        platform::makeEmptyPrivateFolder(applyFolder_);
    } catch (const Failure& f) {
        problem(Refusal::NotCopied, kVerifiedFolderName, f.description());
        return;
    }
    const UpdateManifest* manifest = keyed_ && check.manifest ? &*check.manifest : nullptr;
    for (const platform::FolderEntry& e : platform::folderEntries(updateFolder)) {
        if (e.kind == platform::EntryKind::Folder || !platform::isPlainComponent(e.name)) continue;
        if (std::find(skipped_.begin(), skipped_.end(), e.name) != skipped_.end()) continue;
        if (!appliedByPass(e.name)) continue;
        const ManifestFile* listed = nullptr;
        if (manifest) {
            for (const ManifestFile& f : manifest->files)
                if (f.name == e.name || (isAscii(e.name) && asciiUpper(f.name) == asciiUpper(e.name))) listed = &f;
            if (!listed) {
                problem(isAscii(e.name) ? Refusal::NotSigned : Refusal::LookAlike, e.name,
                        "not listed in the manifest in this spelling");
                continue;
            }
        }
        crypto::Sha256Stream hash;
        platform::UnfollowedCopy copy;
        const std::string target = applyFolder_ + "\\" + e.name;
        try {
            copy = platform::copyUnfollowed(updateFolder + "\\" + e.name, target,
                                            [&](const void* bytes, std::size_t n) { hash.add(bytes, n); });
        } catch (const Failure& f) {
            problem(Refusal::NotCopied, e.name, f.description());
            continue;
        }
        switch (copy.kind) {
        case platform::EntryKind::Plain:
            break;
        case platform::EntryKind::Link:
            problem(Refusal::Link, e.name, "became a link after the check");
            continue;
        case platform::EntryKind::HardLinked:
            problem(Refusal::HardLinked, e.name);
            continue;
        default:
            problem(Refusal::Special, e.name, "no ordinary file when copied");
            continue;
        }
        static const char* kHex = "0123456789abcdef";
        std::string sha;
        for (unsigned char b : hash.finish()) {
            sha += kHex[b >> 4];
            sha += kHex[b & 15];
        }
        if (listed && (copy.size != listed->size || sha != listed->sha256)) {
            problem(Refusal::Changed, e.name,
                    "copied size " + std::to_string(copy.size) + " SHA-256 " + sha + ", signed " +
                        std::to_string(listed->size) + " " + listed->sha256);
            continue;
        }
        copied_.push_back({e.name, copy.source});
        const auto file = platform::fileAttributes(target);
        stamps_.push_back({target, file ? file->size : 0, file ? file->modified : platform::FileTime{},
                           platform::fileIdentity(target)});
    }
}

bool SignedUpdate::verify(const std::string& updateFolder, const std::string& installFolder) {
    verified_.reset();
    stamps_.clear();
    copied_.clear();
    skipped_.clear();
    installFolder_ = installFolder;
    updateFolder_ = updateFolder;
    if (!applyFolder_.empty()) platform::removeFolderTree(applyFolder_);
    applyFolder_ = inFolder(installFolder, kVerifiedFolderName);
    const std::optional<std::vector<PublicKey>> keys = parsePublicKeys(publicKeys_);
    if (!keys) {
        SignedUpdateCheck bad;
        bad.problems.push_back({Refusal::BadKeySetting, "UpdatePublicKey", "not standard base64 of 32-byte keys", {}});
        return refuse(bad);
    }
    keyed_ = !keys->empty();
    SignedUpdateCheck check;
    try {
        checkEntries(check, updateFolder, installFolder, keyed_);
    } catch (const Failure& f) {
        check.problems.push_back({Refusal::Unreadable, updateFolder, f.description(), {}});
    }
    if (!check.accepted()) return refuse(check);
    if (!keyed_) {
        ui_.Note("The update is not signed-checked: no UpdatePublicKey is set, so its files were not checked.");
    } else {
        check = checkSignedUpdate(updateFolder, installFolder, *keys);
        if (!check.accepted()) return refuse(check);
    }
    try {
        copyToVerified(check, updateFolder);
    } catch (const Failure& f) {
        check.problems.push_back({Refusal::Unreadable, updateFolder, f.description(), {}});
    }
    if (!check.accepted()) {
        platform::removeFolderTree(applyFolder_);
        return refuse(check);
    }
    if (keyed_) {
        for (const std::string& line : check.logLines()) ui_.Note(line);
        // The package's folder is watched as well: a change there after the check is a sign of
        // tampering, even though only the copies are applied.
        for (const std::string& name : check.checkedFiles) {
            const std::string path = inFolder(updateFolder, name);
            // The system's own file times: std::filesystem keeps only whole seconds on Windows.
            const auto file = platform::fileAttributes(path);
            stamps_.push_back({path, file ? file->size : 0, file ? file->modified : platform::FileTime{},
                               platform::fileIdentity(path)});
        }
        verified_ = std::move(check);
    }
    ui_.Note("The update's files were copied into " + applyFolder_ + " and are applied from there.");
    return true;
}

bool SignedUpdate::stillAsVerified() {
    if (applyFolder_.empty()) return true;
    SignedUpdateCheck changed;
    if (verified_) changed.manifest = verified_->manifest;
    for (const Stamp& s : stamps_) {
        const auto file = platform::fileAttributes(s.path);
        if (!file || platform::entryKind(s.path) != platform::EntryKind::Plain)
            changed.problems.push_back({Refusal::Missing, names::lastComponent(s.path), "gone after the check", {}});
        else if (file->size != s.size || !(file->modified == s.modified) ||
                 platform::fileIdentity(s.path) != s.identity)
            changed.problems.push_back({Refusal::Changed, names::lastComponent(s.path), "written after the check", {}});
    }
    // A file that came after the check was never checked.
    try {
        for (const platform::FolderEntry& e : platform::folderEntries(applyFolder_)) {
            bool known = false;
            for (const Copied& c : copied_) known = known || c.name == e.name;
            if (!known) changed.problems.push_back({Refusal::NotSigned, e.name, "came after the check", {}});
        }
        if (verified_ && verified_->manifest) {
            const platform::Folder folder = platform::FileSystemObject().GetFolder(updateFolder_);
            for (const platform::File& f : folder.Files())
                if (appliedByPass(f.Name()) && !verified_->manifest->find(f.Name()))
                    changed.problems.push_back({Refusal::NotSigned, f.Name(), "came after the check", {}});
        }
    } catch (const Failure& f) {
        changed.problems.push_back({Refusal::Unreadable, updateFolder_, f.description(), {}});
    }
    if (changed.accepted()) return true;
    verified_.reset();
    return refuse(changed);
}

std::string SignedUpdate::structureFor(const std::string& settingsPath) const {
    const platform::EntryKind kind = platform::entryKind(settingsPath);
    const auto identity = platform::fileIdentity(settingsPath);
    if (kind == platform::EntryKind::Missing) return settingsPath;  // the upgrade says it is missing
    if (!identity || kind == platform::EntryKind::Folder || kind == platform::EntryKind::Special)
        throw Failure(err::PermissionDenied, "מבנה מסד הנתונים שבקובץ defs.ini אינו קובץ רגיל: " + settingsPath +
                                                 "\r\nThe structure path '" + settingsPath +
                                                 "' of defs.ini names no ordinary file; nothing was read from it.");
    for (const Copied& c : copied_)
        if (c.source == *identity) return applyFolder_ + "\\" + c.name;
    if (!keyed_) return settingsPath;
    throw Failure(err::PermissionDenied,
                  "מבנה מסד הנתונים שבקובץ defs.ini אינו קובץ מתיקיית העדכון החתומה: " + settingsPath +
                      "\r\nThe structure path '" + settingsPath + "' of defs.ini names no file of the signed folder " +
                      updateFolder_ + "; nothing was applied from it.");
}

void SignedUpdate::firstChange() {
    if (!verified_ || !verified_->manifest) return;
    const std::string& release = verified_->manifest->release;
    try {
        recordRelease(installFolder_, release, verified_->manifestId);
    } catch (const Failure& f) {
        throw Failure(f.number(),
                      "לא ניתן לרשום את המהדורה " + release + " בקובץ " + kReleaseRecordName +
                          ", ולכן העדכון לא הותקן.\r\nThe release could not be recorded: " + f.description());
    }
    ui_.Note("Recorded release " + release + " as the last signed release applied, before the first change.");
}

void SignedUpdate::Applied(bool succeeded) {
    if (!verified_ || !verified_->manifest) return;
    ui_.Note(std::string("Signed release ") + verified_->manifest->release +
             (succeeded ? " applied." : " applied in part; running it again finishes it."));
    verified_.reset();
}

}  // namespace nelvo
