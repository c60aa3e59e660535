// On Windows a file that another program holds without sharing its deletion cannot be
// replaced: the pass fails as "file in use" and that file stays as it was. Here the other
// program is a real second process.
#include <windows.h>

#include "engine/names.h"
#include "engine_world.h"
#include "contains.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kDest = "C:\\Program Files\\VORTELAN\\";
const char* const kStaging = "C:\\Program Files\\VORTELAN\\Nelvo\\";
const char* const kTemplate = "C:\\Data\\INVOICES.MDB";
const char* const kProgram = "C:\\Program Files\\VORTELAN\\inv.exe";
const char* const kSuccess = "עדכון בוצע בהצלחה";

using nelvo::test::contains;

// hold_file.exe holding `file` until the object ends.
class Holder {
public:
    explicit Holder(const fs::path& file) {
        // The build names the program by its path on the build machine: under Wine that is on Z:.
        std::string program = NELVO_HOLD_FILE_PROGRAM;
        if (!program.empty() && program.front() == '/') {
            for (char& c : program)
                if (c == '/') c = '\\';
            program = "Z:" + program;
        }
        std::wstring commandLine =
            L"\"" + platform::pathFromUtf8(program).wstring() + L"\" \"" + file.wstring() + L"\"";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readOut = nullptr, writeOut = nullptr;
        if (!::CreatePipe(&readOut, &writeOut, &inherit, 0)) return;
        ::SetHandleInformation(readOut, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = writeOut;
        si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        const BOOL started =
            ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
        ::CloseHandle(writeOut);
        if (started) {
            char said[8] = {};
            DWORD n = 0;
            ok_ = ::ReadFile(readOut, said, 5, &n, nullptr) && n == 5 && std::string(said, 5) == "held\n";
        }
        ::CloseHandle(readOut);
    }
    ~Holder() { stop(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool ok() const { return ok_; }
    void stop() {
        if (!pi_.hProcess) return;
        ::TerminateProcess(pi_.hProcess, 0);
        ::WaitForSingleObject(pi_.hProcess, 30000);
        ::CloseHandle(pi_.hThread);
        ::CloseHandle(pi_.hProcess);
        pi_ = PROCESS_INFORMATION{};
    }

private:
    PROCESS_INFORMATION pi_{};
    bool ok_ = false;
};

TEST(FilesInUse, AFileHeldWithoutSharingItsDeletionFailsAsInUseUntilItIsClosed) {
    for (const char* file : {kTemplate, kProgram}) {
        SCOPED_TRACE(file);
        World w;
        w.defs(std::string("[Common]\ntemplate=") + kTemplate + "\n");
        w.db(kTemplate, kInstalledOrders, kPassword);
        w.file(kProgram, "old program");
        w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);
        w.file(std::string(kStaging) + "INV.EXE", "new program");
        const std::string before = w.bytes(file);
        Holder holder(w.at(file));
        ASSERT_TRUE(holder.ok());

        w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

        ASSERT_FALSE(w.ui.messages.empty());
        const std::string shown = w.ui.messages.back().text;
        EXPECT_EQ(mb::Critical, w.ui.messages.back().style);
        EXPECT_TRUE(contains(shown, "Path/File access error")) << shown;
        // Named as the update spells it ("INV.EXE" over the installed "inv.exe").
        EXPECT_TRUE(contains(names::upper(shown), names::upper(names::lastComponent(file)))) << shown;
        EXPECT_EQ(before, w.bytes(file));
        EXPECT_EQ(Strings({"INVOICES.MDB"}), w.listing("C:\\Data"));
        if (std::string(file) == kProgram) EXPECT_EQ(kInstalledRows, w.orders(kTemplate));

        holder.stop();
        w.ui.messages.clear();
        w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

        ASSERT_FALSE(w.ui.messages.empty());
        EXPECT_EQ(kSuccess, w.ui.messages.back().text) << w.ui.allNotes();
        EXPECT_EQ("new program", w.bytes(kProgram));
        EXPECT_EQ(kUpgradedRows, w.orders(kTemplate));
    }
}

}  // namespace
}  // namespace nelvo::test
