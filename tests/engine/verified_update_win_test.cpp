// A signed update on Windows' own rules: a record of the last release that another program
// holds open, hard links (no privilege needed there), the updater's own names in the folder.
#include <windows.h>

#include <functional>
#include <string>

#include "engine_world.h"
#include "engine/update_verification.h"

namespace nelvo::test {
namespace {

// The staging folder lies inside the install folder, and its path has a doubled separator in the
// middle, so the whole run has to cope with that spelling.
const char* const kInstall = "C:\\Program Files\\VORTELAN\\";
const char* const kStaging = "C:\\Program Files\\VORTELAN\\\\Nelvo\\";
const std::string kRefused = "העדכון לא הותקן: ";

// A vendor's update of one plain file, signed once with nelvo-sign: the key's public half, the
// manifest and its signature.
const char* const kPublicKey = "HpIP/e9YWA6iVg0TjlHseWJs5W3tODCelCy3ggYs9HE=";
// The 11 after readme.txt is the length of "what is new", the text SignedWorld stages. The
// signature covers this exact text, so changing the staged file means a new manifest, and changing
// the manifest means a new signature.
const char* const kManifest =
    "nelvo-update 1\nrelease 2026-12-15T10:00:00Z\n"
    "file readme.txt 11 7db955b520023a58dfc8a1f81899ebba011fad6deae9727db50437185f0a4d9e\n";
const char* const kSignature =
    "oJeCWHgEJzPKiJiLE8lrNyHtQT82DqQB2+YFIH/H0GQdQGkbbDKFtPOWuE/hJiAj53aNtUv9xS/ZSzKE6vMFDQ==\n";

// Another program's handle on a file, with the sharing it grants others.
class Held {
public:
    // The share mode limits what others may do while this handle is open. With 0 every other
    // attempt to open the file fails; with FILE_SHARE_READ others can read it but not write or
    // delete it.
    Held(const fs::path& file, DWORD share)
        : h_(::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    }
    ~Held() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// A World with a complete, correctly signed update already staged and an empty install folder.
// Each test then disturbs one thing before calling run.
struct SignedWorld : World {
    SignedWorld() {
        folder(kInstall);
        file(std::string(kStaging) + "readme.txt", "what is new");
        file(std::string(kStaging) + kManifestName, kManifest);
        file(std::string(kStaging) + kSignatureName, kSignature);
    }
    // Goes through the steps in the order they depend on each other: verify, the version check on
    // the folder verify prepared, a second look that nothing has changed since, then the file
    // pass. A refusal at either check returns before any file is installed.
    void run(const std::string& keys) {
        SignedUpdate signedUpdate(ui, keys);
        if (!signedUpdate.verify(kStaging, kInstall)) return;
        engine.CheckVersion(kInstall, signedUpdate.applyFolder(), Side::Installed);
        if (!signedUpdate.stillAsVerified()) return;
        // The engine calls this just before it changes its first file, so a release that cannot be
        // recorded stops the pass while the install folder is still untouched.
        engine.beforeFirstChange = [&] { signedUpdate.firstChange(); };
        engine.StagedFilePass(signedUpdate.applyFolder(), kInstall, engine.context.installProgram,
                              Binding::StagedStructure);
        // The callback refers to the local signedUpdate, which is gone after this function
        // returns.
        engine.beforeFirstChange = nullptr;
    }
    fs::path record() const { return at(std::string(kInstall) + kReleaseRecordName); }
};

// The record of the last release must be read before the update is accepted and replaced before
// the first file is installed. The two cases block one of these steps each: without sharing the
// reading fails in verify, and with shared reading only the replacement fails, later, at the first
// change.
TEST(SignedUpdateOnWindows, AHeldReleaseRecordRefusesTheUpdate) {
    struct Case {
        const char* what;
        DWORD share;          // what the other program lets others do with the record
        std::string message;  // the last message: the refusal, or the start of the pass's failure
    };
    const Case cases[] = {
        {"held without sharing: it cannot be read", 0,
         kRefused + "לא ניתן לקרוא את הקובץ nelvo-update.release, שבו רשומה המהדורה האחרונה שהותקנה. העדכון לא "
                    "יותקן עד שניתן יהיה לקרוא אותו."},
        {"read but not deleted: it cannot be replaced", FILE_SHARE_READ,
         "לא ניתן לרשום את המהדורה 2026-12-15T10:00:00Z בקובץ nelvo-update.release, ולכן העדכון לא הותקן."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedWorld w;
        // The recorded release is older than the staged one, so the update would be accepted if
        // nobody held the record.
        w.file(std::string(kInstall) + kReleaseRecordName, "release 2026-01-01T00:00:00Z\nmanifest x\n");
        {
            // The handle is closed at the end of this block, before the record is read back; the
            // handle without sharing would block the test's own reading too.
            Held held(w.record(), c.share);
            ASSERT_TRUE(held.ok());
            w.run(kPublicKey);
        }
        ASSERT_FALSE(w.ui.messages.empty()) << w.ui.allNotes();
        // Searching backwards from position 0 can match only at the start, so this compares
        // beginnings and lets further text follow.
        EXPECT_EQ(0u, w.ui.messages.back().text.rfind(c.message, 0)) << w.ui.messages.back().text;
        EXPECT_EQ(mb::Critical, w.ui.messages.back().style & mb::Critical);
        EXPECT_FALSE(w.exists(std::string(kInstall) + "readme.txt"));
        EXPECT_EQ("release 2026-01-01T00:00:00Z\nmanifest x\n", readFile(w.record()));
    }
}

// Both planted files must be refused whether or not a key is configured, which makes four runs.
// The exact text is compared, so a refusal for some other reason does not pass.
TEST(SignedUpdateOnWindows, HardLinksAndTheUpdatersOwnNamesAreRefusedWithOrWithoutAKey) {
    struct Case {
        const char* what;
        std::function<void(SignedWorld&)> plant;
        std::string message;
    };
    const Case cases[] = {
        {"a hard link to a document outside",
         [](SignedWorld& w) {
             w.file("C:\\Users\\me\\thesis.odt", "my thesis");
             // The link gives a file outside the staging folder a second name inside it. A failed
             // ASSERT here leaves only this lambda, not the test, which then goes on without the
             // link.
             ASSERT_TRUE(::CreateHardLinkW(w.at(std::string(kStaging) + "notes.txt").c_str(),
                                           w.at("C:\\Users\\me\\thesis.odt").c_str(), nullptr));
         },
         "לקובץ notes.txt בתיקיית העדכון יש שם נוסף (קישור קשיח)."},
        {"the run's lock, staged", [](SignedWorld& w) { w.file(std::string(kStaging) + "Nelvo.lock", "x"); },
         "הקובץ Nelvo.lock בתיקיית העדכון נקרא בשם של קובץ של תוכנת העדכון."},
    };
    for (const Case& c : cases) {
        for (const char* keys : {kPublicKey, ""}) {
            SCOPED_TRACE(std::string(c.what) + (*keys ? ", with a key" : ", no key"));
            SignedWorld w;
            c.plant(w);
            w.run(keys);
            ASSERT_EQ(1u, w.ui.messages.size()) << w.ui.allNotes();
            EXPECT_EQ(kRefused + c.message, w.ui.messages[0].text);
            EXPECT_FALSE(w.exists(std::string(kInstall) + "readme.txt"));
            // The refusal comes before the folder for verified files is created.
            EXPECT_FALSE(w.exists(std::string(kInstall) + kVerifiedFolderName));
        }
    }
}

}  // namespace
}  // namespace nelvo::test
