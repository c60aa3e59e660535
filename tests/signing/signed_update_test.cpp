// A signed update as both programs run it: the check before the version question, the version
// check, the re-check before the pass, the pass, the record of the release. Whatever is wrong
// with the signature or the files, nothing is applied and one message says which file and why.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../engine/engine_world.h"
#include "engine/update_verification.h"
#include "signing/signing.h"
#include "contains.h"

namespace nelvo::test {
namespace {

// Runs whole updates in a simulated installation and compares the messages, the log, the installed
// files and the release record with what is expected. SignedWorld builds the installed product and
// the staged folder; sign() signs that folder as it stands, so a test signs first and spoils
// afterwards. run() and runDisk() then take SignedUpdate and the engine through the fixed order of
// check, version check, re-check and pass. A callback given to run() changes files between the
// check and the re-check. Messages pile up in ui, so a test that runs twice clears them in
// between.
const char* const kInstall = "C:\\Program Files\\VORTELAN\\";
// The path itself holds a doubled backslash before Nelvo, so the runs also cover a folder name
// that is not in its simplest form.
const char* const kStaging = "C:\\Program Files\\VORTELAN\\\\Nelvo\\";
// A std::string, unlike its neighbours, so that the tests can append the rest of a message with +.
const std::string kRefused = "העדכון לא הותקן: ";
const char* const kSuccess = "עדכון בוצע בהצלחה";
const char* const kRelease = "2026-12-15T10:00:00Z";

using nelvo::test::contains;

// An installed product (an old program, a users database) and a staged update of it: a newer
// program, a new users structure, a readme, and files the pass never applies.
struct SignedWorld : World {
    std::string key1, key2;  // public keys
    fs::path keyFile1, keyFile2;

    // Leaves the staged folder unsigned, so that each test chooses the key and the release time,
    // or no signature at all.
    SignedWorld() {
        keyFile1 = prefix.root() / "vendor1.key";
        keyFile2 = prefix.root() / "vendor2.key";
        key1 = signing::generateKey(keyFile1);
        key2 = signing::generateKey(keyFile2);
        defs("[Common]\nusers=C:\\Program Files\\VORTELAN\\USERS.MDB\n");
        file(std::string(kInstall) + "INV.EXE", "old program");
        touch(std::string(kInstall) + "INV.EXE", utc(2023, 3, 1));
        db(std::string(kInstall) + "USERS.MDB", kInstalledOrders);
        file(std::string(kStaging) + "INV.EXE", "new program");
        // The staged program is dated 2026 and the installed one 2023, which makes the staged one
        // the newer.
        touch(std::string(kStaging) + "INV.EXE", utc(2026, 12, 1));
        db(std::string(kStaging) + "USERS.MDB", kDeliveredOrders);
        file(std::string(kStaging) + "readme.txt", "what is new");
        file(std::string(kStaging) + "setup.zip", "an archive");
        file(std::string(kStaging) + "Files.exe", "the package");
    }

    fs::path staging() const { return at(kStaging); }
    // An empty key stands for keyFile1, because a default argument cannot name a non-static
    // member. Calling this again signs the current content anew.
    void sign(const fs::path& key = {}, const std::string& release = kRelease) {
        signing::signFolder(key.empty() ? keyFile1 : key, staging(), release);
    }
    std::string manifest() const { return bytes(std::string(kStaging) + kManifestName); }
    // Puts `text` in place of the manifest, signed by the vendor's key 1.
    void resign(const std::string& text) const {
        // Signing the text exactly as given carries a malformed manifest past the signature check,
        // so that its content is what gets refused.
        setManifest(text);
        file(std::string(kStaging) + kSignatureName, signing::signatureOf(keyFile1, text) + "\n");
    }
    // Leaves the signature file alone: unless a new signature is written too, the old one no
    // longer matches the text.
    void setManifest(const std::string& text) const { file(std::string(kStaging) + kManifestName, text); }
    // Flips one byte of a staged file, keeping its size.
    void changeByte(const std::string& name, size_t at = 0) const {
        std::string b = bytes(std::string(kStaging) + name);
        // XOR with 1 turns the lowest bit over, so the byte is sure to differ: offset 4 of "new
        // program" goes from 'p' to 'q'. The offset must lie inside the file; nothing here checks
        // it.
        b[at] = static_cast<char>(b[at] ^ 1);
        file(std::string(kStaging) + name, b);
    }

