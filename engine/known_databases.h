// The databases an update may deliver.
#pragma once

#include <string>

#include "engine/names.h"

namespace nelvo {

// The upper-case name that selects the row, the key of section "Common" that holds the
// installed path, and the name the upgrade is given.
struct KnownDatabase {
    const char* name;
    const char* key;
    const char* fileName;
};

inline constexpr KnownDatabase kKnownDatabases[] = {
    {"INVOICES.MDB", "template", "invoices.mdb"},
    {"USERS.MDB", "users", "users.mdb"},
    {"SELECT_VALUES.MDB", "commonuse", "SELECT_VALUES.MDB"},
};

// The row of the upper-case file name `upperName`; null for any other file.
inline const KnownDatabase* knownDatabase(const std::string& upperName) {
    for (const KnownDatabase& known : kKnownDatabases)
        if (upperName == known.name) return &known;
    return nullptr;
}

// Databases, programs and archives are never copied as plain files.
inline bool leftAlone(const std::string& sourcePath) {
    return names::endsWithUpper(sourcePath, "MDB") || names::endsWithUpper(sourcePath, "EXE") ||
           names::endsWithUpper(sourcePath, "ZIP");
}

// A company of the settings file that is deleted or unnamed; its database is left alone.
inline bool companySkipped(const std::string& company) {
    return company.find("DelName") != std::string::npos || names::upper(company) == "NONAME";
}

}  // namespace nelvo
