// A file that another program holds open is not replaced under it: the template, a company's
// database or the program, held by a real process in the ways the product holds them.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/names.h"
#include "engine/update_record.h"
#include "engine_world.h"
#include "contains.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kDest = "C:\\Program Files\\VORTELAN\\";
const char* const kStaging = "C:\\Program Files\\VORTELAN\\Nelvo\\";
const char* const kTemplate = "C:\\Data\\INVOICES.MDB";
const char* const kCompany = "C:\\Data\\Alpha\\INVOICES.MDB";
const char* const kProgram = "C:\\Program Files\\VORTELAN\\inv.exe";
const char* const kSuccess = "עדכון בוצע בהצלחה";

using nelvo::test::contains;

enum class Hold {
    DatabaseIdle,             // a connection open, no transaction
    DatabaseReadTransaction,  // a read under way
    DescriptorWriting,        // a plain descriptor that writes now and then
    Mapped,                   // mapped into memory, its descriptor closed (a running program)
};

// Another program, named "inv.exe" as the product is, that holds a file until it is stopped.
class Holder {
public:
    Holder(const fs::path& file, Hold how) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_NAME, "inv.exe", 0, 0, 0);
            hold(file, how, ready[1]);
            ::_exit(1);
        }
        ::close(ready[1]);
        char c = 0;
        ok_ = ::read(ready[0], &c, 1) == 1 && c == '+';
        ::close(ready[0]);
    }
    ~Holder() { stop(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool ok() const { return ok_; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    [[noreturn]] static void hold(const fs::path& file, Hold how, int ready) {
        auto say = [ready](char c) { (void)!::write(ready, &c, 1); };
        if (how == Hold::DatabaseIdle || how == Hold::DatabaseReadTransaction) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) say('-');
            const char* sql = how == Hold::DatabaseIdle ? "SELECT count(*) FROM sqlite_master"
                                                        : "BEGIN; SELECT count(*) FROM sqlite_master";
            if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) say('-');
            say('+');
            for (;;) ::pause();
        }
        const int fd = ::open(file.c_str(), O_RDWR);
        if (fd < 0) say('-');
        if (how == Hold::Mapped) {
            void* at = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            ::close(fd);
            say(at == MAP_FAILED ? '-' : '+');
            for (;;) ::pause();
        }
        char first[16];
        const ssize_t n = ::pread(fd, first, sizeof first, 0);
        say(n > 0 ? '+' : '-');
        for (;;) {
            // The same bytes again: a write, and the file's content stays what it was.
            (void)!::pwrite(fd, first, static_cast<size_t>(n), 0);
            ::usleep(20 * 1000);
        }
    }

    pid_t pid_ = -1;
    bool ok_ = false;
};

// An installation with a template, one company and the program; an update of both.
void install(World& w) {
    w.defs(std::string("[Common]\ntemplate=") + kTemplate +
           "\n[company names]\n1=Alpha\n[company paths]\n1=" + kCompany + "\n");
    w.db(kTemplate, kInstalledOrders, kPassword);
    w.db(kCompany, kInstalledOrders, kPassword);
    w.file(kProgram, "old program");
    w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);
    w.file(std::string(kStaging) + "INV.EXE", "new program");
}

// Nothing but the file itself beside it: no backup, no half-made copy.
Strings besides(const World& w, const std::string& file) {
    Strings names = w.listing(names::folderPart(file));
    std::erase_if(names, [](const std::string& n) {
        return n == "Nelvo" || n == kUpdateRecordName || n == kRunLockName || n == "Alpha" || n == "Nelvo.log";
    });
    return names;
}

TEST(FilesInUse, AFileHeldByAnotherProgramIsNotReplacedUntilItIsClosed) {
    struct Case {
        const char* what;
        const char* file;
        Hold how;
    };
    const Case cases[] = {
        {"template, idle connection", kTemplate, Hold::DatabaseIdle},
        {"template, read transaction", kTemplate, Hold::DatabaseReadTransaction},
        {"template, descriptor writing", kTemplate, Hold::DescriptorWriting},
        {"company, idle connection", kCompany, Hold::DatabaseIdle},
        {"company, read transaction", kCompany, Hold::DatabaseReadTransaction},
        {"company, descriptor writing", kCompany, Hold::DescriptorWriting},
        {"program, descriptor writing", kProgram, Hold::DescriptorWriting},
        {"program, running (mapped)", kProgram, Hold::Mapped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        install(w);
        const std::string file = c.file;
        const std::string before = w.bytes(file);
        const Strings beside = besides(w, file);
        Holder holder(w.at(file), c.how);
        ASSERT_TRUE(holder.ok());

        w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

        ASSERT_FALSE(w.ui.messages.empty());
        const std::string shown = w.ui.messages.back().text;
        EXPECT_EQ(mb::Critical, w.ui.messages.back().style);
        // The program is named as it is spelled on disk, whatever the update calls it.
        EXPECT_TRUE(contains(shown, file == kProgram ? std::string("VORTELAN\\inv.exe") : file)) << shown;
        EXPECT_TRUE(contains(shown, "inv.exe (process ")) << shown;
        EXPECT_TRUE(contains(shown, "יש לסגור את התוכנה ולהפעיל את העדכון שוב")) << shown;
        EXPECT_TRUE(contains(shown, "Close it and run the update again")) << shown;
        EXPECT_EQ(before, w.bytes(file));
        EXPECT_EQ(beside, besides(w, file));
        if (file == kProgram) {
            EXPECT_EQ(kInstalledRows, w.orders(kTemplate)) << "nothing after the program ran";
        }

        holder.stop();
        w.ui.messages.clear();
        w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

        ASSERT_FALSE(w.ui.messages.empty());
        EXPECT_EQ(kSuccess, w.ui.messages.back().text) << w.ui.allNotes();
        EXPECT_EQ("new program", w.bytes(kProgram));
        EXPECT_EQ(kUpgradedRows, w.orders(kTemplate));
        EXPECT_EQ(kUpgradedRows, w.orders(kCompany));
    }
}

// The check is made at the swap, not only when the upgrade begins: a program started while
// the rows are carried is found as well.
TEST(FilesInUse, AProgramStartedDuringTheUpgradeIsFoundAtTheSwap) {
    World w;
    install(w);
    const std::string before = w.bytes(kTemplate);
    std::unique_ptr<Holder> holder;
    // Started when the rows are in the new copy: the installed database was looked at by then.
    // It maps the file and writes nothing, so only the look at the swap can find it.
    OperationHookScope hook([&](std::string_view op) {
        if (op == "commit-db" && !holder) holder = std::make_unique<Holder>(w.at(kTemplate), Hold::Mapped);
    });

    w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

    ASSERT_TRUE(holder && holder->ok());
    ASSERT_FALSE(w.ui.messages.empty());
    const std::string shown = w.ui.messages.back().text;
    EXPECT_TRUE(contains(shown, kTemplate)) << shown;
    EXPECT_TRUE(contains(shown, "inv.exe (process ")) << shown;
    EXPECT_EQ(before, w.bytes(kTemplate));
    EXPECT_EQ(Strings({"Alpha", "INVOICES.MDB"}), w.listing("C:\\Data"));
}

}  // namespace
}  // namespace nelvo::test
