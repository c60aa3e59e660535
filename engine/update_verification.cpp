#include "engine/update_verification.h"

#include <fstream>
#include <system_error>

#include "engine/crypto.h"
#include "engine/file_digest.h"
#include "engine/names.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"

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

// Reads a small file whole; nullopt when it is not there.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
    const fs::path native = platform::toNative(path);
    std::error_code ec;
    if (!fs::is_regular_file(native, ec)) return std::nullopt;
    std::ifstream in(native, std::ios::binary);
    if (!in) throw Failure(err::PermissionDenied, "Could not read '" + path + "'.");
    std::string bytes;
    char buffer[4096];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
        if (bytes.size() > limit) throw Failure(err::InvalidArgument, "'" + path + "' is too large.");
    }
    return bytes;
}

std::string sentence(const Problem& p) {
    switch (p.reason) {
    case Refusal::BadKeySetting:
        return "המפתח הציבורי בהגדרה UpdatePublicKey אינו תקין.";
    case Refusal::NoSignature:
        return "אין לעדכון חתימה של הספק: הקובץ " + p.file + " חסר בתיקיית העדכון.";
    case Refusal::NotSigned:
        if (names::upper(p.file) == names::upper(kManifestName))
            return "הקובץ " + p.file + " אינו חתום במפתח של הספק.";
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
    }
    return {};
}

const char* reasonWord(Refusal r) {
    switch (r) {
    case Refusal::BadKeySetting: return "bad UpdatePublicKey";
    case Refusal::NoSignature: return "no signature";
    case Refusal::NotSigned: return "not signed";
    case Refusal::Damaged: return "damaged";
    case Refusal::OlderRelease: return "older release";
    case Refusal::Missing: return "missing";
    case Refusal::Changed: return "changed";
    case Refusal::Unreadable: return "unreadable";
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

std::optional<std::string> recordedRelease(const std::string& installFolder) {
    try {
        const auto bytes = readSmallFile(installFolder + "\\" + kReleaseRecordName, 4096);
        if (!bytes) return std::nullopt;
        // "release TIME" on the first line.
        const std::string first = bytes->substr(0, bytes->find('\n'));
        if (first.rfind("release ", 0) != 0 || !validReleaseTime(first.substr(8))) return std::nullopt;
        return first.substr(8);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

void recordRelease(const std::string& installFolder, const std::string& release, const std::string& manifestId) {
    const std::string path = installFolder + "\\" + kReleaseRecordName;
    const fs::path native = platform::toNative(path);
    fs::path temporary = native;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "release " << release << "\nmanifest " << manifestId << "\n";
        out.flush();
        if (!out) throw Failure(err::PermissionDenied, "Could not write '" + path + "'.");
    }
    // Replaced whole, so that a crash leaves the previous record or the new one.
    std::error_code ec;
    fs::rename(temporary, native, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw Failure(err::PermissionDenied, "Could not write '" + path + "'.");
    }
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
        std::string line = "Signed update accepted: release " + manifest->release +
                           ", signed with key " + std::to_string(keyIndex + 1) + ", manifest " + manifestId +
                           ", files checked:";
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
            readSmallFile(updateFolder + "\\" + kSignatureName, kMaxSignatureBytes);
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
            if (const auto last = recordedRelease(installFolder); last && check.manifest->release < *last)
                problem(Refusal::OlderRelease, kManifestName,
                        "release " + check.manifest->release + ", last applied " + *last,
                        "המהדורה " + check.manifest->release + " בקובץ " + kManifestName + " ישנה מהמהדורה " +
                            *last + " שכבר הותקנה.");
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

bool SignedUpdate::refuse(const SignedUpdateCheck& check) {
    for (const std::string& line : check.logLines()) ui_.Note(line);
    ui_.SystemMessage(check.message(), mb::Critical);
    return false;
}

bool SignedUpdate::Verify(const std::string& updateFolder, const std::string& installFolder) {
    verified_.reset();
    stamps_.clear();
    installFolder_ = installFolder;
    const std::optional<std::vector<PublicKey>> keys = parsePublicKeys(publicKeys_);
    if (!keys) {
        SignedUpdateCheck bad;
        bad.problems.push_back({Refusal::BadKeySetting, "UpdatePublicKey", "not standard base64 of 32-byte keys", {}});
        return refuse(bad);
    }
    if (keys->empty()) {
        ui_.Note("The update is not signed-checked: no UpdatePublicKey is set, so its files were not checked.");
        return true;
    }
    SignedUpdateCheck check = checkSignedUpdate(updateFolder, installFolder, *keys);
    if (!check.accepted()) return refuse(check);
    for (const std::string& line : check.logLines()) ui_.Note(line);
    for (const std::string& name : check.checkedFiles) {
        const std::string path = updateFolder + "\\" + name;
        // The system's own file times: std::filesystem keeps only whole seconds on Windows.
        const auto file = platform::fileAttributes(path);
        stamps_.push_back({path, file ? file->size : 0, file ? file->modified : platform::FileTime{}});
    }
    verified_ = std::move(check);
    updateFolder_ = updateFolder;
    return true;
}

bool SignedUpdate::StillAsVerified() {
    if (!verified_) return true;
    SignedUpdateCheck changed;
    changed.manifest = verified_->manifest;
    for (const Stamp& s : stamps_) {
        const auto file = platform::fileAttributes(s.path);
        if (!file)
            changed.problems.push_back({Refusal::Missing, names::lastComponent(s.path), "gone after the check", {}});
        else if (file->size != s.size || !(file->modified == s.modified))
            changed.problems.push_back({Refusal::Changed, names::lastComponent(s.path), "written after the check", {}});
    }
    // A file that came after the check was never checked.
    try {
        const platform::Folder folder = platform::FileSystemObject().GetFolder(updateFolder_);
        for (const platform::File& f : folder.Files())
            if (appliedByPass(f.Name()) && !(verified_->manifest && verified_->manifest->find(f.Name())))
                changed.problems.push_back({Refusal::NotSigned, f.Name(), "came after the check", {}});
    } catch (const Failure& f) {
        changed.problems.push_back({Refusal::Unreadable, updateFolder_, f.description(), {}});
    }
    if (changed.accepted()) return true;
    verified_.reset();
    return refuse(changed);
}

void SignedUpdate::Applied(bool succeeded) {
    if (!verified_ || !verified_->manifest || !succeeded) return;
    try {
        recordRelease(installFolder_, verified_->manifest->release, verified_->manifestId);
        ui_.Note("Recorded release " + verified_->manifest->release + " as the last signed release applied.");
    } catch (const Failure& f) {
        ui_.Note("The release could not be recorded: " + f.description());
    }
    verified_.reset();
}

}  // namespace nelvo
