// Keeping what an update replaces, and putting it back, in one process on both systems: each
// kept file is a second name of the file replaced (CreateHardLinkW on Windows), the restore
// brings back the program and the databases byte for byte, and a file that could not be kept
// leaves the update a success with a warning and the restore refusing until forced.
#include "engine/file_digest.h"
#include "engine/generations.h"
#include "engine/names.h"
#include "engine/restore.h"
#include "engine_world.h"
#include "contains.h"
#include "platform/staged_copy.h"

namespace nelvo::test {
namespace {

const char* const kDest = "C:\\Program Files\\VORTELAN\\";
const char* const kStaging = "C:\\Program Files\\VORTELAN\\Nelvo\\";
const char* const kSuccess = "עדכון בוצע בהצלחה";

struct Installed {
    std::string program, invoices, users;
};

// An installation with a program and two databases, and an update of all three staged.
Installed prepare(World& w) {
    w.defs("[Common]\ntemplate=C:\\Data\\INVOICES.MDB\nusers=C:\\Data\\USERS.MDB\n");
    w.db("C:\\Data\\INVOICES.MDB", kInstalledOrders, kPassword);
    w.db("C:\\Data\\USERS.MDB", kInstalledOrders);
    w.file(std::string(kDest) + "INV.EXE", "program 7.2");
    w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);
    w.db(std::string(kStaging) + "USERS.MDB", kDeliveredOrders);
    w.file(std::string(kStaging) + "INV.EXE", "program 7.3");
    return {w.bytes(std::string(kDest) + "INV.EXE"), w.bytes("C:\\Data\\INVOICES.MDB"), w.bytes("C:\\Data\\USERS.MDB")};
}

Installed now(const World& w) {
    return {w.bytes(std::string(kDest) + "INV.EXE"), w.bytes("C:\\Data\\INVOICES.MDB"), w.bytes("C:\\Data\\USERS.MDB")};
}

bool operator==(const Installed& a, const Installed& b) {
    return a.program == b.program && a.invoices == b.invoices && a.users == b.users;
}

EngineSettings restoreSettings() {
    EngineSettings s;
    s.invoicesPassword = kPassword;
    return s;
}

TEST(KeptAndRestored, EachKeptFileIsASecondNameAndTheRestoreBringsAllBack) {
    World w;
    const Installed before = prepare(w);
    w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);
    ASSERT_EQ(kSuccess, w.ui.messages.back().text);
    ASSERT_EQ(0, w.engine.failuresReported());

    const std::vector<Generation> kept = listGenerations(kDest);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].files.size(), 3u);
    EXPECT_TRUE(kept[0].missed.empty());
    EXPECT_TRUE(kept[0].finished);
    int programs = 0;
    for (const KeptFile& f : kept[0].files) {
        const std::string backup = kept[0].folder + "\\" + f.backup;
        EXPECT_EQ(digestFile(backup), f.previous) << backup;
        if (f.kind == KeptFile::Kind::Database) {
            EXPECT_EQ(platform::fileIdentity(backup), platform::fileIdentity(names::folderPart(f.path) + f.oldName))
                << backup << " is not a second name of the old file";
        } else {
            ++programs;
            EXPECT_EQ(w.bytes(backup), before.program);
        }
    }
    EXPECT_EQ(programs, 1);

    ScriptedDialogs ui;
    Restore restore(ui, restoreSettings());
    EXPECT_TRUE(restore.Run(kDest, {}));
    EXPECT_EQ(ui.messages.back().text, "הגרסה הקודמת שוחזרה בהצלחה");
    EXPECT_TRUE(now(w) == before);
    EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\INVOICES.MDB"));
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\oldinvoices.mdb"));
}

TEST(KeptAndRestored, AFileNotKeptIsAWarningAndTheRestoreSaysItIsIncomplete) {
    World w;
    const Installed before = prepare(w);
    {
        // The second name of the first database cannot be made; the update goes on.
        FailOperation failLink("link", 2, err::PermissionDenied);
        w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);
    }
    ASSERT_EQ(0, w.engine.failuresReported());
    const ShownMessage& last = w.ui.messages.back();
    EXPECT_EQ(last.style, mb::Exclamation);
    EXPECT_EQ(last.text.rfind(kSuccess, 0), 0u) << last.text;
    EXPECT_TRUE(contains(w.ui.allNotes(), "Could not keep the previous"));
    const Installed updated = now(w);
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\INVOICES.MDB"));
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\USERS.MDB"));

    const std::vector<Generation> kept = listGenerations(kDest);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].missed.size(), 1u);
    const std::string missed = kept[0].missed[0];
    EXPECT_NE(last.text.find(missed), std::string::npos) << last.text;

    {
        ScriptedDialogs ui;
        Restore restore(ui, restoreSettings());
        EXPECT_FALSE(restore.Run(kDest, {}));
        EXPECT_EQ(ui.messages.back().text.rfind("השחזור לא בוצע", 0), 0u) << ui.messages.back().text;
        EXPECT_NE(ui.messages.back().text.find(missed), std::string::npos);
        EXPECT_TRUE(now(w) == updated);
    }
    {
        // In a window the question is asked; Cancel changes nothing.
        ScriptedDialogs ui;
        ui.answers = {mb::IdCancel};
        Restore restore(ui, restoreSettings());
        RestoreOptions ask;
        ask.ask = true;
        EXPECT_FALSE(restore.Run(kDest, ask));
        EXPECT_NE(ui.messages.front().text.find(missed), std::string::npos);
        EXPECT_TRUE(now(w) == updated);
    }
    ScriptedDialogs ui;
    Restore restore(ui, restoreSettings());
    RestoreOptions force;
    force.force = true;
    EXPECT_TRUE(restore.Run(kDest, force));
    const Installed after = now(w);
    EXPECT_EQ(after.program, before.program);
    EXPECT_EQ(after.users, missed == "C:\\Data\\USERS.MDB" ? updated.users : before.users);
    EXPECT_EQ(after.invoices, missed == "C:\\Data\\INVOICES.MDB" ? updated.invoices : before.invoices);
}

}  // namespace
}  // namespace nelvo::test
