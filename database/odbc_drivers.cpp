#include "database/odbc_drivers.h"

#include "database/odbc_text.h"

namespace nelvo::db {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The drivers to name to a user who has none, for a file of `kind`.
std::string driversToInstall(const FileKind& kind) {
    const std::string ace = std::string("\"") + kAceDriver + "\" (Access Database Engine)";
    const std::string jet = std::string("\"") + kJetDriver + "\" (32-bit)";
    if (kind.jetVersion >= 2) return ace;
    if (kind.jetVersion == 0) return jet;
    return ace + " or " + jet;
}

}  // namespace

std::vector<std::string> installedOdbcDrivers() {
    std::vector<std::string> drivers;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return drivers;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR name[512];
    SQLWCHAR attributes[4096];
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDriversW(env, direction, name, 512, &nameLength, attributes, 4096, &attributesLength))) {
        const std::size_t length = nameLength < 0 ? 0 : nameLength < 512 ? static_cast<std::size_t>(nameLength) : 511;
        drivers.push_back(odbc::fromWide(name, length));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return drivers;
}

std::string chooseAccessDriver(std::string_view setting, const std::vector<std::string>& installed,
                               const FileKind& kind) {
    auto find = [&](std::string_view wanted) -> std::string {
        for (const std::string& d : installed)
            if (sameName(d, wanted)) return d;
        return {};
    };
    if (!setting.empty()) return find(setting);
    if (std::string d = find(kAceDriver); !d.empty()) return d;
    if (kind.jetVersion >= 2) return {};
    return find(kJetDriver);
}

Failure noAccessDriver(std::string_view path, const FileKind& kind, std::string_view setting) {
    const std::string hebrew =
        "לא ניתן לפתוח את מסד הנתונים: זהו קובץ Access, ונדרש לו מנהל התקן ODBC של Access שאינו מותקן במחשב "
        "זה. דבר לא שונה.\n";
    std::string line =
        "'" + std::string(path) + "' is an Access file (" + kindName(kind) + ") and needs an Access ODBC driver";
    if (!setting.empty())
        line += ": the driver \"" + std::string(setting) +
                "\" named in AccessDriver= of the updater's settings is not installed.";
    else
        line += ", and none is installed: install " + driversToInstall(kind) +
                ", or name an installed one in AccessDriver= of the updater's settings.";
    return Failure(dberr::NoInstallableIsam, hebrew + line + " Nothing was changed.");
}

}  // namespace nelvo::db
