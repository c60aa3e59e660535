// The preview of an update, on real prefixes and SQLite files: what it finds for a table of
// updates, and that afterwards every file of the prefix holds the same bytes and no file was added.

#include "database/dao.h"
#include "engine/preview.h"
#include "env_var.h"
#include "temp_prefix.h"
#include "update_checks.h"

namespace nelvo::robust {
namespace {

// Every entry of the tree and the bytes of every file.
std::map<std::string, std::uint64_t> treeBytes(const fs::path& root) {
    // Keys are paths relative to root, so an entry added or removed between two snapshots shows up
    // as a key that one map lacks.
    std::map<std::string, std::uint64_t> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), root);
        // is_regular_file follows a symlink, so links need the second test. Links and folders get
        // 0: their presence is compared, not what they lead to.
        all[rel.string()] = it->is_regular_file() && !it->is_symlink() ? bytesDigest(it->path()) : 0;
    }
    return all;
}

// Stands in for the user so that the preview runs unattended: both boxes answer 1 at once and
// progress is dropped.
class NotesOnly : public UserDialogs {
public:
    int SystemMessage(const std::string&, int) override { return 1; }
    int ShowMessageBox(const std::string&, int, const std::string&) override { return 1; }
    // Declared noreturn, so it has to leave by an exception; ending the process here would take
    // the remaining cases with it.
    [[noreturn]] void EndProgram() override { throw std::runtime_error("ended"); }
    std::string DateText(FileTime) override { return {}; }
    void Progress(const ProgressStep&) override {}
};

struct Case {
    const char* name;
    // Runs before the snapshot of the prefix is taken, so its own edits are not counted as writes
    // of the preview.
    std::function<void(const Installation&, EngineSettings&)> setUp;
    std::vector<std::string> expected;  // each in some finding
    bool wouldFail;
};

const std::string kUpdate = std::string(kUpdateFolder) + "\\";
const std::string kTemplate = std::string(kInstallFolder) + "INVOICES.MDB";

TEST(Preview, FindsWhatEachUpdateWouldDoAndWritesNothing) {
    // The expected strings are pieces of the JSON findings, hence the doubled backslashes inside
    // raw strings. The delivered program's size of 16 is the length of "new program 7.3\n",
    // newline included.
    const std::vector<Case> cases = {
        {"the update as delivered",
         [](const Installation&, EngineSettings&) {},
         {R"("finding":"program","installed":{"date":"2023-03-01T10:15:00Z","size":22},"delivered":{"date":"2024-06-01T10:00:00Z","size":16},"newer":true)",
          R"("finding":"table-added","database":"C:\\Program Files\\VORTELAN\\INVOICES.MDB","table":"Receipts")",
          R"("finding":"column-added","database":"C:\\Program Files\\VORTELAN\\INVOICES.MDB","table":"Customers","column":"Email")",
          R"("finding":"file","name":"readme.txt","action":"replaces")",
          R"("finding":"signature","verdict":"not checked")", R"("finding":"room")"},
         false},
        {"a dropped table with rows",
         [](const Installation& inst, EngineSettings&) {
             // Dropped from the delivered template alone, so the installed one still has its 20
             // rows. The comma after "rows":20 in the expected text keeps 200 from matching. A
             // dropped table is a finding, not a failure, so wouldFail stays false.
             test::execSql(inst.native(kUpdate + "INVOICES.MDB"), "DROP TABLE Invoices;");
         },
         {R"("finding":"table-dropped","database":"C:\\Program Files\\VORTELAN\\INVOICES.MDB","table":"Invoices","rows":20,)",
          R"("kept":"in the backup")"},
         false},
        {"a renamed column",
         [](const Installation& inst, EngineSettings&) {
             test::execSql(inst.native(kUpdate + "INVOICES.MDB"), "ALTER TABLE Customers RENAME COLUMN City TO Town;");
         },
         {R"("finding":"column-renamed","database":"C:\\Program Files\\VORTELAN\\INVOICES.MDB","table":"Customers","column":"City","to":"Town")"},
         false},
        {"installed rows that delivered rows replace",
         [](const Installation&, EngineSettings&) {},
         {R"("finding":"replaced-rows","database":"C:\\Program Files\\VORTELAN\\INVOICES.MDB","table":"DocTypes","rows":5,"keys":["1","2","3","4","5"])"},
         false},
        {"a value that cannot be carried",
         [](const Installation& inst, EngineSettings&) {
             // The failure needs both edits: the delivered Entry column refuses NULL, and the
             // installed Journal gets a row whose Entry is NULL.
             test::execSql(inst.native(kUpdate + "INVOICES.MDB"),
                           "DROP TABLE Journal; CREATE TABLE Journal(At TEXT, Entry TEXT NOT NULL);");
             test::execSql(inst.native(kTemplate), "INSERT INTO Journal VALUES('2024-01-01', NULL);");
         },
         {R"("finding":"failure","database":"C:\\Program Files\\VORTELAN\\INVOICES.MDB")", "Journal"},
         true},
        {"a company with another password",
         [](const Installation& inst, EngineSettings&) {
             for (const DbFile& d : inst.databases())
                 if (d.company && !d.skipped) {
                     // Replaces the stored verifier, so the password in the settings no longer
                     // fits this company. One such company is enough for the preview to report a
                     // failure, hence the break.
                     test::execSql(inst.native(d.path), "UPDATE MSysDbProperties SET Value='" +
                                                            db::makePasswordVerifier("other", 1000) +
                                                            "' WHERE Name='Password';");
                     break;
                 }
         },
         {R"("finding":"failure")", "Not a valid password"},
         true},
        {"an unsigned update with a key set",
         [](const Installation&, EngineSettings& s) {
             // The first case leaves this setting alone and gets "not checked" without failing;
             // here the missing signature is refused and counts as a failure.
             s.updatePublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
         },
         {R"("finding":"signature","verdict":"refused")"},
         true},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Installation inst(temp.path() / "prefix", {Roles::Staged, 20, 5});
        EngineSettings settings;
        settings.invoicesPassword = kPassword;
        c.setUp(inst, settings);
        const auto before = treeBytes(inst.root());
        // Has to be set before previewUpdate, which runs in this process and is handed Windows
        // folders that lie in this prefix.
        test::EnvVar prefix("WINEPREFIX", inst.root().c_str());
        NotesOnly ui;
        const PreviewResult result =
            previewUpdate(ui, settings, {kUpdateFolder, kInstallFolder, kDefsFile, Binding::StagedStructure});
        std::string all;
        for (const std::string& f : result.findings) all += f + "\n";
        for (const std::string& e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << e << "\nin:\n" << all;
        EXPECT_EQ(result.wouldFail, c.wouldFail) << all;
        // The outcome is checked both as a field and as text in the summary line, so the two
        // cannot drift apart.
        EXPECT_NE(result.summaryLine().find(c.wouldFail ? "\"wouldFail\":true" : "\"wouldFail\":false"),
                  std::string::npos);
        EXPECT_EQ(treeBytes(inst.root()), before) << "the preview changed the prefix";
    }
}

}  // namespace
}  // namespace nelvo::robust
