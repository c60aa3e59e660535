// The upgrade of a database that is a real Access file: refused, with every file as it was,
// where it cannot be done (no driver, or the structure of another kind).
#include "database/database_kind.h"
#include "database/odbc_drivers.h"
#include "engine_world.h"

namespace nelvo::test {
namespace {

const char* const kTarget = "C:\\Data\\USERS.MDB";
const char* const kStructure = "C:\\Upd\\USERS.MDB";
const char* const kNew = "C:\\Data\\newusers.mdb";
const char* const kOld = "C:\\Data\\oldusers.mdb";

std::string jetFile() { return readFile(fs::path(NELVO_TEST_DATA) / "access" / "node-adodb-example.mdb"); }

TEST(UpgradeBaseOfAccessFiles, IsRefusedWithNothingChangedWhereItCannotBeDone) {
    const db::FileKind jet4{db::DatabaseKind::Access, 1};
    if (!db::chooseAccessDriver("", db::installedOdbcDrivers(), jet4).empty())
        GTEST_SKIP() << "this machine has an Access ODBC driver";
    enum class Kind { Jet, Sqlite };
    struct Case {
        const char* what;
        Kind installed;
        Kind delivered;
        int number;
        const char* mentions;
    };
    const Case cases[] = {
        {"both Access files, no driver", Kind::Jet, Kind::Jet, db::dberr::NoInstallableIsam, "ODBC driver"},
        {"an Access structure for a SQLite database", Kind::Sqlite, Kind::Jet, db::dberr::UnrecognizedFormat,
         "is a SQLite database and its new structure 'C:\\Upd\\USERS.MDB' is an Access file (Jet 4)"},
        {"a SQLite structure for an Access database", Kind::Jet, Kind::Sqlite, db::dberr::UnrecognizedFormat,
         "is an Access file (Jet 4) and its new structure 'C:\\Upd\\USERS.MDB' is a SQLite database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        for (const auto& [path, kind] : {std::pair{kTarget, c.installed}, std::pair{kStructure, c.delivered}}) {
            if (kind == Kind::Jet)
                w.file(path, jetFile());
            else
                w.db(path, kInstalledOrders);
        }
        w.file(kOld, "previous generation");
        const std::string installed = w.bytes(kTarget), delivered = w.bytes(kStructure);
        const std::vector<std::string> before = w.listing("C:\\Data");

        int number = 0;
        std::string description;
        try {
            w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
        } catch (const Failure& f) {
            number = f.number();
            description = f.description();
        }
        EXPECT_EQ(c.number, number);
        EXPECT_NE(std::string::npos, description.find(c.mentions)) << description;
        EXPECT_EQ(installed, w.bytes(kTarget));
        EXPECT_EQ(delivered, w.bytes(kStructure));
        EXPECT_EQ("previous generation", w.bytes(kOld));
        EXPECT_FALSE(w.exists(kNew));
        EXPECT_EQ(before, w.listing("C:\\Data"));
        EXPECT_EQ(nullptr, w.engine.newCopyInProgress());
        EXPECT_FALSE(w.heldOpenHere(kTarget));
    }
}

}  // namespace
}  // namespace nelvo::test
