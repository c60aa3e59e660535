// NelvoDisk --silent with UpdatePublicKey set: the demo's signed package is applied whole, and
// a package that the configured key did not sign is not applied at all.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e_checks.h"
#include "engine/update_manifest.h"
#include "engine/update_verification.h"
#include "signing/signing.h"
#include "temp_prefix.h"

namespace nelvo::e2e {
namespace {

namespace fs = std::filesystem;

// Takes signed packages through whole updater runs, with key pairs generated afresh for each demo.
// SignedDemo builds the prefix around a package signed with the vendor's key, and a test must then
// call settings before it starts the updater, because that names the public keys the run accepts.
// One test expects the update applied and its release recorded; the other expects a refusal that
// leaves databases, program and release record as they were.
const std::string kPassword = "Sg4P";

// The prefix is held by pointer because its options need the path of a key file that exists only
// once the constructor body has generated it. Members are destroyed in reverse order, so the
// prefix goes before the key folder.
struct SignedDemo {
    test::TempPrefix keys;  // a folder for the vendor's key files
    std::string vendorKey, otherKey;
    std::unique_ptr<DemoPrefix> prefix;

    explicit SignedDemo(const std::string& release = "2026-12-15T10:00:00Z") {
        vendorKey = signing::generateKey(keys.root() / "vendor.key");
        otherKey = signing::generateKey(keys.root() / "other.key");
        demo::DemoOptions options = optionsWith(kPassword);
        options.signingKeyFile = (keys.root() / "vendor.key").string();
        options.release = release;
        prefix = std::make_unique<DemoPrefix>(options);
    }
    // Truncates the settings file, so the password has to be written again along with the keys.
    // publicKeys may be one key or several joined by commas. The temporary stream closes at the
    // end of the statement, so the text is on disk before a run reads it.
    void settings(const std::string& publicKeys) const {
        std::ofstream(prefix->settingsFile(), std::ios::binary | std::ios::trunc)
            << "[Nelvo]\nInvoicesPassword=" << kPassword << "\nUpdatePublicKey=" << publicKeys << "\n";
    }
    std::string installed(const std::string& name) const {
        return contentOf(prefix->native(prefix->layout().installFolder + "\\" + name));
    }
};

TEST(DiskUpdaterSigned, AppliesTheSignedPackageAndRecordsItsRelease) {
    SignedDemo d;
    d.settings(d.otherKey + "," + d.vendorKey);  // the vendor rotating its keys
    const demo::DemoLayout& l = d.prefix->layout();
    const Snapshot before = snapshotOf(*d.prefix);

    const RunResult run = d.prefix->runNelvoDisk({"--silent"});
    ASSERT_FALSE(run.timedOut) << ::testing::PrintToString(run);
    EXPECT_EQ(0, run.exitCode) << ::testing::PrintToString(run);
    EXPECT_EQ(run.messages, (std::vector<Message>{prompt(kInstalledText, kNewText, 1), companiesDone(), updateDone()}));
    for (const demo::DemoDatabase& db : l.databases)
        if (!db.skipped) expectUpgraded(*d.prefix, before, db);
    EXPECT_NE(std::string::npos, d.installed("inv.exe").find(demo::kNewProgramVersion));
    // rfind with position 0 can match only at the start, so this checks that the record begins
    // with the release line.
    EXPECT_EQ(0u, d.installed(kReleaseRecordName).rfind("release 2026-12-15T10:00:00Z\n", 0));
    const std::string log = contentOf(d.prefix->native(l.logFile));
    // The settings list otherKey first and vendorKey second, and the log counts from 1, hence key
    // 2.
    EXPECT_NE(std::string::npos, log.find("Signed update accepted: release 2026-12-15T10:00:00Z, signed with key 2"))
        << log;
}

TEST(DiskUpdaterSigned, RefusesAPackageTheKeyDidNotSignOrAnOlderRelease) {
    struct Case {
        const char* what;
        bool otherKey;
        const char* recorded;  // the release recorded by an earlier update, or null
        std::string message;
    };
    const Case cases[] = {
        {"signed by another key", true, nullptr,
         "העדכון לא הותקן: הקובץ nelvo-update.manifest אינו חתום במפתח של הספק."},
        {"older than the last applied", false, "2027-01-01T00:00:00Z",
         "העדכון לא הותקן: המהדורה 2026-12-15T10:00:00Z בקובץ nelvo-update.manifest ישנה מהמהדורה "
         "2027-01-01T00:00:00Z שכבר הותקנה."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignedDemo d;
        // The package is signed with the vendor's key in both cases; the first case gets its
        // mismatch by configuring the other key alone.
        d.settings(c.otherKey ? d.otherKey : d.vendorKey);
        const demo::DemoLayout& l = d.prefix->layout();
        const fs::path record = d.prefix->native(l.installFolder + "\\" + kReleaseRecordName);
        // Written before the snapshot and the run. The recorded 2027-01-01 is later than the
        // demo's default release of 2026-12-15, which makes a correctly signed package too old.
        if (c.recorded) std::ofstream(record) << "release " << c.recorded << "\nmanifest x\n";
        const Snapshot before = snapshotOf(*d.prefix);

        const RunResult run = d.prefix->runNelvoDisk({"--silent"});
        ASSERT_FALSE(run.timedOut) << ::testing::PrintToString(run);
        EXPECT_EQ(1, run.exitCode) << ::testing::PrintToString(run);
        // The refusal is the sole message: no prompt comes before it, so the user is not asked
        // about a package that will not be applied.
        EXPECT_EQ(run.messages, (std::vector<Message>{{"system", 16, "Nelvo", c.message, 1}}));
        for (const demo::DemoDatabase& db : l.databases) expectUntouched(*d.prefix, before, db);
        expectProgramAsInstalled(*d.prefix);
        EXPECT_EQ("", d.installed("readme.txt"));
        EXPECT_EQ(c.recorded ? "release " + std::string(c.recorded) + "\nmanifest x\n" : "", contentOf(record));
        EXPECT_NE(std::string::npos, contentOf(d.prefix->native(l.logFile)).find("Signed update refused: "));
    }
}

}  // namespace
}  // namespace nelvo::e2e
