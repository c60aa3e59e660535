// Recordset: a forward pass over the rows of one table, and row appends to it.
#include <atomic>
#include <string>

#include "database/database_impl.h"

namespace nelvo::db {

namespace {

Value valueOf(sqlite3_stmt* st, int k) {
    switch (sqlite3_column_type(st, k)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(st, k));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, k);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(st, k)));
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(st, k));
        Blob b;
        b.bytes.assign(bytes, bytes + sqlite3_column_bytes(st, k));
        return b;
    }
    default:
        return std::monostate{};
    }
}

// Copies column k of the current row into `out` with its own storage class, reusing the
// buffer that `out` already holds.
void copyColumn(sqlite3_stmt* st, int k, Value& out) {
    switch (sqlite3_column_type(st, k)) {
    case SQLITE_INTEGER:
        out = static_cast<std::int64_t>(sqlite3_column_int64(st, k));
        return;
    case SQLITE_FLOAT:
        out = sqlite3_column_double(st, k);
        return;
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(st, k));
        if (auto* s = std::get_if<std::string>(&out))
            s->assign(text, size);
        else
            out = std::string(text, size);
        return;
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(st, k));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(st, k));
        if (auto* b = std::get_if<Blob>(&out))
            b->bytes.assign(bytes, bytes + size);
        else
            out = Blob{std::vector<unsigned char>(bytes, bytes + size)};
        return;
    }
    default:
        out = std::monostate{};
    }
}

void bindValue(sqlite3_stmt* st, int index, const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        sqlite3_bind_int64(st, index, *i);
    else if (const auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(st, index, *d);
    else if (const auto* s = std::get_if<std::string>(&v))
        sqlite3_bind_text64(st, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    else if (const auto* b = std::get_if<Blob>(&v))
        sqlite3_bind_blob64(st, index, b->bytes.empty() ? "" : static_cast<const void*>(b->bytes.data()),
                            b->bytes.size(), SQLITE_STATIC);
    else
        sqlite3_bind_null(st, index);
}

using detail::columnText;
using detail::Statement;

Failure itemNotFound(int k, const std::string& table, size_t count) {
    return Failure(dberr::ItemNotFound, "Item not found in this collection: field " + std::to_string(k) +
                                            " of table '" + table + "' (it has " + std::to_string(count) + " fields).");
}

}  // namespace

// ---- Recordset::Impl

Recordset::Impl::~Impl() {
    if (owner) owner->recordsets.erase(this);
    release();
}

void Recordset::Impl::release() noexcept {
    clearSlots();
    odbc.reset();
    if (!remembered.empty() && owner && owner->db)
        sqlite3_exec(owner->db, ("DROP TABLE IF EXISTS temp." + quoteIdentifier(remembered)).c_str(), nullptr, nullptr,
                     nullptr);
    remembered.clear();
    sqlite3_finalize(select);
    select = nullptr;
    for (auto& [key, st] : inserts) sqlite3_finalize(st);
    inserts.clear();
}

void Recordset::Impl::clearSlots() noexcept {
    for (Slot& s : slots) s.set = false;
}

void Recordset::Impl::ensureUsable() const {
    if (!owner || !owner->isOpen())
        throw Failure(dberr::ObjectInvalid,
                      "Object invalid or no longer set: the database of table '" + table + "' is closed.");
}

void Recordset::Impl::step() {
    if (odbc) return detail::OdbcBackend::step(*this);
    const int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW) {
        eof = false;
        return;
    }
    eof = true;
    // Past the last row nothing is read any more; let go of the read lock.
    sqlite3_reset(select);
    if (rc != SQLITE_DONE) owner->fail(rc, table);
}

void Recordset::Impl::ensureStarted() {
    ensureUsable();
    if (!started) {
        started = true;
        step();
    }
}

sqlite3_stmt* Recordset::Impl::insertFor(const std::string& key) {
    auto it = inserts.find(key);
    if (it != inserts.end()) return it->second;
    // OR ABORT overrides the table's own conflict clause: a stored row never silently drops
    // or replaces another.
    std::string sql = "INSERT OR ABORT INTO " + quoteIdentifier(table);
    if (key.find('1') == std::string::npos) {
        sql += " DEFAULT VALUES";
    } else {
        std::string names, values;
        int index = 0;
        for (size_t k = 0; k < key.size(); ++k) {
            if (key[k] != '1') continue;
            const std::string sep = index ? "," : "";
            names += sep + quoteIdentifier(columns[k].name);
            values +=
                sep + detail::fitExpression("?" + std::to_string(++index), columns[k].fit, table, columns[k].name);
        }
        sql += "(" + names + ") VALUES(" + values + ")";
    }
    sqlite3_stmt* st = owner->prepare(sql, table).release();
    inserts.emplace(key, st);
    return st;
}

