// Real Access files read through the ODBC connection with whatever Access driver unixODBC has
// here (odbc-mdbtools, registered as "MDBTools": read only, no parameters, no SQLStatistics),
// compared with mdb-export's reading of the same files. Skips, saying so, where either is missing.
#ifndef _WIN32
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "database/odbc_connection.h"
#include "database/odbc_drivers.h"
#include "database/sql_dialect.h"
#include "db_test_support.h"

namespace nelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMdbDriver = "MDBTools";

// Standard output of a command line (its words already quoted for the shell).
std::string output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == at) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Both readings of one field agree: as numbers where the export's text is a number,
// otherwise as text.
bool sameValue(const db::Value& odbc, const std::string& exported) {
    if (std::holds_alternative<std::monostate>(odbc)) return exported.empty();
    std::string text;
    if (const auto* s = std::get_if<std::string>(&odbc))
        text = *s;
    else if (const auto* i = std::get_if<std::int64_t>(&odbc))
        text = std::to_string(*i);
    else if (const auto* d = std::get_if<double>(&odbc))
        text = std::to_string(*d);
    else
        return true;  // bytes: mdb-export writes them in a form of its own
    if (text == exported) return true;
    char* end1 = nullptr;
    char* end2 = nullptr;
    const double a = std::strtod(text.c_str(), &end1), b = std::strtod(exported.c_str(), &end2);
    return !exported.empty() && *end1 == '\0' && *end2 == '\0' && std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b));
}

TEST(AccessFilesRead, TablesAndRowsThroughTheDriverAreThoseMdbExportReads) {
    const std::vector<std::string> drivers = db::installedOdbcDrivers();
    if (std::find(drivers.begin(), drivers.end(), kMdbDriver) == drivers.end())
        GTEST_SKIP() << "no Access ODBC driver here: odbc-mdbtools (" << kMdbDriver << ") is not registered";
    if (output("command -v mdb-export mdb-tables").empty()) GTEST_SKIP() << "mdbtools (mdb-export) is not installed";
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const db::AccessDialect access;
    for (const char* name : {"V1997-test.mdb", "node-adodb-example.mdb", "V2000_with-password.mdb"}) {
        SCOPED_TRACE(name);
        const std::string file = (fs::path(NELVO_TEST_DATA) / "access" / name).string();
        const std::string before = readFile(file);
        std::vector<std::string> tables;
        std::vector<std::vector<std::vector<db::Value>>> rows;
        {
            // mdbtools takes no password; the file's own is ignored.
            db::odbc::Connection c("Driver={" + std::string(kMdbDriver) + "};DBQ=" + file, file);
            for (const std::string& t : c.tables())
                if (!access.isSystemTable(t)) tables.push_back(t);
            for (const std::string& t : tables) {
                rows.emplace_back();
                c.query({"SELECT * FROM " + access.name(t), {}},
                        [&](const std::vector<db::Value>& r) { rows.back().push_back(r); });
            }
        }
        std::vector<std::string> exportedTables;
        for (const std::string& t : split(output("mdb-tables -1 '" + file + "'"), '\n'))
            if (!t.empty()) exportedTables.push_back(t);
        std::vector<std::string> sorted = tables;
        std::sort(sorted.begin(), sorted.end());
        std::sort(exportedTables.begin(), exportedTables.end());
        EXPECT_EQ(exportedTables, sorted);
        for (size_t i = 0; i < tables.size(); ++i) {
            SCOPED_TRACE(tables[i]);
            // Fields apart by 0x1F, rows by 0x1E: text of the files holds neither.
            std::string exported =
                output("mdb-export -H -Q -d \"$(printf '\\037')\" -R \"$(printf '\\036')\" -T '%Y-%m-%d %H:%M:%S' '" +
                       file + "' '" + tables[i] + "'");
            std::vector<std::string> lines = split(exported, '\x1e');
            if (!lines.empty() && lines.back().empty()) lines.pop_back();
            ASSERT_EQ(lines.size(), rows[i].size());
            for (size_t r = 0; r < lines.size(); ++r) {
                const std::vector<std::string> fields = split(lines[r], '\x1f');
                ASSERT_EQ(fields.size(), rows[i][r].size()) << lines[r];
                for (size_t k = 0; k < fields.size(); ++k)
                    EXPECT_TRUE(sameValue(rows[i][r][k], fields[k]))
                        << "row " << r << " field " << k << ": '" << fields[k] << "'";
            }
        }
        EXPECT_EQ(before, readFile(file));
    }
}

}  // namespace
}  // namespace nelvo::test
#endif
