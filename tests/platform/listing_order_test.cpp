// A folder is listed in Windows' own order on every system, never in the order the file
// system happens to keep its entries in.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "temp_prefix.h"
#ifndef _WIN32
#include "small_disk.h"
#endif

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(ListingOrder, NamesCompareAsWindowsComparesThemOnNtfs) {
    struct Case {
        const char* first;
        const char* second;
        const char* why;
    };
    const Case cases[] = {
        {"a.txt", "B.txt", "letter case does not count"},
        {"INV.EXE", "INVOICES.MDB", "'.' before 'O'"},
        {"a.txt", "_x.txt", "upper-cased, 'A' comes before '_', though '_' is below 'a'"},
        {"Zeta", "_x", "'Z' before '_'"},
        {"readme", "~tmp", "'~' after every letter"},
        {"~tmp", "\xD7\x90.txt", "Hebrew after ASCII"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89.txt", "upper-cased 'été' is 'ÉTÉ', which begins the other"},
        // UTF-16: a character beyond U+FFFF (surrogates D800-DFFF) comes before U+FF21, though
        // its code point (and its UTF-8 bytes) are higher.
        {"\xF0\x9F\x98\x80.txt", "\xEF\xBC\xA1.txt", "UTF-16 code units, not code points"},
        {"a", "a.txt", "a shorter name that begins the longer one"},
        {"A.txt", "a.txt", "same name in another letter case: the bytes decide, so the order is fixed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second + ": " + c.why);
        EXPECT_TRUE(listedBefore(c.first, c.second));
        EXPECT_FALSE(listedBefore(c.second, c.first));
        EXPECT_FALSE(listedBefore(c.first, c.first));
    }
}

// The names in Windows' order; made in the reverse order, so that a file system that lists
// entries in creation order, or in its reverse, gives neither this order nor its reverse
// (the middle pair is made in Windows' order).
const Names kWindowsOrder = {"a.txt", "B.txt",  "INV.EXE", "INVOICES.MDB",         "USERS.MDB",
                             "Zeta",  "_x.txt", "~tmp",    "\xF0\x9F\x98\x80.txt", "\xEF\xBC\xA1.txt"};

void makeInCreationOrder(const test::TempPrefix& prefix, const fs::path& folder) {
    fs::create_directories(folder);
    Names made(kWindowsOrder.rbegin(), kWindowsOrder.rend());
    std::swap(made[4], made[5]);
    for (const std::string& n : made) prefix.write(folder / pathFromUtf8(n), n);
}

[[maybe_unused]] Names rawOrder(const fs::path& folder) {
    Names names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(utf8Of(e.path().filename()));
    return names;
}

Names listed(const char* windowsFolder) {
    Names names;
    const Folder folder = FileSystemObject().GetFolder(windowsFolder);
    for (const File& f : folder.Files()) names.push_back(f.Name());
    return names;
}

void expectWindowsOrder(const test::TempPrefix& prefix, const char* windowsFolder) {
    const fs::path native = prefix.native(windowsFolder);
    makeInCreationOrder(prefix, native);
#ifndef _WIN32
    // Windows' own file systems list in this order themselves; elsewhere the test must start
    // from another order to show anything.
    const Names raw = rawOrder(native);
    ASSERT_NE(raw, kWindowsOrder) << "the file system lists these in Windows' order already";
#endif
    EXPECT_EQ(listed(windowsFolder), kWindowsOrder);
}

TEST(ListingOrder, AFolderIsListedInWindowsOrderWhateverTheFileSystemKeeps) {
    test::TempPrefix prefix;
    expectWindowsOrder(prefix, "C:\\update");
}

#ifndef _WIN32
// tmpfs lists its entries by when they were made: an order the test controls.
TEST(ListingOrder, AFolderOnTmpfsIsListedInWindowsOrderNotInCreationOrder) {
    test::TempPrefix prefix;
    test::SmallDisk disk(prefix.native("C:\\update"), 1024 * 1024);
    NELVO_NEED_SMALL_DISK(disk);
    expectWindowsOrder(prefix, "C:\\update");
}
#endif

}  // namespace
}  // namespace nelvo::platform
