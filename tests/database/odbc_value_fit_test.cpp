// Which values an Access field takes as they are when rows are carried through ODBC: a value the
// field would keep only in part (rounded, cut short, turned into a Yes) is refused before the
// driver sees it, as the engine's value checks refuse it on SQLite files.
#include <gtest/gtest.h>

#include <string>

#include "database/database_impl.h"

namespace nelvo::test {
namespace {

using db::Blob;
using db::Value;

// ODBC's type numbers, as SQLColumns reports an Access table's fields.
enum : int {
    kVarChar = 12,
    kWVarChar = -9,
    kWLongVarChar = -10,
    kTinyInt = -6,
    kSmallInt = 5,
    kInteger = 4,
    kReal = 7,
    kDouble = 8,
    kBit = -7,
    kLongVarBinary = -4,
    kTimestamp = 93,
    kNumeric = 2
};

TEST(OdbcValueFit, AnAccessFieldTakesOnlyWhatItKeepsWhole) {
    db::detail::OdbcDatabase access;  // the Access dialect's rules (not SQLite's)
    struct Case {
        const char* what;
        int type;
        long long size;
        Value value;
        bool fits;
    };
    const Case cases[] = {
        {"NULL goes anywhere", kInteger, 10, std::monostate{}, true},
        {"a Long in range", kInteger, 10, std::int64_t{2147483647}, true},
        {"a Long out of range", kInteger, 10, std::int64_t{2147483648LL}, false},
        {"an Integer in range", kSmallInt, 5, std::int64_t{-32768}, true},
        {"an Integer out of range", kSmallInt, 5, std::int64_t{40000}, false},
        {"a Byte takes no negative number", kTinyInt, 3, std::int64_t{-1}, false},
        {"a Byte's largest", kTinyInt, 3, std::int64_t{255}, true},
        {"a whole real into a Long", kInteger, 10, 42.0, true},
        {"a fraction into a Long would be rounded", kInteger, 10, 1.5, false},
        {"text of a number into a Long", kInteger, 10, std::string("123"), true},
        {"text that is no number into a Long", kInteger, 10, std::string("12a"), false},
        {"Yes/No takes 0 and -1", kBit, 1, std::int64_t{-1}, true},
        {"Yes/No would turn 5 into Yes", kBit, 1, std::int64_t{5}, false},
        {"a Single takes a real it holds exactly", kReal, 7, 0.5, true},
        {"a Single would round 0.1", kReal, 7, 0.1, false},
        {"a Double takes a large whole number exactly", kDouble, 15, std::int64_t{9007199254740992LL}, true},
        {"a Double would round 2^53 + 1", kDouble, 15, std::int64_t{9007199254740993LL}, false},
        {"Text(5) takes five Hebrew letters", kWVarChar, 5, std::string("\xD7\x90\xD7\x91\xD7\x92\xD7\x93\xD7\x94"),
         true},
        {"Text(5) would cut six", kVarChar, 5, std::string("abcdef"), false},
        {"Memo takes long text", kWLongVarChar, 0, std::string(100000, 'm'), true},
        {"bytes only into OLE", kWLongVarChar, 0, Blob{{1, 2, 3}}, false},
        {"OLE takes bytes", kLongVarBinary, 0, Blob{{1, 2, 3}}, true},
        {"OLE takes no text", kLongVarBinary, 0, std::string("x"), false},
        {"a date as text goes to the driver, which refuses what is no date", kTimestamp, 19,
         std::string("2024-01-31 10:00:00"), true},
        {"Currency takes a number", kNumeric, 19, 12.34, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db::odbc::ColumnInfo column;
        column.name = "f";
        column.sqlType = c.type;
        column.size = c.size;
        EXPECT_EQ(c.fits, access.fits(c.value, column));
    }
}

}  // namespace
}  // namespace nelvo::test
