// Recordset: a forward pass over the rows of one table, and row appends to it.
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
            if (auto* s = std::get_if<std::string>(&out)) s->assign(text, size);
            else out = std::string(text, size);
            return;
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(st, k));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(st, k));
            if (auto* b = std::get_if<Blob>(&out)) b->bytes.assign(bytes, bytes + size);
            else out = Blob{std::vector<unsigned char>(bytes, bytes + size)};
            return;
        }
        default:
            out = std::monostate{};
    }
}

void bindValue(sqlite3_stmt* st, int index, const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(st, index, *i);
    else if (const auto* d = std::get_if<double>(&v)) sqlite3_bind_double(st, index, *d);
    else if (const auto* s = std::get_if<std::string>(&v))
        sqlite3_bind_text64(st, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    else if (const auto* b = std::get_if<Blob>(&v))
        sqlite3_bind_blob64(st, index, b->bytes.empty() ? "" : static_cast<const void*>(b->bytes.data()),
                            b->bytes.size(), SQLITE_STATIC);
    else sqlite3_bind_null(st, index);
}

Failure itemNotFound(int k, const std::string& table, size_t count) {
    return Failure(dberr::ItemNotFound, "Item not found in this collection: field " + std::to_string(k) +
                                            " of table '" + table + "' (it has " + std::to_string(count) +
                                            " fields).");
}

}  // namespace

// ---- Recordset::Impl

Recordset::Impl::~Impl() {
    if (owner) owner->recordsets.erase(this);
    release();
}

void Recordset::Impl::release() noexcept {
    clearSlots();
    sqlite3_finalize(select);
    select = nullptr;
    for (auto& [key, st] : inserts) sqlite3_finalize(st);
    inserts.clear();
}

void Recordset::Impl::clearSlots() noexcept {
    for (Slot& s : slots) s.set = false;
}

void Recordset::Impl::ensureUsable() const {
    if (!owner || !owner->db)
        throw Failure(dberr::ObjectInvalid,
                      "Object invalid or no longer set: the database of table '" + table + "' is closed.");
}

void Recordset::Impl::step() {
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
            values += sep + detail::fitExpression("?" + std::to_string(++index), columns[k].fit, table, columns[k].name);
        }
        sql += "(" + names + ") VALUES(" + values + ")";
    }
    sqlite3_stmt* st = owner->prepare(sql, table);
    inserts.emplace(key, st);
    return st;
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
    copyColumn(src.select, fromK, impl_->slots[static_cast<size_t>(k)].value);
    impl_->slots[static_cast<size_t>(k)].set = true;
}

void Recordset::Update() {
    Impl& r = *impl_;
    r.ensureUsable();
    if (!r.adding)
        throw Failure(dberr::NoAddNew, "Update or CancelUpdate without AddNew or Edit (table '" + r.table + "').");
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
    r->select = impl_->prepare("select * from " + quoteIdentifier(table), table);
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
