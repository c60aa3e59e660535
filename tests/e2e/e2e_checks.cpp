#include "e2e_checks.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "database/dao.h"
#include "temp_prefix.h"

namespace nelvo::e2e {

namespace fs = std::filesystem;

demo::DemoOptions optionsWith(const std::string& password) {
    demo::DemoOptions o;
    o.invoicesPassword = password;
    o.installedProgramTime = kInstalledTime;
    o.newProgramTime = kNewTime;
    return o;
}

Snapshot snapshotOf(const DemoPrefix& prefix) {
    Snapshot s;
    for (const demo::DemoDatabase& d : prefix.layout().databases) s[d.path] = rowsOf(prefix.native(d.path));
    return s;
}

std::string newPathOf(const demo::DemoDatabase& d) {
    const size_t cut = d.oldPath.find_last_of('\\') + 1;
    return d.oldPath.substr(0, cut) + "new" + d.oldPath.substr(cut + 3);
}

void expectNoPassword(const DemoPrefix& prefix, const RunResult& run, const std::vector<std::string>& passwords) {
    const std::string log = contentOf(prefix.native(prefix.layout().logFile));
    for (const std::string& p : passwords) {
        EXPECT_EQ(run.out.find(p), std::string::npos) << "the password is on standard output";
        EXPECT_EQ(run.err.find(p), std::string::npos) << "the password is on standard error";
        EXPECT_EQ(log.find(p), std::string::npos) << "the password is in Nelvo.log";
    }
}

void expectUntouched(const DemoPrefix& prefix, const Snapshot& before, const demo::DemoDatabase& d) {
    SCOPED_TRACE(d.label + " " + d.path);
    EXPECT_EQ(rowsOf(prefix.native(d.path)), before.at(d.path));
    EXPECT_FALSE(fs::exists(prefix.native(d.oldPath))) << "a backup was made";
    EXPECT_FALSE(fs::exists(prefix.native(newPathOf(d)))) << "a copy was left";
}

int expectUpgraded(const DemoPrefix& prefix, const Snapshot& before, const demo::DemoDatabase& d) {
    SCOPED_TRACE(d.label + " " + d.path);
    const fs::path upgraded = prefix.native(d.path);
    const fs::path backup = prefix.native(d.oldPath);
    const fs::path structure = prefix.native(d.structure);
    const TableRows& installed = before.at(d.path);
    EXPECT_FALSE(fs::exists(prefix.native(newPathOf(d)))) << "a copy was left";
    if (!fs::exists(backup)) {
        ADD_FAILURE() << "no backup at " << d.oldPath;
        return 0;
    }
    EXPECT_EQ(rowsOf(backup), installed) << "the backup is not the database as it was";

    const TableRows after = rowsOf(upgraded);
    const TableRows delivered = rowsOf(structure);
    std::vector<std::string> afterTables, deliveredTables;
    for (const auto& [t, rows] : after) afterTables.push_back(t);
    for (const auto& [t, rows] : delivered) deliveredTables.push_back(t);
    EXPECT_EQ(afterTables, deliveredTables) << "the upgraded database does not have the delivered tables";

    int gaveWay = 0;
    for (const auto& [table, deliveredRows] : delivered) {
        SCOPED_TRACE("table " + table);
        const auto found = after.find(table);
        if (found == after.end()) continue;
        std::multiset<std::string> remaining(found->second.begin(), found->second.end());
        for (const std::string& row : deliveredRows) {
            const auto it = remaining.find(row);
            if (it == remaining.end())
                ADD_FAILURE() << "delivered row missing: " << row;
            else
                remaining.erase(it);
        }
        const auto old = installed.find(table);
        if (old != installed.end()) {
            const int columns = columnCount(structure, table);
            const std::vector<int> keys = keyColumns(structure, table);
            auto keyOf = [&](const std::vector<std::string>& fields) {
                std::string key;
                for (int k : keys) key += (k < static_cast<int>(fields.size()) ? fields[k] : "<null>") + "|";
                return key;
            };
            std::set<std::string> deliveredKeys;
            for (const std::string& row : deliveredRows) deliveredKeys.insert(keyOf(fieldsOf(row)));
            for (const std::string& row : old->second) {
                const std::vector<std::string> fields = fieldsOf(row);
                if (!keys.empty() && deliveredKeys.count(keyOf(fields))) {
                    ++gaveWay;
                    continue;
                }
                // A column the new structure adds at the end is empty in a carried row.
                std::string carried = row;
                for (int k = static_cast<int>(fields.size()); k < columns; ++k) carried += "|<null>";
                const auto it = remaining.find(carried);
                if (it == remaining.end())
                    ADD_FAILURE() << "installed row lost: " << row;
                else
                    remaining.erase(it);
            }
        }
        for (const std::string& row : remaining) ADD_FAILURE() << "row from nowhere: " << row;
    }
    return gaveWay;
}

void expectProgramAsInstalled(const DemoPrefix& prefix) {
    const fs::path program = prefix.native(prefix.layout().program);
    EXPECT_NE(contentOf(program).find("VORTELAN_VERSION=" + std::string(demo::kInstalledProgramVersion)),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kInstalledTime.time_since_epoch().count());
}

}  // namespace nelvo::e2e
