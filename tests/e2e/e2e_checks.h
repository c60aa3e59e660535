// What an update run must have done to a demo prefix, as gtest checks.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace nelvo::e2e {

// Dates of the demo's program files, and how silent mode writes them under TZ=UTC.
inline const std::chrono::sys_seconds kInstalledTime{std::chrono::sys_days{std::chrono::March / 1 / 2023} +
                                                     std::chrono::hours(10) + std::chrono::minutes(15)};
inline const std::chrono::sys_seconds kNewTime{std::chrono::sys_days{std::chrono::May / 5 / 2024}};
inline const char* const kInstalledText = "01/03/2023 10:15:00";
inline const char* const kNewText = "05/05/2024";

// Demo options with the given invoices password and the dates above.
demo::DemoOptions optionsWith(const std::string& password);

// The rows of every database of the prefix, by the database's installed path.
using Snapshot = std::map<std::string, TableRows>;
Snapshot snapshotOf(const DemoPrefix& prefix);

// The upgrade's unfinished copy of a database: "new" where its backup has "old".
std::string newPathOf(const demo::DemoDatabase& d);

// None of `passwords` appears in the run's output, error output or the update log.
void expectNoPassword(const DemoPrefix& prefix, const RunResult& run, const std::vector<std::string>& passwords);

// The database holds exactly the rows it held before, and has no backup or copy beside it.
void expectUntouched(const DemoPrefix& prefix, const Snapshot& before, const demo::DemoDatabase& d);

// The database was rebuilt on its delivered structure: the backup holds the rows it had
// before; the upgraded file has the delivered tables, every delivered row, and every row
// it had before (in the tables that stay) except those whose key a delivered row holds.
// Returns how many rows gave way to delivered rows.
int expectUpgraded(const DemoPrefix& prefix, const Snapshot& before, const demo::DemoDatabase& d);

// The installed program file is the installed release, with its date.
void expectProgramAsInstalled(const DemoPrefix& prefix);

}  // namespace nelvo::e2e
