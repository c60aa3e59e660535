// A company database shaped like the product's, its next structure, and the two ways an
// expert would carry its rows over by hand with sqlite3.
#pragma once

#include <filesystem>
#include <string>

#include "bench/bench_support.h"

namespace bench {

// Sizes of the company tables for `lines` invoice lines: at 1,000,000 lines 20,000 customers,
// 5,000 items, 200,000 invoices and 100,000 receipts; scaled down in proportion below that.
struct CompanySize {
    long lines, customers, items, invoices, receipts, notes;
    static CompanySize forLines(long lines);
};

// The delivered structure: a trailing column in Customers, Invoices and InvoiceLines, a new
// index on Receipts(Customer), a new table Branches (one delivered row), no OldNotes.
void makeCompanyStructure(const std::filesystem::path& file, const std::string& windowsPath);

// An installed company database of `lines` invoice lines, Hebrew text throughout, keys as
// scattered as real data's (invoices entered out of date order, items at random).
void makeCompany(const std::filesystem::path& file, const std::string& windowsPath, long lines);

// A copy of the structure at `out` filled from `installed`: ATTACH and one INSERT INTO … SELECT
// per common table, in one transaction; with `rebuildIndexes` the secondary indexes of those
// tables are dropped first and built again after the copy.
Timing byHandCopy(const std::filesystem::path& structure, const std::filesystem::path& installed,
                  const std::filesystem::path& out, bool rebuildIndexes);

// Throws unless every common table of `upgraded` holds the installed rows plus the delivered
// ones, and its indexes are exactly those of `structure` (names and SQL).
void checkCompanyUpgrade(const std::filesystem::path& structure, const std::filesystem::path& installed,
                         const std::filesystem::path& upgraded);

}  // namespace bench