    // The programs' update run, NelvoNet's way (staged structure, installation folder):
    // everything after the check is read from the verified copies.
    void run(const std::string& keys, const std::function<void()>& duringQuestion = {}) {
        SignedUpdate signedUpdate(ui, keys);
        // On failure verify() has already shown its message, so the run just ends, before the
        // version check and any change.
        if (!signedUpdate.verify(kStaging, kInstall)) return;
        // Runs just before CheckVersion, not inside its question. What counts is that it falls
        // after verify() and before stillAsVerified().
        if (duringQuestion) duringQuestion();
        engine.CheckVersion(kInstall, signedUpdate.applyFolder(), Side::Installed);
        // The version question can wait for as long as the user likes, so the files are checked
        // once more before the pass.
        if (!signedUpdate.stillAsVerified()) return;
        // The hook lets the release be recorded before the pass changes its first file. If that
        // cannot be done, the pass stops with nothing applied.
        engine.beforeFirstChange = [&] { signedUpdate.firstChange(); };
        // The counter runs on over the life of the engine, so only its growth during this pass
        // tells whether this pass failed.
        const int before = engine.failuresReported();
        engine.StagedFilePass(signedUpdate.applyFolder(), kInstall, engine.context.installProgram,
                              Binding::StagedStructure);
        // The hook refers to the local signedUpdate, which is gone once this method returns.
        engine.beforeFirstChange = nullptr;
        signedUpdate.Applied(engine.failuresReported() == before);
    }

    // NelvoDisk's way: the structures are the paths of defs.ini, the package's folder the update.
    void runDisk(const std::string& keys) {
        SignedUpdate signedUpdate(ui, keys);
        if (!signedUpdate.verify(kStaging, kInstall)) return;
        // The folders are passed the other way round from run(), with Side::New in place of
        // Side::Installed.
        engine.CheckVersion(signedUpdate.applyFolder(), kInstall, Side::New);
        if (!signedUpdate.stillAsVerified()) return;
        engine.beforeFirstChange = [&] { signedUpdate.firstChange(); };
        // Here the structure paths come from defs.ini and could point anywhere, so each one goes
        // through structureFor(), which can refuse it. Such a refusal appears as a failure of the
        // pass, after the version check, and not as a refusal by verify().
        engine.settingsStructure = [&](const std::string& path) { return signedUpdate.structureFor(path); };
        engine.StagedFilePass(signedUpdate.applyFolder(), kInstall, engine.context.installProgram,
                              Binding::SettingsStructure);
        engine.beforeFirstChange = nullptr;
        engine.settingsStructure = nullptr;
    }