void Recordset::Impl::readKeys() {
    if (keysRead) return;
    Database::Impl& d = *owner;
    const std::string quoted = quoteIdentifier(table);
    auto fieldOf = [&](const std::string& name) -> long {
        for (size_t k = 0; k < columns.size(); ++k)
            if (sqlite3_stricmp(columns[k].name.c_str(), name.c_str()) == 0) return static_cast<long>(k);
        return -1;
    };

    defaults.assign(columns.size(), std::string());
    std::vector<size_t> primary;
    std::string primaryType;
    {
        Statement s = d.prepare("PRAGMA main.table_info(" + quoted + ")", table);
        while (sqlite3_step(s.st) == SQLITE_ROW) {
            const long k = fieldOf(columnText(s.st, 1));
            if (k < 0) continue;
            if (sqlite3_column_type(s.st, 4) != SQLITE_NULL) defaults[static_cast<size_t>(k)] = columnText(s.st, 4);
            if (sqlite3_column_int(s.st, 5) > 0) {
                primary.push_back(static_cast<size_t>(k));
                primaryType = columnText(s.st, 2);
            }
        }
    }

    bool hasRowid = true;
    bool primaryIndex = false;
    std::vector<std::pair<std::string, std::string>> indexes;  // name, origin
    {
        Statement s = d.prepare("PRAGMA main.index_list(" + quoted + ")", table);
        while (sqlite3_step(s.st) == SQLITE_ROW) {
            if (sqlite3_column_int(s.st, 2) == 0) continue;
            if (sqlite3_column_int(s.st, 4) != 0) {
                keysComplete = false;  // a condition decides which rows the index holds
                continue;
            }
            indexes.emplace_back(columnText(s.st, 1), columnText(s.st, 3));
        }
    }
    for (const auto& [name, origin] : indexes) {
        UniqueKey key;
        bool plain = true;
        bool rowidColumn = false;
        std::string names;
        Statement s = d.prepare("PRAGMA main.index_xinfo(" + quoteIdentifier(name) + ")", table);
        while (sqlite3_step(s.st) == SQLITE_ROW) {
            const int cid = sqlite3_column_int(s.st, 1);
            if (sqlite3_column_int(s.st, 5) == 0) {
                if (cid == -1) rowidColumn = true;
                continue;
            }
            const long k = cid < 0 ? -1 : fieldOf(columnText(s.st, 2));
            if (k < 0) {
                plain = false;
                continue;
            }
            key.fields.push_back(static_cast<size_t>(k));
            key.collations.push_back(columnText(s.st, 4).empty() ? "BINARY" : columnText(s.st, 4));
            names += (names.empty() ? "" : ", ") + columns[static_cast<size_t>(k)].name;
        }
        if (origin == "pk") {
            primaryIndex = true;
            hasRowid = rowidColumn;
        }
        if (!plain) {
            keysComplete = false;
            continue;
        }
        key.label = (origin == "pk" ? std::string("primary key") : "index " + name) + " (" + names + ")";
        keys.push_back(std::move(key));
    }
    // An INTEGER PRIMARY KEY is the row id itself and has no index of its own.
    if (!primaryIndex && primary.size() == 1 && sqlite3_stricmp(primaryType.c_str(), "INTEGER") == 0)
        keys.push_back({"primary key (" + columns[primary[0]].name + ")", {primary[0]}, {"BINARY"}});

    if (hasRowid) {
        identity = {"rowid"};
    } else {
        for (size_t k : primary) identity.push_back(quoteIdentifier(columns[k].name));
    }
    keysRead = true;
}

std::string Recordset::Impl::rowValue(size_t k, std::vector<const Value*>& binds) const {
    if (k < slots.size() && slots[k].set) {
        binds.push_back(&slots[k].value);
        return "?" + std::to_string(binds.size());
    }
    return defaults[k].empty() ? "NULL" : "(" + defaults[k] + ")";
}

// ---- Recordset

