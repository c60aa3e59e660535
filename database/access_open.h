// What opening an Access file does in this build.
#pragma once

#include <string_view>

#include "database/database_kind.h"

namespace nelvo::db::detail {

// Opening the Access file at `path` (Windows text) of `kind`, with the driver setting
// `accessDriver` (AccessDriver=; empty: the first installed). Without a driver that reads it
// this fails with noAccessDriver. With one, it still fails, with number 3343 and a message
// that says why: rows of an Access file are carried only where every check of the upgrade
// can be made, and this build makes them on SQLite files alone. Either way nothing is written.
[[noreturn]] void refuseAccessFile(std::string_view path, const FileKind& kind, std::string_view accessDriver);

}  // namespace nelvo::db::detail
