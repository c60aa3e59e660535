// nelvo-sign as the vendor runs it: keygen, sign, verify.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "engine/update_manifest.h"
#include "temp_prefix.h"

namespace nelvo::test {
namespace {

namespace fs = std::filesystem;

// Runs the signing program as a child process on a small release folder and judges it by exit
// code, output and the files it leaves. A test makes its own SignTool, writes files with write(),
// then calls run() for each command. The public key reaches later verify calls only through
// keyOf(), which takes it from the output of keygen. The first test follows one folder through
// signing, a change and a second signing; the second collects refusals and their wording.
struct SignTool {
    // Must stay declared before scratch and folder: members are initialised in declaration order,
    // and both paths are built from prefix.
    TempPrefix prefix;
    fs::path scratch = prefix.root() / "scratch";
    fs::path folder = prefix.root() / "release";
    SignTool() {
        fs::create_directories(scratch);
        fs::create_directories(folder);
    }
    ChildRun run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {NELVO_SIGN_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return runChild(argv, {{"PATH", "/usr/bin:/bin"}}, scratch, 60);
    }
    void write(const std::string& name, const std::string& bytes) const { prefix.write(folder / name, bytes); }
    // The public key is the first line of standard output. Without a newline find() gives npos and
    // the whole output is returned.
    std::string keyOf(const ChildRun& r) const { return r.out.substr(0, r.out.find('\n')); }
};

TEST(NelvoSign, KeygenSignVerify) {
    SignTool t;
    t.write("INV.EXE", "program");
    t.write("readme.txt", "notes");
    t.write("Files.exe", "package");
    const ChildRun keygen = t.run({"keygen", (t.prefix.root() / "vendor.key").string()});
    ASSERT_EQ(0, keygen.exitCode) << keygen.err;
    const std::string key = t.keyOf(keygen);
    EXPECT_EQ(44u, key.size());
    struct stat st {};
    ASSERT_EQ(0, ::stat((t.prefix.root() / "vendor.key").c_str(), &st));
    // The mask drops the file type bits, leaving the permissions: the private key may be read and
    // written by its owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // A key file is never replaced.
    EXPECT_EQ(1, t.run({"keygen", (t.prefix.root() / "vendor.key").string()}).exitCode);

    const ChildRun sign = t.run(
        {"sign", (t.prefix.root() / "vendor.key").string(), t.folder.string(), "--release", "2026-12-15T10:00:00Z"});
    ASSERT_EQ(0, sign.exitCode) << sign.err;
    const UpdateManifest m = parseManifest(readFile(t.folder / kManifestName));
    EXPECT_EQ("2026-12-15T10:00:00Z", m.release);
    ASSERT_EQ(2u, m.files.size());  // not the package
    EXPECT_EQ("INV.EXE", m.files[0].name);
    EXPECT_EQ("readme.txt", m.files[1].name);

    EXPECT_EQ(0, t.run({"verify", key, t.folder.string()}).exitCode);
    // "notez" is as long as "notes", so a comparison of sizes would miss the change and verify has
    // to look at the content.
    t.write("readme.txt", "notez");
    const ChildRun changed = t.run({"verify", key, t.folder.string()});
    EXPECT_EQ(1, changed.exitCode);
    EXPECT_NE(std::string::npos, changed.err.find("readme.txt: changed")) << changed.err;

    // Signing again takes the folder as it is now.
    ASSERT_EQ(0, t.run({"sign", (t.prefix.root() / "vendor.key").string(), t.folder.string()}).exitCode);
    EXPECT_EQ(0, t.run({"verify", key, t.folder.string()}).exitCode);
}

TEST(NelvoSign, SaysWhyItRefuses) {
    SignTool t;
    t.write("readme.txt", "notes");
    const std::string keyFile = (t.prefix.root() / "k").string();
    // A well-formed public key whose private half never signs this folder.
    const std::string other = t.keyOf(t.run({"keygen", (t.prefix.root() / "other").string()}));
    ASSERT_EQ(0, t.run({"keygen", keyFile}).exitCode);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // Exit code 1 means that a command was understood but refused, 2 that the command line itself
    // was wrong.
    const Case cases[] = {
        {{"verify", other, t.folder.string()}, 1, "nelvo-update.manifest: no signature"},
        {{"sign", keyFile, t.folder.string(), "--release", "yesterday"}, 1, "is not a UTC time"},
        {{"sign", (t.prefix.root() / "missing").string(), t.folder.string()}, 1, "cannot read the key file"},
        {{"sign", (t.folder / "readme.txt").string(), t.folder.string()}, 1, "is not a key file"},
        {{"sign", keyFile, (t.prefix.root() / "nowhere").string()}, 1, "is not a folder"},
        {{"verify", "xyz", t.folder.string()}, 1, "is no public key"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"sign", keyFile}, 2, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.says);
        const ChildRun r = t.run(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    }
    // Signing waits until after the loop because the first case needs a folder that has no
    // signature yet.
    ASSERT_EQ(0, t.run({"sign", keyFile, t.folder.string()}).exitCode);
    // A signature by another key is reported as "not signed", distinct from the "no signature" of
    // an unsigned folder.
    const ChildRun wrong = t.run({"verify", other, t.folder.string()});
    EXPECT_EQ(1, wrong.exitCode);
    EXPECT_NE(std::string::npos, wrong.err.find("nelvo-update.manifest: not signed")) << wrong.err;
}

}  // namespace
}  // namespace nelvo::test
