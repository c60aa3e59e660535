#include "database/quick_check.h"

#include "database/database_impl.h"

namespace nelvo::db {

std::string quickCheck(Database& db, const std::vector<std::string>& tables) {
    if (!db.isOpen())
        throw Failure(dberr::ObjectInvalid,
                      "Object invalid or no longer set: the database '" + db.name() + "' is closed.");
    if (detail::OdbcDatabase* o = db.odbc()) return detail::odbcQuickCheck(*o, db.name(), tables);
    // Read page by page, not through a memory map: the check's memory does not grow with the file.
    std::vector<std::string> checks;
    if (tables.empty()) {
        checks.push_back("PRAGMA main.quick_check");
    } else {
        for (const std::string& table : tables)
            checks.push_back("PRAGMA main.quick_check(" + detail::quoteLiteral(table) + ")");
        detail::Statement counters =
            detail::prepare(db, "SELECT 1 FROM main.sqlite_schema WHERE name = 'sqlite_sequence'");
        const int rc = sqlite3_step(counters.st);
        if (rc == SQLITE_ROW)
            checks.push_back("PRAGMA main.quick_check('sqlite_sequence')");
        else if (rc != SQLITE_DONE)
            detail::fail(db, rc);
    }
    std::string findings;
    for (const std::string& check : checks) {
        detail::Statement s = detail::prepare(db, check);
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            const std::string text = detail::columnText(s.st, 0);
            if (text == "ok") continue;
            findings += (findings.empty() ? "" : "; ") + text;
        }
        if (rc != SQLITE_DONE) detail::fail(db, rc);
    }
    return findings;
}

}  // namespace nelvo::db