    // Compares with the contents that the constructor wrote, so it suits only worlds in which no
    // earlier run has applied anything.
    void expectNothingApplied() const {
        EXPECT_EQ("old program", bytes(std::string(kInstall) + "INV.EXE"));
        EXPECT_EQ(kInstalledRows, orders(std::string(kInstall) + "USERS.MDB"));
        EXPECT_FALSE(exists(std::string(kInstall) + "readme.txt"));
        EXPECT_FALSE(exists(std::string(kInstall) + "oldusers.mdb"));
    }
    void expectApplied() const {
        EXPECT_EQ("new program", bytes(std::string(kInstall) + "INV.EXE"));
        EXPECT_EQ(kUpgradedRows, orders(std::string(kInstall) + "USERS.MDB"));
        EXPECT_EQ("what is new", bytes(std::string(kInstall) + "readme.txt"));
        // The archive was staged, but it belongs to the files that the pass leaves out.
        EXPECT_FALSE(exists(std::string(kInstall) + "setup.zip"));
    }
    std::string record() const {
        const std::string path = std::string(kInstall) + kReleaseRecordName;
        // A missing record reads as an empty string, so comparing with "" checks that no release
        // was recorded.
        return exists(path) ? bytes(path) : std::string();
    }
};

TEST(SignedUpdate, EveryFaultRefusesTheWholeUpdateWithOneMessage) {
    struct Case {
        const char* what;
        std::function<void(SignedWorld&)> spoil;  // after signing with key 1
        std::string message;                      // after "העדכון לא הותקן: "
        bool keysSwapped = false;                 // settings hold key 2 only
    };
    const std::string manifest = kManifestName, signature = kSignatureName;
    const Case cases[] = {
        {"a changed byte in the program", [](SignedWorld& w) { w.changeByte("INV.EXE", 4); },
         "הקובץ INV.EXE שונה מהקובץ שהספק חתם עליו."},
        {"a changed byte in a database", [](SignedWorld& w) { w.changeByte("USERS.MDB", 200); },
         "הקובץ USERS.MDB שונה מהקובץ שהספק חתם עליו."},
        {"a changed byte in a plain file", [](SignedWorld& w) { w.changeByte("readme.txt"); },
         "הקובץ readme.txt שונה מהקובץ שהספק חתם עליו."},
        {"a plain file cut short", [](SignedWorld& w) { w.file(std::string(kStaging) + "readme.txt", "what"); },
         "הקובץ readme.txt שונה מהקובץ שהספק חתם עליו."},
        {"a key that did not sign it", [](SignedWorld&) {}, "הקובץ " + manifest + " אינו חתום במפתח של הספק.", true},
        {"no signature", [](SignedWorld& w) { fs::remove(w.staging() / kSignatureName); },
         "אין לעדכון חתימה של הספק: הקובץ " + signature + " חסר בתיקיית העדכון."},
        {"no manifest", [](SignedWorld& w) { fs::remove(w.staging() / kManifestName); },
         "אין לעדכון חתימה של הספק: הקובץ " + manifest + " חסר בתיקיית העדכון."},
        {"neither",
         [](SignedWorld& w) {
             // Two faults at once: the message names the missing manifest and counts the missing
             // signature as 1 more, so there is still a single message.
             fs::remove(w.staging() / kManifestName);
             fs::remove(w.staging() / kSignatureName);
         },
         "אין לעדכון חתימה של הספק: הקובץ " + manifest +
             " חסר בתיקיית העדכון.\r\n"
             "(ועוד 1 בעיות; הפרטים בקובץ Nelvo.log)"},
        {"a signature that is not base64",
         [](SignedWorld& w) { w.file(std::string(kStaging) + kSignatureName, "not a signature at all"); },
         "החתימה בקובץ " + signature + " פגומה."},
        {"a truncated manifest", [](SignedWorld& w) { w.setManifest(w.manifest().substr(0, 60)); },
         "הקובץ " + manifest + " אינו חתום במפתח של הספק."},
        {"a garbage manifest, signed",
         [](SignedWorld& w) { w.resign("nelvo-update 1\nrelease 2026-12-15T10:00:00Z\nfile readme.txt twelve abc\n"); },
         "הקובץ " + manifest + " פגום (שורה 3)."},
        {"a manifest of CR LF lines, signed",
         [](SignedWorld& w) {
             std::string crlf;
             for (char ch : w.manifest()) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             w.resign(crlf);
         },
         "הקובץ " + manifest + " פגום (שורה 1)."},
        {"an empty manifest, signed", [](SignedWorld& w) { w.resign(""); }, "הקובץ " + manifest + " פגום."},
        {"a manifest with a path for a name, signed",
         [](SignedWorld& w) { w.resign(w.manifest() + "file ..\\INV.EXE 1 " + std::string(64, 'a') + "\n"); },
         "הקובץ " + manifest + " פגום (שורה 6)."},
        {"a missing listed file", [](SignedWorld& w) { fs::remove(w.staging() / "readme.txt"); },
         "הקובץ readme.txt חסר בתיקיית העדכון."},
        {"an unlisted plain file", [](SignedWorld& w) { w.file(std::string(kStaging) + "extra.dll", "x"); },
         "הקובץ extra.dll אינו חתום: הוא אינו רשום בקובץ " + manifest + "."},
        {"an unlisted database",
         [](SignedWorld& w) { w.db(std::string(kStaging) + "SELECT_VALUES.MDB", kDeliveredOrders); },
         "הקובץ SELECT_VALUES.MDB אינו חתום: הוא אינו רשום בקובץ " + manifest + "."},
        {"an older release",
         [](SignedWorld& w) {
             // The recorded release is later than kRelease, which makes the staged update the
             // older of the two.
             w.file(std::string(kInstall) + kReleaseRecordName, "release 2027-01-01T00:00:00Z\nmanifest x\n");
         },
         "המהדורה 2026-12-15T10:00:00Z בקובץ " + manifest + " ישנה מהמהדורה 2027-01-01T00:00:00Z שכבר הותקנה."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh world for each case, so that no damage or release record carries over to the
        // next.
        SignedWorld w;
        w.sign();
        c.spoil(w);
        w.run(c.keysSwapped ? w.key2 : w.key1);
        // A single message also shows that the version question was never reached.
        ASSERT_EQ(1u, w.ui.messages.size()) << w.ui.allNotes();
        EXPECT_EQ("system", w.ui.messages[0].box);
        EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
        EXPECT_EQ(kRefused + c.message, w.ui.messages[0].text);
        EXPECT_TRUE(contains(w.ui.allNotes(), "Signed update refused: ")) << w.ui.allNotes();
        w.expectNothingApplied();
        // The record planted by the older release case must survive unchanged; in the other cases
        // none may appear. Wrapping the literal in std::string makes == compare the text and not
        // the pointers.
        EXPECT_EQ(c.what == std::string("an older release") ? "release 2027-01-01T00:00:00Z\nmanifest x\n" : "",
                  w.record());
    }
}

TEST(SignedUpdate, ASignedUpdateIsAppliedAndItsReleaseRecorded) {
    struct Case {
        const char* what;
        bool signWithKey2;
        std::string settings;  // which keys, in terms of "1" and "2"
    };
    const Case cases[] = {
        {"the one key", false, "1"},
        {"the old of two keys", false, "2,1"},
        {"the new of two keys (rotated)", true, " 1 , 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedWorld w;
        w.sign(c.signWithKey2 ? w.keyFile2 : w.keyFile1);
        std::string keys;
        // Replaces the digits by the real keys and keeps the other characters, so " 1 , 2 " also
        // tests spaces around the keys and the comma.
        for (char k : c.settings) keys += k == '1' ? w.key1 : k == '2' ? w.key2 : std::string(1, k);
        w.run(keys);
        // An accepted update shows two messages: the one of the version check, then the result.
        ASSERT_EQ(2u, w.ui.messages.size()) << w.ui.allNotes();
        EXPECT_EQ(kSuccess, w.ui.messages[1].text);
        w.expectApplied();
        // The record must name the release that was signed, since later updates are compared with
        // it.
        EXPECT_TRUE(contains(w.record(), std::string("release ") + kRelease + "\n"));
        EXPECT_TRUE(contains(w.ui.allNotes(), "Signed update accepted: release 2026-12-15T10:00:00Z"));
    }
}

TEST(SignedUpdate, TheSameReleaseMayBeAppliedAgainButNotAnOlderOne) {
    SignedWorld w;
    w.sign(w.keyFile1, "2026-12-15T10:00:00Z");
    w.run(w.key1);
    w.expectApplied();

    // Again, after the installed files were put back: the same release is no replay.
    w.file(std::string(kInstall) + "INV.EXE", "old program");
    // The date is put back along with the bytes, so that the staged program is again the newer
    // one.
    w.touch(std::string(kInstall) + "INV.EXE", utc(2023, 3, 1));
    w.ui.messages.clear();
    w.run(w.key1);
    ASSERT_EQ(2u, w.ui.messages.size());
    EXPECT_EQ(kSuccess, w.ui.messages[1].text);

    // An update signed a second earlier is refused.
    w.file(std::string(kInstall) + "INV.EXE", "old program");
    w.touch(std::string(kInstall) + "INV.EXE", utc(2023, 3, 1));
    w.sign(w.keyFile1, "2026-12-15T09:59:59Z");
    w.ui.messages.clear();
    w.run(w.key1);
    // The refusal comes from the first check, so no version message stands before it.
    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_TRUE(contains(w.ui.messages[0].text, "ישנה מהמהדורה 2026-12-15T10:00:00Z"));
    // Only the program is compared: the earlier runs already upgraded the database and installed
    // the readme, so expectNothingApplied() would fail here.
    EXPECT_EQ("old program", w.bytes(std::string(kInstall) + "INV.EXE"));
}

// The counterpart of the unlisted files in the first table: extra.dll and SELECT_VALUES.MDB are
// refused there because the pass would apply them, whereas the names added here are ones it passes
// over.
TEST(SignedUpdate, FilesThePassSkipsNeedNoSignature) {
    SignedWorld w;
    w.sign();
    // Added after signing: an archive, another program, a database of another name.
    w.file(std::string(kStaging) + "more.zip", "z");
    w.file(std::string(kStaging) + "tool.exe", "t");
    w.file(std::string(kStaging) + "other.mdb", "o");
    w.file(std::string(kStaging) + "sub\\inner.txt", "in a subfolder");
    w.run(w.key1);
    ASSERT_EQ(2u, w.ui.messages.size()) << w.ui.allNotes();
    w.expectApplied();
}

TEST(SignedUpdate, AFileWrittenWhileTheVersionQuestionWaitsIsRefused) {
    struct Case {
        const char* what;
        std::function<void(SignedWorld&)> meanwhile;
        std::string message;
    };
    const Case cases[] = {
        {"a listed file written",
         [](SignedWorld& w) {
             // The byte change keeps the size, so the new date set next is what lets the re-check
             // notice it. With size and date both kept, the change goes unnoticed but also has no
             // effect, as a later test shows.
             w.changeByte("readme.txt");
             w.touch(std::string(kStaging) + "readme.txt", utc(2030, 1, 1));
         },
         "הקובץ readme.txt שונה מהקובץ שהספק חתם עליו."},
        {"a plain file added", [](SignedWorld& w) { w.file(std::string(kStaging) + "late.txt", "late"); },
         "הקובץ late.txt אינו חתום: הוא אינו רשום בקובץ nelvo-update.manifest."},
        {"a listed file removed", [](SignedWorld& w) { fs::remove(w.staging() / "USERS.MDB"); },
         "הקובץ USERS.MDB חסר בתיקיית העדכון."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedWorld w;
        w.sign();
        w.run(w.key1, [&] { c.meanwhile(w); });
        // The first check passed and the version check spoke, so the refusal is the second
        // message.
        ASSERT_EQ(2u, w.ui.messages.size()) << w.ui.allNotes();
        EXPECT_EQ(kRefused + c.message, w.ui.messages[1].text);
        EXPECT_EQ(mb::Critical, w.ui.messages[1].style);
        w.expectNothingApplied();
        // The release is recorded only when the pass is about to make its first change, and the
        // pass never started.
        EXPECT_EQ("", w.record());
    }
}

TEST(SignedUpdate, WithoutAKeyTheUpdateRunsAsBeforeAndTheLogSaysItWasNotChecked) {
    // Both kinds of folder must behave alike: without a key in the settings, even a signature that
    // is present goes unused.
    for (bool signedByVendor : {true, false}) {
        SCOPED_TRACE(signedByVendor ? "signed" : "not signed");
        SignedWorld w;
        if (signedByVendor) w.sign();
        w.changeByte("readme.txt");  // not checked
        w.run("");
        ASSERT_EQ(2u, w.ui.messages.size());
        EXPECT_EQ(kSuccess, w.ui.messages[1].text);
        // expectApplied() would not do here, since the readme that gets installed is the changed
        // one.
        EXPECT_EQ("new program", w.bytes(std::string(kInstall) + "INV.EXE"));
        EXPECT_TRUE(contains(w.ui.allNotes(), "not signed-checked: no UpdatePublicKey is set"));
        // No release is recorded without a key, even when the folder holds a signed manifest that
        // names one.
        EXPECT_EQ("", w.record());
    }
}

TEST(SignedUpdate, AKeySettingThatIsNoKeyRefusesEveryUpdate) {
    // "AAAA" and "QUJD" are valid base64 but hold only 3 bytes each, too few for a key. "abc,"
    // merely marks the case that is built below.
    for (const char* setting : {"not base64!", "AAAA", "abc,", "QUJD"}) {
        SCOPED_TRACE(setting);
        SignedWorld w;
        w.sign();
        std::string keys = setting;
        // The first key is the one that signed the folder, yet a single bad entry beside it
        // refuses the whole setting.
        if (keys == "abc,") keys = w.key1 + ",abc";
        w.run(keys);
        ASSERT_EQ(1u, w.ui.messages.size());
        EXPECT_EQ(kRefused + "המפתח הציבורי בהגדרה UpdatePublicKey אינו תקין.", w.ui.messages[0].text);
        w.expectNothingApplied();
    }
}

TEST(SignedUpdate, AFolderWithNothingToApplyNeedsNoSignature) {
    // Nothing the pass would apply: the version check speaks, as without a key.
    SignedWorld w;
    // The archive and the package stay behind, so the folder is not empty; it only lacks files
    // that the pass would apply.
    for (const char* name : {"INV.EXE", "USERS.MDB", "readme.txt"}) fs::remove(w.staging() / name);
    // CheckVersion finds nothing newer and ends the program, which the test world turns into an
    // exception. run() is left before the re-check and the pass.
    EXPECT_THROW(w.run(w.key1), ProgramEnded);
    ASSERT_EQ(1u, w.ui.messages.size()) << w.ui.allNotes();
    EXPECT_EQ("לא נמצע גירסה עדכני יותר", w.ui.messages[0].text);
    EXPECT_TRUE(contains(w.ui.allNotes(), "holds no signed files and nothing to apply"));
}

// What the installation folder holds, and how: a listing with each entry's kind and bytes.
std::vector<std::string> snapshot(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // Links are tested first because is_directory() follows them and would list a link to a
        // folder as a plain folder. The listing does not go into subfolders.
        if (e.is_symlink())
            out.push_back(name + " -> " + fs::read_symlink(e.path()).string());
        else if (e.is_directory())
            out.push_back(name + "/");
        else
            out.push_back(name + " = " + readFile(e.path()));
    }
    // A directory is iterated in no particular order, so two listings can be compared only once
    // sorted.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SignedUpdate, WhatCouldSlipPastTheCheckIsRefusedWithNothingApplied) {
    struct Case {
        const char* what;
        bool keyed;
        std::function<void(SignedWorld&)> plant;  // after signing
        std::string message;  // the last message: the refusal after "העדכון לא הותקן: ", or the pass's failure
        bool disk = false;  // NelvoDisk's run: structures from defs.ini, the failure from the pass
    };
    // A working database with an Orders table of its own, so that a refusal cannot be put down to
    // a file that does not open.
    const std::string pwned =
        "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL);"
        "CREATE TABLE Pwned(x); INSERT INTO Orders VALUES(7, 'unsigned', 0);";
    const std::string twin = ", הנבדלים זה מזה רק באותיות גדולות וקטנות.";
    const std::string own = " בתיקיית העדכון נקרא בשם של קובץ של תוכנת העדכון.";
    const std::string lookAlike = " בתיקיית העדכון דומה לשם אחר ואינו זהה לו.";
    // U+017F upper-cases to S and U+0131 to I, so those names turn into USERS.MDB and INV.EXE and
    // are refused even without a key. U+0435 stays a different letter in upper case, so that file
    // counts only as an unlisted one. The twins in letter case need a file system that tells case
    // apart.
    const Case cases[] = {
        {"a letter-case twin of a listed database", true,
         [&](SignedWorld& w) { execSql(w.staging() / "users.mdb", pwned); },
         "בתיקיית העדכון יש כמה קבצים בשם users.mdb" + twin},
        {"a letter-case twin of the program", true,
         [](SignedWorld& w) { w.prefix.write(w.staging() / "iNV.Exe", "unsigned program"); },
         "בתיקיית העדכון יש כמה קבצים בשם iNV.Exe" + twin},
        {"a letter-case twin, no key", false, [&](SignedWorld& w) { execSql(w.staging() / "users.mdb", pwned); },
         "בתיקיית העדכון יש כמה קבצים בשם users.mdb" + twin},
        {"a name that upper-cases into a listed one", true,
         [&](SignedWorld& w) { execSql(w.staging() / "USER\u017F.MDB", pwned); },
         "שם הקובץ USER\u017F.MDB" + lookAlike},
        {"the same, no key", false, [&](SignedWorld& w) { execSql(w.staging() / "\u0131nv.exe", pwned); },
         "שם הקובץ \u0131nv.exe" + lookAlike},
        {"a look-alike of another alphabet", true,
         [](SignedWorld& w) { w.prefix.write(w.staging() / "r\u0435adme.txt", "unsigned"); },
         "הקובץ r\u0435adme.txt אינו חתום: הוא אינו רשום בקובץ nelvo-update.manifest."},
        {"a link to a file outside", true,
         [](SignedWorld& w) {
             fs::create_symlink(w.prefix.root() / "outside" / "id_ed25519", w.staging() / "notes.txt");
         },
         "הקובץ notes.txt בתיקיית העדכון הוא קישור למקום אחר."},
        {"a link to a file outside, no key", false,
         [](SignedWorld& w) {
             fs::create_symlink(w.prefix.root() / "outside" / "id_ed25519", w.staging() / "notes.txt");
         },
         "הקובץ notes.txt בתיקיית העדכון הוא קישור למקום אחר."},
        {"a link to an installed database as a structure, no key", false,
         [](SignedWorld& w) {
             fs::create_symlink(w.at(std::string(kInstall) + "USERS.MDB"), w.staging() / "SELECT_VALUES.MDB");
         },
         "הקובץ SELECT_VALUES.MDB בתיקיית העדכון הוא קישור למקום אחר."},
        {"a hard link to a file outside, no key", false,
         [](SignedWorld& w) {
             // A hard link looks like any regular file and has no target to read; only its link
             // count shows that the same content has another name.
             fs::create_hard_link(w.prefix.root() / "outside" / "id_ed25519", w.staging() / "copy.txt");
         },
         "לקובץ copy.txt בתיקיית העדכון יש שם נוסף (קישור קשיח)."},
        {"a FIFO, no key", false,
         [](SignedWorld& w) { ASSERT_EQ(0, ::mkfifo((w.staging() / "pipe.txt").c_str(), 0600)); },
         "הפריט pipe.txt בתיקיית העדכון אינו קובץ רגיל."},
        {"the run's record, staged, no key", false,
         [](SignedWorld& w) { w.prefix.write(w.staging() / "Nelvo.update", "nelvo-update-record 1\n"); },
         "הקובץ Nelvo.update" + own},
        {"the release record, staged", true,
         [](SignedWorld& w) { w.prefix.write(w.staging() / "nelvo-update.release", "release 2020-01-01T00:00:00Z\n"); },
         "הקובץ nelvo-update.release" + own},
        {"the log, staged", true, [](SignedWorld& w) { w.prefix.write(w.staging() / "NELVO.LOG", "x"); },
         "הקובץ NELVO.LOG" + own},
        {"a release record without a release", true,
         [](SignedWorld& w) { w.file(std::string(kInstall) + kReleaseRecordName, "garbage"); },
         "לא ניתן לקרוא את הקובץ nelvo-update.release, שבו רשומה המהדורה האחרונה שהותקנה. העדכון לא יותקן עד "
         "שניתן יהיה לקרוא אותו."},
        {"a release record that cannot be read", true,
         [](SignedWorld& w) { w.folder(std::string(kInstall) + kReleaseRecordName); },
         "לא ניתן לקרוא את הקובץ nelvo-update.release, שבו רשומה המהדורה האחרונה שהותקנה. העדכון לא יותקן עד "
         "שניתן יהיה לקרוא אותו."},
        {"a structure of defs.ini outside the signed folder", true,
         [&](SignedWorld& w) {
             // The database lies outside the staged folder, so the manifest cannot vouch for it,
             // although the folder itself is correctly signed.
             w.db("C:\\elsewhere\\USERS.MDB", pwned);
             w.defs("[Common]\nusers=C:\\elsewhere\\USERS.MDB\n");
         },
         "מבנה מסד הנתונים שבקובץ defs.ini אינו קובץ מתיקיית העדכון החתומה: C:\\elsewhere\\USERS.MDB", true},
        {"a structure of defs.ini that is a FIFO, no key", false,
         [](SignedWorld& w) {
             // Opening a FIFO that has no writer would block, so its kind has to be found out
             // before it is read.
             ASSERT_EQ(0, ::mkfifo(w.at("C:\\pipe.mdb").c_str(), 0600));
             w.defs("[Common]\nusers=C:\\pipe.mdb\n");
         },
         "מבנה מסד הנתונים שבקובץ defs.ini אינו קובץ רגיל: C:\\pipe.mdb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedWorld w;
        // The constructor points defs.ini at the installed database; NelvoDisk's run needs the
        // staged one. The cases then replace this with a path of their own.
        if (c.disk) w.defs("[Common]\nusers=C:\\Program Files\\VORTELAN\\\\Nelvo\\USERS.MDB\n");
        w.sign();
        fs::create_directories(w.prefix.root() / "outside");
        // Exists before plant() runs, so the links point to a real file and are not refused merely
        // for being broken.
        w.prefix.write(w.prefix.root() / "outside" / "id_ed25519", "private key");
        c.plant(w);
        // Taken after planting, since some cases put their record into the installation folder
        // itself.
        const std::vector<std::string> before = snapshot(w.at(kInstall));
        if (c.disk)
            w.runDisk(c.keyed ? w.key1 : "");
        else
            w.run(c.keyed ? w.key1 : "");
        ASSERT_FALSE(w.ui.messages.empty());
        const auto& shown = w.ui.messages.back();
        // Tests only the Critical bits, so a style that combines them with others passes too.
        EXPECT_EQ(mb::Critical, shown.style & mb::Critical);
        if (c.disk) {
            // rfind() at position 0 is a test for "starts with": the failure message of the pass
            // may go on after the expected text.
            EXPECT_EQ(0u, shown.text.rfind(c.message, 0)) << shown.text;
        } else {
            ASSERT_EQ(1u, w.ui.messages.size()) << w.ui.allNotes();
            EXPECT_EQ(kRefused + c.message, shown.text);
        }
        w.expectNothingApplied();
        // Nothing was written in the installation or outside it; the verified copies are gone.
        std::vector<std::string> after = snapshot(w.at(kInstall));
        // A run may leave its lock and its own record behind. Other new or altered entries still
        // make the listings differ.
        std::erase_if(after, [](const std::string& e) {
            return e.rfind("Nelvo.lock", 0) == 0 || e.rfind("Nelvo.update", 0) == 0;
        });
        EXPECT_EQ(before, after);
        // Writing through one of the planted links would have changed this file.
        EXPECT_EQ("private key", readFile(w.prefix.root() / "outside" / "id_ed25519"));
    }
}

TEST(SignedUpdate, WhatIsAppliedIsTheVerifiedCopyWhateverTheFolderHoldsAfterTheCheck) {
    SignedWorld w;
    w.sign();
    w.run(w.key1, [&] {
        // The same size and the same date, other bytes: a check by size and date sees nothing.
        for (const char* name : {"INV.EXE", "readme.txt"}) {
            const std::string path = std::string(kStaging) + name;
            const auto when = fs::last_write_time(w.at(path));
            std::string b = w.bytes(path);
            for (char& ch : b) ch = 'X';
            // Opening for both input and output keeps the file from being truncated, so it is
            // overwritten in place. The temporary stream closes at the end of the statement;
            // otherwise a late write would move the date again after it is restored.
            std::ofstream(w.at(path), std::ios::binary | std::ios::in | std::ios::out) << b;
            fs::last_write_time(w.at(path), when);
        }
    });
    ASSERT_EQ(2u, w.ui.messages.size()) << w.ui.allNotes();
    EXPECT_EQ(kSuccess, w.ui.messages[1].text);
    // The staged files now hold only X characters, so the right content can have come only from
    // the copies made during the check.
    w.expectApplied();
    EXPECT_FALSE(w.exists(std::string(kInstall) + kVerifiedFolderName));
}

TEST(SignedUpdate, ACopyChangedInTheVerifiedFolderIsRefused) {
    SignedWorld w;
    w.sign();
    // verify() has already made the copies, and the re-check looks at them as well as at the
    // staged folder.
    w.run(w.key1, [&] { w.file(std::string(kInstall) + kVerifiedFolderName + "\\readme.txt", "swapped"); });
    ASSERT_EQ(2u, w.ui.messages.size()) << w.ui.allNotes();
    EXPECT_EQ(kRefused + "הקובץ readme.txt שונה מהקובץ שהספק חתם עליו.", w.ui.messages[1].text);
    w.expectNothingApplied();
}

TEST(SignedUpdate, TheReleaseIsRecordedAtTheFirstChangeSoAnOlderOneIsRefusedAfterAPartialFailure) {
    SignedWorld w;
    w.sign(w.keyFile1, "2026-12-15T10:00:00Z");
    {
        // The new program is copied, then the readme cannot be: the pass fails part of the way.
        FailOperation busy("copy", 2);
        // The injected failure is confined to this block, so that the later runs can copy
        // normally.
        w.run(w.key1);
    }
    EXPECT_EQ(mb::Critical, w.ui.messages.back().style);
    // The record is there although the pass failed, because it was written before the first copy.
    EXPECT_TRUE(contains(w.record(), "release 2026-12-15T10:00:00Z\n")) << w.record();

    // An older signed release is refused now.
    w.sign(w.keyFile1, "2026-12-01T00:00:00Z");
    w.ui.messages.clear();
    w.run(w.key1);
    ASSERT_EQ(1u, w.ui.messages.size()) << w.ui.allNotes();
    EXPECT_EQ(kRefused +
                  "המהדורה 2026-12-01T00:00:00Z בקובץ nelvo-update.manifest ישנה מהמהדורה "
                  "2026-12-15T10:00:00Z שכבר הותקנה.",
              w.ui.messages[0].text);
    // The database had not been upgraded when the pass failed, and the refused update left it so.
    // The program is not compared, because the first run had already replaced it.
    EXPECT_EQ(kInstalledRows, w.orders(std::string(kInstall) + "USERS.MDB"));

    // The same release again finishes what was left.
    w.sign(w.keyFile1, "2026-12-15T10:00:00Z");
    w.ui.messages.clear();
    // A release equal to the recorded one is accepted, which is what allows an interrupted update
    // to be completed.
    w.run(w.key1);
    EXPECT_EQ(kSuccess, w.ui.messages.back().text) << w.ui.allNotes();
    EXPECT_EQ(kUpgradedRows, w.orders(std::string(kInstall) + "USERS.MDB"));
    EXPECT_EQ("what is new", w.bytes(std::string(kInstall) + "readme.txt"));
}

TEST(SignedUpdate, AReleaseRecordThatCannotBeWrittenStopsThePassBeforeAnyChange) {
    SignedWorld w;
    w.sign();
    // Read (there is none) at the check; then something takes its place that no file replaces.
    w.run(w.key1, [&] { w.file(std::string(kInstall) + kReleaseRecordName + "\\held", "x"); });
    ASSERT_FALSE(w.ui.messages.empty());
    EXPECT_EQ(0u, w.ui.messages.back().text.rfind("לא ניתן לרשום את המהדורה 2026-12-15T10:00:00Z בקובץ "
                                                  "nelvo-update.release, ולכן העדכון לא הותקן.",
                                                  0))
        << w.ui.messages.back().text;
    EXPECT_EQ(mb::Critical, w.ui.messages.back().style);
    // The record comes before the changes: had the pass gone on without it, an older release could
    // be accepted later.
    w.expectNothingApplied();
}

}  // namespace
}  // namespace nelvo::test
