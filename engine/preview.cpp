/*
 * Finds out what an update would do by carrying it out on private copies, and tells it both as
 * JSON findings and as Hebrew lines. previewUpdate makes a temporary folder, judges the signature
 * and walks the update folder. A known database goes through Preview::upgrade, which copies the
 * installed file and the structure, compares them through SQL and then runs the real engine on the
 * copy. Findings, the failure flag and the disk space needed gather in one Preview. The invoices
 * template comes before its companies, because its upgraded copy can be their structure.
 */
#include "engine/preview.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "engine/known_databases.h"
#include "engine/names.h"
#include "engine/structure_objects.h"
#include "engine/update_verification.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

namespace fs = std::filesystem;

std::string json(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        // A plain char may be signed; a Hebrew byte would then be negative and be taken for a
        // control character.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// One finding: "key":value pairs, values already JSON.
class Finding {
public:
    // Leaves the object open, so that s, n and raw can add pairs in a chain until done closes it.
    explicit Finding(const std::string& kind) { text_ = "{\"finding\":" + json(kind); }
    Finding& s(const std::string& key, const std::string& value) { return raw(key, json(value)); }
    Finding& n(const std::string& key, std::int64_t value) { return raw(key, std::to_string(value)); }
    // The key is escaped but the value is not, so the caller must pass finished JSON such as true,
    // null, an object or an array.
    Finding& raw(const std::string& key, const std::string& value) {
        text_ += "," + json(key) + ":" + value;
        return *this;
    }
    std::string done() const { return text_ + "}"; }

private:
    std::string text_;
};

// An empty time is answered here, because utcText needs one that is set.
std::string isoDate(const FileTime& t) { return t.empty() ? "" : names::utcText(t, "%Y-%m-%dT%H:%M:%SZ"); }

// The date as a person reads it in the report: day/month/year and the time, UTC.
std::string dateText(const FileTime& t) { return t.empty() ? "?" : names::utcText(t, "%d/%m/%Y %H:%M"); }

std::string bytesText(std::uint64_t bytes) { return names::sizeText(bytes, "בתים"); }

// An SQL identifier in double quotes with inner quotes doubled: a"b becomes "a""b". Table and
// column names come from the databases and may hold spaces or quotes.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A read-only look at a SQLite file through SQL, for what the database layer does not tell.
class Look {
public:
    explicit Look(const fs::path& file) {
        // SQLite can hand back a handle even when opening fails, so it is closed here; the null
        // pointer then makes ok() false.
        if (sqlite3_open_v2(platform::utf8Of(file).c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) close();
    }
    ~Look() { close(); }
    bool ok() const { return db_ != nullptr; }
    // The second file is reached under the schema name "d", while the file of the constructor is
    // "main". The queries of compare rely on both names.
    bool attach(const fs::path& file) {
        return exec("ATTACH DATABASE " + quotedText(platform::utf8Of(file)) + " AS d");
    }
    // Returns the result as text, with "NULL" for a null value. SQL that cannot be prepared gives
    // no rows, so the caller cannot tell it from an empty result.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                // SQLite's text pointer lasts only until the next step, so the value is copied
                // into the row at once.
                const unsigned char* t = sqlite3_column_text(st, k);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
    std::vector<std::string> tables(const std::string& schema) {
        std::vector<std::string> names;
        // The underscore is a wildcard in LIKE; escaped, it leaves out SQLite's own sqlite_ tables
        // without dropping a user table such as "sqlitedata".
        for (const auto& r : rows("SELECT name FROM " + schema +
                                  ".sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))
            // System tables are the database engine's own, never carried or compared.
            if (names::upper(r[0]).rfind("MSYS", 0) != 0) names.push_back(r[0]);
        return names;
    }
    // Column names, and the key's columns in key order.
    std::vector<std::string> columns(const std::string& schema, const std::string& table,
                                     std::vector<std::string>* key = nullptr) {
        std::vector<std::string> names;
        std::vector<std::pair<int, std::string>> keyed;
        for (const auto& r : rows("PRAGMA " + schema + ".table_info(" + quoted(table) + ")")) {
            names.push_back(r[1]);
            // Field 5 of table_info is 0 outside the primary key and otherwise the position in it,
            // from 1. Sorting by it puts a key (B, A) in that order even if the table lists A
            // first.
            if (r[5] != "0") keyed.emplace_back(std::stoi(r[5]), r[1]);
        }
        std::sort(keyed.begin(), keyed.end());
        // The names are appended, so the caller passes an empty vector.
        if (key)
            for (const auto& k : keyed) key->push_back(k.second);
        return names;
    }
    std::int64_t count(const std::string& schema, const std::string& table) {
        // A count that cannot be read gives 0, the same as an empty table.
        const auto r = rows("SELECT count(*) FROM " + schema + "." + quoted(table));
        return r.empty() ? 0 : std::stoll(r[0][0]);
    }

private:
    // An SQL text literal, with inner apostrophes doubled, for the file path in ATTACH.
    static std::string quotedText(const std::string& t) {
        std::string out = "'";
        for (char c : t) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    bool exec(const std::string& sql) {
        return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    void close() {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }
    sqlite3* db_ = nullptr;
};

// Notes only; the preview answers no question and shows nothing.
class QuietDialogs : public UserDialogs {
public:
    // Holds a reference, so `notes` must outlive this object.
    explicit QuietDialogs(UserDialogs& notes) : notes_(notes) {}
    int SystemMessage(const std::string&, int) override { return mb::IdOk; }
    int ShowMessageBox(const std::string&, int, const std::string&) override { return mb::IdOk; }
    // Must not return and must not end the process that shows the preview, so it throws.
    [[noreturn]] void EndProgram() override { throw Failure(err::InvalidArgument, "the update would end the program"); }
    std::string DateText(FileTime) override { return {}; }
    void Progress(const ProgressStep&) override {}
    void Note(const std::string& line) override { notes_.Note("preview: " + line); }

private:
    UserDialogs& notes_;
};

// The state of one preview run. Its methods add to `result` and `room`, and `copies` numbers the
// folders under `temp`.
struct Preview {
    UserDialogs& ui;
    const EngineSettings& settings;
    const PreviewInput& in;
    fs::path temp;
    PreviewResult result;
    std::uint64_t room = 0;
    int copies = 0;

    // Stores a finding and its Hebrew line together, so both lists stay the same length and in the
    // same order. An empty `about` means the update as a whole.
    void add(const Finding& f, const std::string& about, const std::string& text) {
        result.findings.push_back(f.done());
        result.lines.push_back({about, text});
    }
    // Records an expected failure and marks the whole result as failing; the caller decides
    // whether to go on.
    void fail(const std::string& database, const std::string& reason) {
        add(Finding("failure").s("database", database).s("reason", reason), database, "העדכון ייכשל כאן: " + reason);
        result.wouldFail = true;
    }

    // A private copy of the Windows file `path` (with its write-ahead log); its Windows text.
    std::string copyOf(const std::string& path, const std::string& name) {
        // A numbered folder for each copy keeps apart two companies whose files have the same
        // name.
        const fs::path folder = temp / std::to_string(++copies);
        fs::create_directory(folder);
        const fs::path from = platform::toNative(path);
        fs::copy_file(from, folder / name);
        std::error_code ec;
        // In SQLite's write-ahead mode, committed changes may still be in the "-wal" file. The
        // copy takes the new database name plus "-wal", since SQLite looks for the log under that
        // name.
        if (fs::exists(fs::path(from.string() + "-wal"), ec))
            fs::copy_file(fs::path(from.string() + "-wal"), folder / (name + "-wal"), ec);
        return platform::windowsTextOf(platform::utf8Of(folder / name));
    }

    // The changes of structure and the rows of `target` on `structure` (both private copies).
    void compare(const std::string& label, const std::string& structure, const std::string& target) {
        // The installed copy is "main" and the new structure is "d". If either cannot be read this
        // way, no changes are listed, and the engine run that follows still tries the same copies.
        Look look(platform::toNative(target));
        if (!look.ok() || !look.attach(platform::toNative(structure))) return;
        const std::vector<std::string> installed = look.tables("main");
        const std::vector<std::string> delivered = look.tables("d");
        std::vector<TablePair> pairs;
        try {
            // Tables that cannot be paired are reported as a failure of this database, and the
            // comparison ends, since everything below depends on the pairs.
            pairs = pairTablesByName(installed, delivered);
        } catch (const Failure& f) {
            fail(label, f.description());
            return;
        }
        // A delivered table in no pair is new; below, an installed table in no pair is dropped.
        for (const std::string& t : delivered)
            if (std::none_of(pairs.begin(), pairs.end(), [&](const TablePair& p) { return p.totb == t; }))
                add(Finding("table-added").s("database", label).s("table", t), label, "טבלה חדשה: " + t);
        for (const std::string& t : installed)
            if (std::none_of(pairs.begin(), pairs.end(), [&](const TablePair& p) { return p.fromtb == t; })) {
                // The rows are counted so that the report shows how much data leaves with the
                // table.
                const std::int64_t rows = look.count("main", t);
                add(Finding("table-dropped")
                        .s("database", label)
                        .s("table", t)
                        .n("rows", rows)
                        .s("kept", "in the backup"),
                    label, "הטבלה " + t + " תוסר, " + std::to_string(rows) + " שורות; היא נשמרת בגיבוי (הקובץ הישן)");
            }
        for (const TablePair& p : pairs) {
            std::vector<std::string> key;
            const std::vector<std::string> from = look.columns("main", p.fromtb);
            const std::vector<std::string> to = look.columns("d", p.totb, &key);
            // Marks the delivered columns that an installed column fills; those still unmarked at
            // the end are reported as added.
            std::vector<bool> used(to.size(), false);
            try {
                // place[k] is the position in `to` of the installed column k. With from {Id,
                // Name}, to {Id, Title} and place {0, 1}, Name is reported as renamed to Title and
                // no column as added.
                const std::vector<int> place = db::pairFields(from, to, p.fromtb);
                for (size_t k = 0; k < place.size() && k < from.size(); ++k) {
                    // A position outside `to` means no partner, and it must not index `used` or
                    // `to`.
                    if (place[k] < 0 || place[k] >= static_cast<int>(to.size())) continue;
                    used[place[k]] = true;
                    // Names that differ in case alone are not a rename.
                    if (names::upper(from[k]) != names::upper(to[place[k]]))
                        add(Finding("column-renamed")
                                .s("database", label)
                                .s("table", p.totb)
                                .s("column", from[k])
                                .s("to", to[place[k]]),
                            label, "בטבלה " + p.totb + " העמודה " + from[k] + " תיקרא " + to[place[k]]);
                }
            } catch (const Failure&) {
                // If the columns cannot be paired, they are compared by upper-case name: an
                // installed name not delivered is dropped, and a delivered name not installed is
                // added below.
                for (const std::string& c : from)
                    if (std::none_of(to.begin(), to.end(),
                                     [&](const std::string& x) { return names::upper(x) == names::upper(c); }))
                        add(Finding("column-dropped").s("database", label).s("table", p.fromtb).s("column", c), label,
                            "מהטבלה " + p.fromtb + " תוסר העמודה " + c);
                for (size_t k = 0; k < to.size(); ++k)
                    for (const std::string& c : from)
                        if (names::upper(c) == names::upper(to[k])) used[k] = true;
            }
            for (size_t k = 0; k < to.size(); ++k)
                if (!used[k])
                    add(Finding("column-added").s("database", label).s("table", p.totb).s("column", to[k]), label,
                        "בטבלה " + p.totb + " תתווסף העמודה " + to[k]);
            // Every row of the paired installed table is counted, including those reported below
            // as replaced.
            const std::int64_t carry = look.count("main", p.fromtb);
            add(Finding("rows").s("database", label).s("table", p.totb).n("carry", carry), label,
                "בטבלה " + p.totb + " יועברו " + std::to_string(carry) + " שורות");
            // Installed rows whose key a delivered row holds: the delivered row stays.
            bool keyed = !key.empty() && look.count("d", p.totb) > 0;
            // The query below uses the same key names on both sides, so it is run only if the
            // installed table has every key column by name.
            for (const std::string& k : key)
                keyed = keyed && std::any_of(from.begin(), from.end(),
                                             [&](const std::string& c) { return names::upper(c) == names::upper(k); });
            if (!keyed) continue;
            std::string cols;
            for (const std::string& k : key) cols += (cols.empty() ? "" : ",") + quoted(k);
            // For a key of A and B this asks which installed ("A","B") occur in SELECT "A","B" of
            // the delivered table, comparing the key as a whole and not column by column.
            const auto hits = look.rows("SELECT " + cols + " FROM main." + quoted(p.fromtb) + " WHERE (" + cols +
                                        ") IN (SELECT " + cols + " FROM d." + quoted(p.totb) + ")");
            if (hits.empty()) continue;
            std::string keys = "[";
            std::string shown;
            for (size_t r = 0; r < hits.size() && r < 100; ++r) {
                std::string k;
                for (const std::string& v : hits[r]) k += (k.empty() ? "" : "|") + v;
                keys += (r ? "," : "") + json(k);
                if (r < 20) shown += (r ? ", " : "") + k;
            }
            if (hits.size() > 20) shown += ", ...";
            add(Finding("replaced-rows")
                    .s("database", label)
                    .s("table", p.totb)
                    .n("rows", static_cast<std::int64_t>(hits.size()))
                    .raw("keys", keys + "]"),
                label,
                "בטבלה " + p.totb + " " + std::to_string(hits.size()) +
                    " שורות מותקנות יוחלפו בשורות שבעדכון, לפי המפתח " + cols + ": " + shown);
        }
    }

    // Everything up to the swap on private copies; returns the upgraded copy, or empty on failure.
    std::string upgrade(const std::string& label, const std::string& structurePath, const std::string& targetPath,
                        const std::string& fileName, bool password) {
        // Declared outside the try, because the comparison and the engine run need both paths
        // after the copying.
        std::string structure, target;
        try {
            // A missing file is named here by its installed path, before the copying could fail
            // with a message of its own.
            if (!platform::fileExists(targetPath))
                throw Failure(db::dberr::CouldNotFindFile, "Could not find file '" + targetPath + "'.");
            target = copyOf(targetPath, fileName);
            structure = copyOf(structurePath, "structure.mdb");
            // The previous file stays under its "old" name and a second name for restore: no room.
            if (const auto a = platform::fileAttributes(targetPath)) room += a->size;
        } catch (const std::exception& e) {
            // Covers failed copying too; the preview of the other databases goes on.
            fail(label, e.what());
            return {};
        }
        // Must come before the engine, which upgrades the target copy in place; afterwards the old
        // tables could no longer be compared.
        compare(label, structure, target);
        QuietDialogs quiet(ui);
        // The settings are changed on a copy, so the caller's settings stay as they were.
        EngineSettings s = settings;
        s.keepUpdates = 0;
        Engine engine(quiet, s);
        try {
            // The databases of the companies have file names of their own; `password` makes the
            // engine treat them as INVOICES.MDB.
            engine.UpgradeBase(structure, target, password ? "INVOICES.MDB" : fileName);
        } catch (const Failure& f) {
            fail(label, f.description());
            return {};
        } catch (const std::exception& e) {
            fail(label, e.what());
            return {};
        }
        return target;
    }
};

}  // namespace

// One JSON object that closes the list of findings; the count does not include this line.
std::string PreviewResult::summaryLine() const {
    return std::string("{\"summary\":") + json(wouldFail ? "העדכון ייכשל; לא שונה דבר" : "העדכון יעבור; לא שונה דבר") +
           ",\"wouldFail\":" + (wouldFail ? "true" : "false") + ",\"findings\":" + std::to_string(findings.size()) +
           "}";
}

// Puts consecutive lines about the same file under one heading. It relies on the order in which
// they were added: a file that comes up again later gets a second heading.
std::string previewReportText(const PreviewResult& result) {
    std::string text =
        result.wouldFail ? "העדכון ייכשל אם יופעל כעת. דבר לא שונה.\n" : "העדכון יעבור. דבר לא שונה עד שתאשר אותו.\n";
    // A start value that is neither empty nor a path, so the first line gets its heading even when
    // it is about the whole update.
    std::string about = "\x01";
    for (const PreviewResult::Line& line : result.lines) {
        if (line.about != about) {
            about = line.about;
            text += "\n" + (about.empty() ? std::string("העדכון כולו:") : "הקובץ " + about + ":") + "\n";
        }
        text += "  • " + line.text + "\n";
    }
    return text;
}

PreviewResult previewUpdate(UserDialogs& ui, const EngineSettings& settings, const PreviewInput& input) {
    PreviewInput in = input;
    // Paths are built below by adding "\" and a name, so separators at the end are removed. A
    // length of 3 is kept, which leaves "C:\" whole.
    while (in.installFolder.size() > 3 && (in.installFolder.back() == '\\' || in.installFolder.back() == '/'))
        in.installFolder.pop_back();
    Preview p{ui, settings, in, {}, {}, 0, 0};
    std::error_code ec;
    std::mt19937_64 random(std::random_device{}());
    // The random number keeps apart previews that run at the same time.
    p.temp = fs::temp_directory_path(ec) / ("nelvo-preview-" + std::to_string(random()));
    try {
        fs::create_directory(p.temp);
        // Whole databases are copied into this folder, so on POSIX systems it is opened to its
        // owner alone.
        fs::permissions(p.temp, fs::perms::owner_all, fs::perm_options::replace);

        // The signature, read where it lies; nothing is copied into the installation.
        const auto keys = parsePublicKeys(settings.updatePublicKey);
        // No value means that the key setting cannot be read, which counts as a refusal. An empty
        // list means that no key is set; this is reported as not checked and does not make the
        // update fail.
        if (!keys) {
            p.add(Finding("signature")
                      .s("verdict", "refused")
                      .s("detail", "UpdatePublicKey holds something that is no key"),
                  "", "חתימה: נדחתה; UpdatePublicKey בהגדרות אינו מפתח");
            p.result.wouldFail = true;
        } else if (keys->empty()) {
            p.add(Finding("signature").s("verdict", "not checked").s("detail", "no UpdatePublicKey is set"), "",
                  "חתימה: לא נבדקה (לא הוגדר UpdatePublicKey)");
        } else if (in.signatureVerified) {
            p.add(Finding("signature").s("verdict", "valid").s("detail", "checked before the question"), "",
                  "חתימה: תקינה (נבדקה לפני השאלה)");
        } else {
            const SignedUpdateCheck check = checkSignedUpdate(in.updateFolder, in.installFolder, *keys);
            if (check.accepted()) {
                const std::string release = check.manifest ? check.manifest->release : "";
                p.add(Finding("signature").s("verdict", "valid").s("release", release), "",
                      "חתימה: תקינה" + (release.empty() ? std::string() : ", גרסה " + release));
            } else {
                p.add(Finding("signature").s("verdict", "refused").s("detail", check.message()), "",
                      "חתימה: נדחתה; " + check.message());
                // The walk goes on after a refused signature, so the report still tells what the
                // files would change.
                p.result.wouldFail = true;
            }
        }

        const platform::Folder folder = platform::FileSystemObject().GetFolder(in.updateFolder);
        std::string upgradedTemplate;
        for (const platform::File& file : folder.Files()) {
            const std::string u = names::upper(file.Name());
            const std::string source = in.updateFolder + "\\" + file.Name();
            const std::string destination = in.installFolder + "\\" + file.Name();
            if (u == names::upper(kProgramFile)) {
                const auto installed = platform::fileAttributes(in.installFolder + "\\" + kProgramFile);
                const auto delivered = platform::fileAttributes(source);
                // One side of the program finding as a JSON object, or null if there is no such
                // file.
                auto side = [](const std::optional<platform::FileAttributes>& a) {
                    return a ? "{\"date\":" + json(isoDate(a->modified)) + ",\"size\":" + std::to_string(a->size) + "}"
                             : std::string("null");
                };
                // A delivered program counts as newer if none is installed or the installed date
                // is earlier; equal dates are not newer.
                const bool newer = delivered && (!installed || installed->modified < delivered->modified);
                auto said = [&](const std::optional<platform::FileAttributes>& a) {
                    return a ? "מתאריך " + dateText(a->modified) + ", " + std::to_string(a->size) + " בתים"
                             : std::string("אין");
                };
                p.add(Finding("program")
                          .raw("installed", side(installed))
                          .raw("delivered", side(delivered))
                          .raw("newer", newer ? "true" : "false"),
                      in.installFolder + "\\" + kProgramFile,
                      "מותקנת: " + said(installed) + "; בעדכון: " + said(delivered) + "; " +
                          (newer ? "הגרסה שבעדכון חדשה יותר" : "הגרסה שבעדכון אינה חדשה יותר"));
                if (delivered) p.room += delivered->size;
                continue;
            }
            if (const KnownDatabase* known = knownDatabase(u)) {
                const std::string settingsPath =
                    ReadIniValue(in.settingsFile, "Common", known->key, "No", settings.codePage);
                // Reported as a failure of this one database, and the walk goes on, where the
                // engine's own check would throw.
                if (settingsPath == "No") {
                    p.fail(file.Name(), "The settings file " + in.settingsFile + " names no database for \"" +
                                            known->key + "\" in section [Common].");
                    continue;
                }
                const bool staged = in.binding == Binding::StagedStructure;
                // NelvoDisk reads a structure path of defs.ini as the update's file of that name.
                auto structureFor = [&](const std::string& path) {
                    // A path D:\Data\new.mdb becomes new.mdb in the update folder if that file is
                    // there; otherwise the path is used as it stands.
                    const std::string named = in.updateFolder + "\\" + names::lastComponent(path);
                    return platform::fileExists(named) ? named : path;
                };
                // The same choice as in Engine::checkBeforeChanges, so the preview looks at the
                // database that the update would change.
                const std::string target = platform::linkTarget(staged ? settingsPath : destination);
                const std::string upgraded = p.upgrade(target, staged ? source : structureFor(settingsPath), target,
                                                       known->fileName, u == "INVOICES.MDB");
                // Only the invoices database is the template of others, so only it leads on to the
                // companies.
                if (u != "INVOICES.MDB") continue;
                // NelvoNet rebuilds the companies on the upgraded template, NelvoDisk on the delivered one.
                upgradedTemplate =
                    staged ? upgraded
                           : structureFor(ReadIniValue(in.settingsFile, "common", "template", "no", settings.codePage));
                // With a staged structure this is empty when the template's upgrade failed; the
                // companies then have nothing to be rebuilt on.
                if (upgradedTemplate.empty()) continue;
                // Each company is rebuilt from the upgraded template, as the update does.
                for (const ListedCompany& company : companiesToUpgrade(in.settingsFile, settings.codePage))
                    p.upgrade(company.path, upgradedTemplate, company.path, names::lastComponent(company.path), true);
                continue;
            }
            // Files that are not copied as plain files, or whose names are not a plain path
            // component, give no finding and add no space.
            if (leftAlone(source) || !platform::isPlainComponent(file.Name())) continue;
            const bool replaces = platform::fileExists(destination);
            p.add(Finding("file")
                      .s("name", file.Name())
                      .s("action", replaces ? "replaces" : "new")
                      .s("path", destination),
                  destination, replaces ? "קובץ שבעדכון יחליף את הקובץ המותקן" : "קובץ חדש");
            // The full size is added even for a file that replaces another, so the space of the
            // old file is not subtracted.
            if (const auto a = platform::fileAttributes(source)) p.room += a->size;
        }
        const fs::space_info space = fs::space(platform::toNative(in.installFolder), ec);
        Finding room("room");
        room.s("folder", in.installFolder).n("needed", static_cast<std::int64_t>(p.room));
        // If the free space cannot be read, the finding leaves "free" out and the space has no
        // effect on the verdict.
        if (!ec) room.n("free", static_cast<std::int64_t>(space.available));
        p.add(room, "",
              "מקום בדיסק: נדרשים " + bytesText(p.room) +
                  (ec ? std::string() : ", פנויים " + bytesText(space.available)) + " (" + in.installFolder + ")");
        if (!ec && space.available < p.room) p.result.wouldFail = true;
    } catch (const std::exception& e) {
        // An exception from the walk becomes a failure of the whole update; the findings gathered
        // before it stay in the result.
        p.fail("", e.what());
    }
    // Runs after a finished walk and after a caught exception. With `ec`, a file that cannot be
    // deleted does not cost the caller the result.
    fs::remove_all(p.temp, ec);
    return p.result;
}

// Returns the work instead of doing it. The function owns its copies of the settings and the
// input, so it can run later, when the caller's objects are gone.
std::function<std::string()> whatWillChangeReport(EngineSettings settings, PreviewInput input) {
    return [settings = std::move(settings), input = std::move(input)] {
        // The report is made without a window, so questions are answered with OK and progress is
        // dropped.
        struct Silent : UserDialogs {
            int SystemMessage(const std::string&, int) override { return mb::IdOk; }
            int ShowMessageBox(const std::string&, int, const std::string&) override { return mb::IdOk; }
            [[noreturn]] void EndProgram() override { throw Failure(err::InvalidArgument, "the preview ended"); }
            std::string DateText(FileTime) override { return {}; }
            void Progress(const ProgressStep&) override {}
        } silent;
        return previewReportText(previewUpdate(silent, settings, input));
    };
}

// Runs the report and turns an exception into a text, so the caller can show the returned string
// in both cases.
std::string reportOrFailure(const std::function<std::string()>& makeReport) {
    try {
        return makeReport();
    } catch (const std::exception& e) {
        return std::string("לא ניתן היה לבדוק מה העדכון ישנה: ") + e.what();
    }
}

}  // namespace nelvo
