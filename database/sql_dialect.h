// The SQL of one database engine reached through ODBC: how it names tables and fields, its
// type names, its connect string, its system tables, the carry of a whole table from another
// file and the setting of an AutoNumber counter. Access (Jet/ACE) for the product's files;
// SQLite, through the SQLite ODBC driver, for the tests of the ODBC path.
//
// Values go into statements as parameters (each one bound as text), never into SQL text.
// What no engine takes as a parameter (names, a file in a carry, a password in Access's IN
// clause, a counter's next number) is put in the text only after it was checked to be
// carried exactly; anything else is refused. A statement or connect string that carries a
// password is as secret as the password: it is never logged or shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nelvo::db {

namespace dberr {
inline constexpr int InvalidName = 3125;  // "'…' is not a valid name."
}  // namespace dberr

// The field types of an Access table, by the names Access shows them.
enum class FieldType { Text, Memo, Byte, Integer, Long, Single, Double, Currency, DateTime, YesNo, AutoNumber, Ole };

// Every field type, in the order above.
inline constexpr FieldType kFieldTypes[] = {FieldType::Text,    FieldType::Memo,       FieldType::Byte,
                                            FieldType::Integer, FieldType::Long,       FieldType::Single,
                                            FieldType::Double,  FieldType::Currency,   FieldType::DateTime,
                                            FieldType::YesNo,   FieldType::AutoNumber, FieldType::Ole};

struct SqlStatement {
    std::string sql;
    std::vector<std::string> parameters;  // UTF-8 text, bound in order as SQL_C_WCHAR
    bool operator==(const SqlStatement&) const = default;
};

class SqlDialect {
public:
    virtual ~SqlDialect() = default;

    // A table, field or index name as SQL text. Fails with InvalidName for a name the engine
    // cannot take or its quoting cannot carry exactly.
    virtual std::string name(std::string_view name) const = 0;
    // The type of a new field. `size` is the length of a Text field (1 to 255; 0 for the
    // longest); other types ignore it.
    virtual std::string typeName(FieldType type, int size = 0) const = 0;
    // The connect string of `file` (the path as the driver reads it) through `driver`, with
    // the database password. Fails, without naming the password, for a driver name, path or
    // password that the string cannot carry exactly.
    virtual std::string connectString(std::string_view driver, std::string_view file,
                                      std::string_view password) const = 0;
    // True for the engine's own tables, which are never carried.
    virtual bool isSystemTable(std::string_view table) const = 0;
    // The statements that append every row of `fromTable` of the file `sourceFile` (opened
    // with `password`) to `toTable` of the connected database: field fromFields[k] into
    // toFields[k]. One statement does the carry; the others prepare and end it.
    virtual std::vector<SqlStatement> bulkCarry(std::string_view toTable, const std::vector<std::string>& toFields,
                                                std::string_view fromTable, const std::vector<std::string>& fromFields,
                                                std::string_view sourceFile, std::string_view password) const = 0;
    // The statements that make the AutoNumber field `field` of `table` give `next` to the
    // next row it numbers (and never fall back below it).
    virtual std::vector<SqlStatement> counterFrom(std::string_view table, std::string_view field,
                                                  std::int64_t next) const = 0;
};

// Access (Jet 4 / ACE) through "Microsoft Access Driver (*.mdb)" or "(*.mdb, *.accdb)".
class AccessDialect final : public SqlDialect {
public:
    std::string name(std::string_view name) const override;
    std::string typeName(FieldType type, int size = 0) const override;
    std::string connectString(std::string_view driver, std::string_view file, std::string_view password) const override;
    bool isSystemTable(std::string_view table) const override;
    std::vector<SqlStatement> bulkCarry(std::string_view toTable, const std::vector<std::string>& toFields,
                                        std::string_view fromTable, const std::vector<std::string>& fromFields,
                                        std::string_view sourceFile, std::string_view password) const override;
    std::vector<SqlStatement> counterFrom(std::string_view table, std::string_view field,
                                          std::int64_t next) const override;
};

// SQLite through the SQLite ODBC driver (libsqliteodbc), with the stand-in files' rules: the
// driver knows no passwords, so the password is checked against the file's verifier by the
// caller and is not part of the connect string.
class SqliteOdbcDialect final : public SqlDialect {
public:
    std::string name(std::string_view name) const override;
    std::string typeName(FieldType type, int size = 0) const override;
    std::string connectString(std::string_view driver, std::string_view file, std::string_view password) const override;
    bool isSystemTable(std::string_view table) const override;
    std::vector<SqlStatement> bulkCarry(std::string_view toTable, const std::vector<std::string>& toFields,
                                        std::string_view fromTable, const std::vector<std::string>& fromFields,
                                        std::string_view sourceFile, std::string_view password) const override;
    std::vector<SqlStatement> counterFrom(std::string_view table, std::string_view field,
                                          std::int64_t next) const override;
};

}  // namespace nelvo::db
