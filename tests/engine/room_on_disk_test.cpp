// Room on disk: a pass that cannot find room for what it writes refuses before it changes
// anything; a disk that fills during an upgrade is called a full disk, never a row's fault.
#include <map>

#include "engine/update_record.h"
#include "engine_world.h"
#include "failure_of.h"
#include "small_disk.h"
#include "contains.h"

namespace nelvo::test {
namespace {

const char* const kDest = "C:\\Program Files\\VORTELAN\\";
const char* const kTemplate = "C:\\Program Files\\VORTELAN\\INVOICES.MDB";
const char* const kUpdate = "C:\\update\\";
const char* const kSuccess = "עדכון בוצע בהצלחה";

using nelvo::test::contains;

// An installed template of about 500 KB; a delivered structure of a few pages; a plain file.
void install(World& w) {
    w.defs(std::string("[Common]\ntemplate=") + kTemplate + "\n");
    w.db(kTemplate,
         std::string(kInstalledOrders) +
             "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
             "INSERT INTO Orders SELECT i, hex(randomblob(80)), i FROM n;",
         kPassword);
    w.db(std::string(kUpdate) + "INVOICES.MDB", kDeliveredOrders, kPassword);
    w.file(std::string(kUpdate) + "readme.txt", std::string(20 * 1024, 'r'));
}

// Every file under a folder with its bytes; the run's lock is the updater's own and left out.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() != kRunLockName)
            files[fs::relative(e.path(), root).string()] = readFile(e.path());
    return files;
}

TEST(RoomOnDisk, APassWithoutRoomForANewCopyRefusesBeforeAnythingChanges) {
    World w;
    const fs::path dest = w.at(kDest);
    // Made elsewhere first: the small disk is sized by what the installation holds.
    const fs::path elsewhere = w.at("C:\\made");
    {
        World maker;
        install(maker);
        fs::create_directories(elsewhere);
        fs::copy_file(maker.at(kTemplate), elsewhere / "INVOICES.MDB");
    }
    const std::uintmax_t installed = fs::file_size(elsewhere / "INVOICES.MDB");
    // Room for the plain file, not for the template's new copy.
    SmallDisk disk(dest, installed + 96 * 1024);
    NELVO_NEED_SMALL_DISK(disk);
    install(w);
    const auto before = snapshot(dest);

    w.engine.StagedFilePass(kUpdate, kDest, false, Binding::StagedStructure);

    ASSERT_EQ(1u, w.ui.messages.size());
    const std::string shown = w.ui.messages[0].text;
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    EXPECT_EQ(0u, shown.find("אין די מקום פנוי בכונן C:")) << shown;
    EXPECT_TRUE(contains(shown, "Not enough room on drive C: for this update: it needs ")) << shown;
    EXPECT_TRUE(contains(shown, " are free")) << shown;
    EXPECT_TRUE(contains(shown, kTemplate)) << shown;
    EXPECT_TRUE(contains(shown, "Nothing was changed")) << shown;
    EXPECT_EQ(before, snapshot(dest)) << "a file changed, or one was added";
}

TEST(RoomOnDisk, APassWithRoomGoesThrough) {
    World w;
    SmallDisk disk(w.at(kDest), 4 * 1024 * 1024);
    NELVO_NEED_SMALL_DISK(disk);
    install(w);

    w.engine.StagedFilePass(kUpdate, kDest, false, Binding::StagedStructure);

    ASSERT_FALSE(w.ui.messages.empty());
    EXPECT_EQ(kSuccess, w.ui.messages.back().text) << w.ui.allNotes();
    EXPECT_EQ(std::string(20 * 1024, 'r'), w.bytes(std::string(kDest) + "readme.txt"));
}

// When the disk fills anyway (here: the upgrade run on its own, without the pass's count),
// the message says the disk is full and which database, and blames no row.
TEST(RoomOnDisk, ADiskThatFillsDuringTheUpgradeIsCalledFull) {
    World w;
    const fs::path dest = w.at(kDest);
    const fs::path elsewhere = w.at("C:\\made");
    {
        World maker;
        install(maker);
        fs::create_directories(elsewhere);
        fs::copy_file(maker.at(kTemplate), elsewhere / "INVOICES.MDB");
    }
    const std::uintmax_t installed = fs::file_size(elsewhere / "INVOICES.MDB");
    // The delivered structure fits beside the template; the carried rows do not.
    SmallDisk disk(dest, installed + 64 * 1024);
    NELVO_NEED_SMALL_DISK(disk);
    install(w);
    const auto before = snapshot(dest);

    const Failure f =
        failureOf([&] { w.engine.UpgradeBase(std::string(kUpdate) + "INVOICES.MDB", kTemplate, "invoices.mdb"); });

    const std::string& d = f.description();
    EXPECT_TRUE(f.number() == db::dberr::DiskFull || f.number() == err::DiskFull) << f.number() << ": " << d;
    EXPECT_EQ(0u, d.find("אין די מקום בדיסק לעותק החדש של " + std::string(kTemplate))) << d;
    EXPECT_TRUE(contains(d, "The disk is full: the new copy of '" + std::string(kTemplate) + "'")) << d;
    EXPECT_TRUE(contains(d, "Nothing of this database was changed")) << d;
    EXPECT_FALSE(contains(d, "Row ")) << d;
    EXPECT_FALSE(contains(d, "undone after an earlier failure")) << d;
    EXPECT_EQ(before, snapshot(dest));
}

}  // namespace
}  // namespace nelvo::test
