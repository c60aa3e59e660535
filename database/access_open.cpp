#include "database/access_open.h"

#include <string>

#include "database/dao.h"
#include "database/odbc_drivers.h"

namespace nelvo::db::detail {

void refuseAccessFile(std::string_view path, const FileKind& kind, std::string_view accessDriver) {
    const std::string driver = chooseAccessDriver(accessDriver, installedOdbcDrivers(), kind);
    if (driver.empty()) throw noAccessDriver(path, kind, accessDriver);
    throw Failure(dberr::UnrecognizedFormat,
                  "לא ניתן לעדכן את מסד הנתונים: גרסה זו של Nelvo אינה מעדכנת עדיין קובצי Access. דבר לא שונה.\n'" +
                      std::string(path) + "' is an Access file (" + kindName(kind) + "). The ODBC driver \"" + driver +
                      "\" is installed, but this version of Nelvo upgrades SQLite databases only. Nothing was changed.");
}

}  // namespace nelvo::db::detail
