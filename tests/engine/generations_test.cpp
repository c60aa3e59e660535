// The record of the files an update kept, the names of their folders, and which stay.
#include <gtest/gtest.h>

#include "engine/generations.h"
#include "platform/failure.h"
#include "temp_prefix.h"

namespace nelvo {
namespace {

const std::string kSha(64, 'a');
const std::string kOtherSha(64, 'b');

Generation sample() {
    Generation g;
    g.name = "2024-06-01_10-00-00";
    g.sequence = 7;
    g.update = kOtherSha;
    g.files.push_back(
        {KeptFile::Kind::Program, "C:\\Program Files\\VORTELAN\\inv.exe", "inv.exe", "", {22, kSha}, {16, kOtherSha}});
    g.files.push_back({KeptFile::Kind::Database,
                       "D:\\חברות\\100% שלי\\INVOICES.MDB",
                       "2-INVOICES.MDB",
                       "oldinvoices.mdb",
                       {4096, kOtherSha},
                       {8192, kSha}});
    g.finished = true;
    return g;
}

TEST(Generations, TheRecordReadsBackAsWritten) {
    const Generation g = sample();
    std::string problem;
    const std::optional<Generation> back = parseGeneration(generationText(g), problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(back->name, g.name);
    EXPECT_EQ(back->sequence, 7u);
    EXPECT_EQ(back->update, g.update);
    ASSERT_EQ(back->files.size(), 2u);
    EXPECT_EQ(back->files[1].path, g.files[1].path);
    EXPECT_EQ(back->files[1].previous, g.files[1].previous);
    EXPECT_EQ(back->files[1].left, g.files[1].left);
    EXPECT_EQ(back->files[1].oldName, "oldinvoices.mdb");
    EXPECT_EQ(back->files[0].oldName, "");
    EXPECT_TRUE(back->finished);
    EXPECT_FALSE(back->restored);
    EXPECT_NE(back->keptFor("d:\\חברות\\100% שלי\\invoices.mdb"), nullptr);
    EXPECT_EQ(back->keptFor("D:\\other\\INVOICES.MDB"), nullptr);
}

TEST(Generations, ARecordThatIsNotWholeIsRefused) {
    const std::string text = generationText(sample());
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"cut in its last line", text.substr(0, text.size() - 3)},
        {"cut before the release", text.substr(0, text.find("release"))},
        {"another file's first line", "nelvo-update-record 1\n" + text.substr(text.find('\n') + 1)},
        {"a kept copy outside its folder", generationText([] {
             Generation g = sample();
             g.files[0].backup = "..\\..\\windows\\defs.ini";
             return g;
         }())},
        {"a digest that is no digest", std::string(text).replace(text.find(kSha), 3, "xyz")},
        {"an unknown line", text + "delete everything\n"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_FALSE(parseGeneration(c.text, problem)) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

TEST(Generations, FolderNamesAreSafeAndDistinct) {
    EXPECT_EQ(generationName("2026-12-15T10:00:00Z", {}), "2026-12-15T10-00-00Z");
    EXPECT_EQ(generationName("..\\..\\x", {}), "-..-x");
    EXPECT_EQ(generationName("", {}), "release");
    EXPECT_EQ(generationName("גרסה 7", {}), "---------7");
    EXPECT_EQ(generationName("r1", {"R1"}), "r1-2");
    EXPECT_EQ(generationName("r1", {"r1", "r1-2"}), "r1-3");
    EXPECT_LE(generationName(std::string(500, 'a'), {}).size(), 80u);
}

TEST(Generations, OnlyTheNewestStayAndUnreadableFoldersAreLeftAlone) {
    test::TempPrefix prefix;
    const std::string install = "C:\\Program Files\\VORTELAN\\";
    for (int k = 1; k <= 4; ++k) {
        Generation g = sample();
        g.sequence = static_cast<std::uint64_t>(10 - k);  // the names sort the other way round
        g.name = "r" + std::to_string(k);
        g.folder = releasesFolder(install) + "\\" + g.name;
        std::filesystem::create_directories(prefix.native(g.folder));
        writeGeneration(g);
    }
    std::filesystem::create_directories(prefix.native(releasesFolder(install) + "\\half made"));
    std::vector<std::string> unreadable;
    std::vector<Generation> all = listGenerations(install, &unreadable);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.front().name, "r4");  // oldest first, by sequence
    EXPECT_EQ(unreadable.size(), 1u);

    EXPECT_EQ(pruneGenerations(install, 2), (std::vector<std::string>{"r4", "r3"}));
    all = listGenerations(install);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "r2");
    EXPECT_EQ(all[1].name, "r1");
    EXPECT_TRUE(std::filesystem::exists(prefix.native(releasesFolder(install) + "\\half made")));
    EXPECT_TRUE(pruneGenerations(install, 2).empty());
    EXPECT_EQ(pruneGenerations(install, 0).size(), 2u);
    EXPECT_TRUE(listGenerations(install).empty());
}

}  // namespace
}  // namespace nelvo