Recordset::Recordset(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;

const std::string& Recordset::table() const { return impl_->table; }

bool Recordset::EOF_() const {
    impl_->ensureStarted();
    return impl_->eof;
}

void Recordset::MoveNext() {
    impl_->ensureStarted();
    if (impl_->eof) throw Failure(dberr::NoCurrentRecord, "No current record in table '" + impl_->table + "'.");
    impl_->step();
}

int Recordset::fieldCount() const { return static_cast<int>(impl_->columns.size()); }

Value Recordset::field(int k) const {
    impl_->ensureStarted();
    if (k < 0 || k >= fieldCount()) throw itemNotFound(k, impl_->table, impl_->columns.size());
    if (impl_->eof) throw Failure(dberr::NoCurrentRecord, "No current record in table '" + impl_->table + "'.");
    if (impl_->odbc) return detail::OdbcBackend::field(*impl_, k);
    return valueOf(impl_->select, k);
}

void Recordset::AddNew() {
    impl_->ensureUsable();
    impl_->clearSlots();
    impl_->slots.resize(impl_->columns.size());
    impl_->adding = true;
}

void Recordset::setField(int k, const Value& v) {
    impl_->ensureUsable();
    if (k < 0 || k >= fieldCount()) throw itemNotFound(k, impl_->table, impl_->columns.size());
    if (!impl_->adding)
        throw Failure(dberr::NoAddNew, "Update or CancelUpdate without AddNew or Edit (table '" + impl_->table + "').");
    Impl::Slot& s = impl_->slots[static_cast<size_t>(k)];
    s.value = v;
    s.set = true;
}

void Recordset::setFieldFrom(int k, const Recordset& from, int fromK) {
    impl_->ensureUsable();
    if (k < 0 || k >= fieldCount()) throw itemNotFound(k, impl_->table, impl_->columns.size());
    if (!impl_->adding)
        throw Failure(dberr::NoAddNew, "Update or CancelUpdate without AddNew or Edit (table '" + impl_->table + "').");
    Impl& src = *from.impl_;
    src.ensureStarted();
    if (fromK < 0 || fromK >= from.fieldCount()) throw itemNotFound(fromK, src.table, src.columns.size());
    if (src.eof) throw Failure(dberr::NoCurrentRecord, "No current record in table '" + src.table + "'.");
    if (src.odbc)
        impl_->slots[static_cast<size_t>(k)].value = detail::OdbcBackend::field(src, fromK);
    else
        copyColumn(src.select, fromK, impl_->slots[static_cast<size_t>(k)].value);
    impl_->slots[static_cast<size_t>(k)].set = true;
}

const std::string& Recordset::fieldName(int k) const {
    if (k < 0 || k >= fieldCount()) throw itemNotFound(k, impl_->table, impl_->columns.size());
    return impl_->columns[static_cast<size_t>(k)].name;
}

void Recordset::rememberRows() {
    Impl& r = *impl_;
    r.ensureUsable();
    if (r.odbc) return detail::OdbcBackend::rememberRows(r);
    r.readKeys();
    static std::atomic<int> counter{0};
    const std::string name = "nelvo_kept_" + std::to_string(++counter);
    std::string select, fields;
    for (size_t k = 0; k < r.identity.size(); ++k) {
        select += (k ? "," : "") + r.identity[k] + " AS k" + std::to_string(k);
        fields += (k ? "," : "") + std::string("k") + std::to_string(k);
    }
    r.owner->exec(("CREATE TEMP TABLE " + quoteIdentifier(name) + " AS SELECT " + select + " FROM main." +
                   quoteIdentifier(r.table) + "; CREATE INDEX temp." + quoteIdentifier(name + "_k") + " ON " +
                   quoteIdentifier(name) + "(" + fields + ")")
                      .c_str(),
                  r.table);
    r.remembered = name;
}

std::vector<Collision> Recordset::collisions(bool& complete) {
    Impl& r = *impl_;
    r.ensureUsable();
    if (r.odbc) return detail::OdbcBackend::collisions(r, complete);
    r.readKeys();
    complete = r.keysComplete;
    std::vector<Collision> found;
    std::string identity;
    for (size_t k = 0; k < r.identity.size(); ++k) identity += (k ? "," : "") + r.identity[k];
    for (const Impl::UniqueKey& key : r.keys) {
        std::vector<const Value*> binds;
        std::string where;
        bool possible = true;
        for (size_t i = 0; i < key.fields.size(); ++i) {
            const std::string value = r.rowValue(key.fields[i], binds);
            // NULL never equals anything under a unique index.
            if (value == "NULL") possible = false;
            where += (i ? " AND " : "") + quoteIdentifier(r.columns[key.fields[i]].name) + " = " + value + " COLLATE " +
                     quoteIdentifier(key.collations[i]);
        }
        if (!possible) continue;
        Statement s = r.owner->prepare("SELECT " + identity + " FROM main." + quoteIdentifier(r.table) + " WHERE " +
                                           where + " LIMIT 1",
                                       r.table);
        for (size_t b = 0; b < binds.size(); ++b) bindValue(s.st, static_cast<int>(b + 1), *binds[b]);
        const int rc = sqlite3_step(s.st);
        if (rc == SQLITE_DONE) continue;
        if (rc != SQLITE_ROW) r.owner->fail(rc, r.table);
        Collision c;
        c.key = key.label;
        for (size_t k = 0; k < r.identity.size(); ++k) c.row.push_back(valueOf(s.st, static_cast<int>(k)));
        if (!r.remembered.empty()) {
            std::string match;
            for (size_t k = 0; k < c.row.size(); ++k)
                match += (k ? " AND k" : "k") + std::to_string(k) + " IS ?" + std::to_string(k + 1);
            Statement m =
                r.owner->prepare("SELECT 1 FROM temp." + quoteIdentifier(r.remembered) + " WHERE " + match, r.table);
            for (size_t k = 0; k < c.row.size(); ++k) bindValue(m.st, static_cast<int>(k + 1), c.row[k]);
            const int mrc = sqlite3_step(m.st);
            if (mrc != SQLITE_ROW && mrc != SQLITE_DONE) r.owner->fail(mrc, r.table);
            c.remembered = mrc == SQLITE_ROW;
        }
        found.push_back(std::move(c));
    }
    return found;
}

bool Recordset::holds(const std::vector<Value>& row) {
    Impl& r = *impl_;
    r.ensureUsable();
    if (r.odbc) return detail::OdbcBackend::holds(r, row);
    r.readKeys();
    if (row.size() != r.identity.size()) return false;
    std::vector<const Value*> binds;
    std::string where;
    for (size_t k = 0; k < row.size(); ++k) {
        binds.push_back(&row[k]);
        where += (k ? " AND " : "") + r.identity[k] + " IS ?" + std::to_string(binds.size());
    }
    for (size_t k = 0; k < r.slots.size(); ++k) {
        if (!r.slots[k].set) continue;
        binds.push_back(&r.slots[k].value);
        where += " AND " + quoteIdentifier(r.columns[k].name) + " IS ?" + std::to_string(binds.size());
    }
    Statement s = r.owner->prepare("SELECT 1 FROM main." + quoteIdentifier(r.table) + " WHERE " + where, r.table);
    for (size_t b = 0; b < binds.size(); ++b) bindValue(s.st, static_cast<int>(b + 1), *binds[b]);
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) r.owner->fail(rc, r.table);
    return rc == SQLITE_ROW;
}

