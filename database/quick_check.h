// SQLite's own check of a database file, or of the part of it an upgrade wrote.
#pragma once

#include <string>
#include <vector>

#include "database/dao.h"

namespace nelvo::db {

// SQLite's quick check of the tables `tables` of `db` (with their indexes) and of its
// AutoNumber counters, or of the whole file when `tables` is empty. Returns the findings,
// empty when what was checked is sound. Throws Failure (TableNotFound for a missing table).
std::string quickCheck(Database& db, const std::vector<std::string>& tables);

}  // namespace nelvo::db
