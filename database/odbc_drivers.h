// The ODBC drivers of this machine, and the one that serves Access files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/database_kind.h"
#include "platform/failure.h"

namespace nelvo::db {

namespace dberr {
inline constexpr int NoInstallableIsam = 3170;  // "Could not find installable ISAM.": no driver for the file
}  // namespace dberr

// ACE, from the Access Database Engine: Jet 4 and ACE files, 32 or 64 bits.
inline constexpr char kAceDriver[] = "Microsoft Access Driver (*.mdb, *.accdb)";
// Jet 4, part of every Windows, 32 bits only: Jet 3 and Jet 4 files.
inline constexpr char kJetDriver[] = "Microsoft Access Driver (*.mdb)";

// The names of the installed ODBC drivers, as the driver manager lists them (SQLDrivers).
// Empty when there is no driver manager or no driver.
std::vector<std::string> installedOdbcDrivers();

// The driver for an Access file of `kind`: `setting` (AccessDriver=) when it names an
// installed driver, letter case aside as the driver manager compares names; with an empty
// setting the first installed of kAceDriver and kJetDriver that reads the file (the Jet 4
// driver reads no ACE file). Empty when there is none.
std::string chooseAccessDriver(std::string_view setting, const std::vector<std::string>& installed,
                               const FileKind& kind);

// The failure of an Access file at `path` (Windows text) that no installed driver can open:
// a Hebrew sentence, then a line that names the file and the driver to install.
Failure noAccessDriver(std::string_view path, const FileKind& kind, std::string_view setting);

}  // namespace nelvo::db