void Recordset::Update() {
    Impl& r = *impl_;
    r.ensureUsable();
    if (!r.adding)
        throw Failure(dberr::NoAddNew, "Update or CancelUpdate without AddNew or Edit (table '" + r.table + "').");
    if (r.odbc) return detail::OdbcBackend::update(r);
    r.owner->ensureTransactionIntact();
    std::string key(r.slots.size(), '0');
    for (size_t k = 0; k < r.slots.size(); ++k)
        if (r.slots[k].set) key[k] = '1';
    sqlite3_stmt* st = r.insertFor(key);
    int index = 0;
    for (const Impl::Slot& s : r.slots) {
        if (!s.set) continue;
        ++index;
        bindValue(st, index, s.value);
    }
    r.owner->unfit.set = false;
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    // On failure the row stays begun, as in Jet, so that it may be corrected and stored.
    if (rc != SQLITE_DONE) r.owner->fail(rc, r.table);
    r.adding = false;
    r.clearSlots();
}

// ---- Database::OpenRecordset

Recordset Database::OpenRecordset(std::string_view table) {
    impl_->ensureOpen();
    auto r = std::make_unique<Recordset::Impl>();
    r->table = std::string(table);
    if (impl_->odbc) {
        detail::OdbcBackend::openRecordset(*impl_, *r);
        r->owner = impl_.get();
        impl_->recordsets.insert(r.get());
        return Recordset(std::move(r));
    }
    r->select = impl_->prepare("select * from " + quoteIdentifier(table), table).release();
    const int n = sqlite3_column_count(r->select);
    for (int k = 0; k < n; ++k) {
        const char* column = sqlite3_column_name(r->select, k);
        const char* declared = sqlite3_column_decltype(r->select, k);
        r->columns.push_back({column ? column : "", declared ? declared : "", detail::fitOfDeclaredType(declared)});
    }
    r->owner = impl_.get();
    impl_->recordsets.insert(r.get());
    return Recordset(std::move(r));
}

}  // namespace nelvo::db
