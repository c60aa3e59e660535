#include "platform/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <vector>

#include <gtest/gtest.h>

#include "temp_prefix.h"
#include "test_util.h"

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::readFile;
using test::TempPrefix;

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* p = getenv("PATH");
        savedPath = p ? p : "";
        bin = prefix.root() / "bin";
        fs::create_directories(bin);
    }
    void TearDown() override { setenv("PATH", savedPath.c_str(), 1); }

    void script(const fs::path& p, const std::string& body, bool executable = true) {
        prefix.write(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    // Only our own stand-ins are on PATH, whatever the machine has installed.
    void usePathWithStandIns() { setenv("PATH", bin.c_str(), 1); }

    TempPrefix prefix;
    std::string savedPath;
    fs::path bin;
};

TEST_F(LauncherTest, RunsAProgramInItsFolderAndWaitsForIt) {
    // Writes its result only after a pause, so that a wait that returns early is seen.
    script(prefix.native("C:\\pkg\\Files.exe"), "sleep 1\necho done > result.txt\nexit 3");
    auto p = startFile("c:\\PKG\\files.exe");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->wait(), 3);
    EXPECT_FALSE(p->running());
    EXPECT_EQ(readFile(prefix.native("C:\\pkg\\result.txt")), "done\n");
    EXPECT_EQ(p->wait(), 3);  // asking again gives the same answer
}

// The password a user hands the updater in its environment reaches no program it starts; the
// rest of the environment does.
TEST_F(LauncherTest, TheProgramGetsNoSecretOfTheUpdater) {
    setenv("NELVO_INVOICES_PASSWORD", "Qw7Z", 1);
    setenv("NELVO_INVOICES_PASSWORD_HINT", "kept", 1);
    script(prefix.native("C:\\pkg\\env.sh"), "env > env.txt");
    auto p = startFile("C:\\pkg\\env.sh");
    ASSERT_EQ(p->wait(), 0);
    const std::string env = readFile(prefix.native("C:\\pkg\\env.txt"));
    EXPECT_EQ(env.find("Qw7Z"), std::string::npos) << env;
    EXPECT_NE(env.find("NELVO_INVOICES_PASSWORD_HINT=kept"), std::string::npos) << env;
    EXPECT_NE(env.find("WINEPREFIX="), std::string::npos) << env;
    // Once read, the program drops it from its own environment too.
    dropSecretsFromEnvironment();
    EXPECT_EQ(getenv("NELVO_INVOICES_PASSWORD"), nullptr);
    EXPECT_STREQ(getenv("NELVO_INVOICES_PASSWORD_HINT"), "kept");
    unsetenv("NELVO_INVOICES_PASSWORD_HINT");
}

TEST_F(LauncherTest, WhatTheProgramLeftRunningIsWaitedFor) {
    // The package ends at once; the helper it started writes the update's file a second later.
    script(prefix.native("C:\\pkg\\Files.exe"), "(sleep 1; echo late > INV.EXE) &\nexit 0");
    auto p = startFile("C:\\pkg\\Files.exe");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_FALSE(p->running());
    EXPECT_FALSE(p->outlived());
    EXPECT_EQ(readFile(prefix.native("C:\\pkg\\INV.EXE")), "late\n");
}

TEST_F(LauncherTest, TheProgramHasItsOwnProcessGroup) {
    script(prefix.native("C:\\pkg\\group.sh"), "cut -d' ' -f5 /proc/$$/stat > pgid.txt\necho $$ > pid.txt");
    auto p = startFile("C:\\pkg\\group.sh");
    ASSERT_EQ(p->wait(), 0);
    EXPECT_EQ(readFile(prefix.native("C:\\pkg\\pgid.txt")), readFile(prefix.native("C:\\pkg\\pid.txt")));
}

TEST_F(LauncherTest, DocumentsAndWindowsProgramsGoToTheirHandlers) {
    // Stand-ins for the desktop's handler and for wine record what they were asked to open.
    script(bin / "xdg-open", "echo \"$1\" > \"" + (prefix.root() / "opened.txt").string() + "\"");
    script(bin / "wine", "echo \"$1\" > \"" + (prefix.root() / "wined.txt").string() + "\"; pwd >> \"" +
                             (prefix.root() / "wined.txt").string() + "\"");
    usePathWithStandIns();
    prefix.write(prefix.native("C:\\pkg\\readme.txt"), "text");
    prefix.write(prefix.native("C:\\pkg\\Setup.EXE"), "MZ not for this system");

    const auto firstLine = [](const fs::path& file) {
        const std::string s = readFile(file);
        return s.substr(0, s.find('\n'));
    };
    auto doc = startFile("C:\\pkg\\README.TXT");
    ASSERT_EQ(doc->wait(), 0);
    EXPECT_TRUE(fs::equivalent(firstLine(prefix.root() / "opened.txt"), prefix.native("C:\\pkg\\readme.txt")));

    auto exe = startFile("C:\\pkg\\setup.exe");
    ASSERT_EQ(exe->wait(), 0);
    const std::string wined = readFile(prefix.root() / "wined.txt");
    const std::string first = wined.substr(0, wined.find('\n'));
    const std::string folder = wined.substr(wined.find('\n') + 1, wined.size() - wined.find('\n') - 2);
    EXPECT_TRUE(fs::equivalent(first, prefix.native("C:\\pkg\\Setup.EXE")));
    EXPECT_TRUE(fs::equivalent(folder, prefix.native("C:\\pkg")));

    // Without wine, a Windows program is handed to the desktop like any document.
    fs::remove(bin / "wine");
    ASSERT_EQ(startFile("C:\\pkg\\Setup.EXE")->wait(), 0);
    EXPECT_TRUE(fs::equivalent(firstLine(prefix.root() / "opened.txt"), prefix.native("C:\\pkg\\Setup.EXE")));
}

TEST_F(LauncherTest, Failures) {
    setenv("PATH", bin.c_str(), 1);  // an empty folder: no desktop handler at all
    prefix.write(prefix.native("C:\\pkg\\readme.txt"), "text");
    prefix.write(prefix.native("C:\\pkg\\garbage.bin"), "\x01\x02\x03 not a program");
    fs::permissions(prefix.native("C:\\pkg\\garbage.bin"), fs::perms::owner_all);

    struct Case {
        const char* path;
        int number;
        const char* says;
    } cases[] = {
        {"C:\\pkg\\missing.exe", err::FileNotFound, "File not found: C:\\pkg\\missing.exe"},
        {"C:\\nothere\\Files.exe", err::FileNotFound, "C:\\nothere\\Files.exe"},
        {"Q:\\Files.exe", err::FileNotFound, "Q:\\Files.exe"},
        {"", err::FileNotFound, "File not found"},
        {"C:\\pkg\\garbage.bin", err::DeviceIo, "Cannot start C:\\pkg\\garbage.bin"},
        {"C:\\pkg\\readme.txt", err::DeviceIo, "Cannot open C:\\pkg\\readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Failure f = failureOf([&] { startFile(c.path); });
        EXPECT_EQ(f.number(), c.number);
        EXPECT_NE(f.description().find(c.says), std::string::npos) << f.description();
    }
}

}  // namespace
}  // namespace nelvo::platform
