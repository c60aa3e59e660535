#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <set>

#include "demo/demo_data.h"
#include "demo/sqlite_file.h"

namespace nelvo::demo {

namespace fs = std::filesystem;

namespace {

struct TableRows {
    std::string name;
    std::int64_t rows = 0;
    int columns = 0;
};

std::vector<TableRows> tablesOf(const fs::path& file) {
    SqliteFile db(file, true);
    std::vector<TableRows> tables;
    for (const std::string& t : db.tables()) tables.push_back({t, db.rowCount(t), db.columnCount(t)});
    return tables;
}

const TableRows* find(const std::vector<TableRows>& tables, const std::string& name) {
    for (const TableRows& t : tables) {
        std::string a = t.name, b = name;
        std::transform(a.begin(), a.end(), a.begin(), ::toupper);
        std::transform(b.begin(), b.end(), b.begin(), ::toupper);
        if (a == b) return &t;
    }
    return nullptr;
}

std::string dateText(const fs::path& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return "?";
    std::tm tm{};
    ::localtime_r(&st.st_mtime, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M", &tm);
    return text;
}

std::string versionOf(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VORTELAN_VERSION=", 0) == 0) return line.substr(17);
    return "unknown";
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
}

// The path of the upgrade's unfinished copy: "new" where the backup has "old".
std::string newPathOf(const std::string& oldPath) {
    const size_t cut = oldPath.find_last_of('\\') + 1;
    return oldPath.substr(0, cut) + "new" + oldPath.substr(cut + 3);
}

std::string cell(std::int64_t n) { return std::to_string(n); }

void writeDatabase(std::ostream& out, const DemoLayout& l, const DemoDatabase& d, int& backups) {
    const fs::path current = l.native(d.path);
    const fs::path old = l.native(d.oldPath);
    std::error_code ec;
    const bool hasOld = fs::is_regular_file(old, ec);
    out << d.label << "  " << d.path << "\n";
    if (!fs::is_regular_file(current, ec)) {
        out << "  (missing)\n\n";
        return;
    }
    const std::vector<TableRows> after = tablesOf(current);
    const std::vector<TableRows> before = hasOld ? tablesOf(old) : after;
    // What the delivered structure brought itself; only meaningful once it was used.
    const fs::path structure = l.native(d.structure);
    const std::vector<TableRows> delivered =
        hasOld && fs::is_regular_file(structure, ec) ? tablesOf(structure) : std::vector<TableRows>{};

    auto row = [&](const std::string& name, const std::string& b, const std::string& n, const std::string& a,
                   const std::string& note) {
        out << "  " << std::left << std::setw(16) << name << std::right << std::setw(8) << b << std::setw(11) << n
            << std::setw(8) << a << note << "\n";
    };
    row("table", "before", "delivered", "after", "");
    for (const TableRows& t : after) {
        const TableRows* b = find(before, t.name);
        const TableRows* n = find(delivered, t.name);
        std::string note = b ? "" : "   new table";
        if (b && t.columns > b->columns) {
            const int more = t.columns - b->columns;
            note = "   " + std::to_string(more) + (more == 1 ? " new column" : " new columns");
        }
        if (b && n) {
            const std::int64_t gaveWay = b->rows - (t.rows - n->rows);
            if (gaveWay > 0)
                note += "   " + cell(gaveWay) + " installed row" + (gaveWay == 1 ? "" : "s") +
                        " gave way to delivered rows of the same key";
        }
        row(t.name, b ? cell(b->rows) : "-", n ? cell(n->rows) : "-", cell(t.rows), note);
    }
    for (const TableRows& t : before)
        if (!find(after, t.name)) row(t.name, cell(t.rows), "-", "-", "   dropped; its rows remain in the backup");

    if (d.skipped)
        out << "  a deleted company: left alone\n";
    else if (!hasOld)
        out << "  not upgraded\n";
    if (hasOld) {
        ++backups;
        out << "  backup: " << d.oldPath << "\n";
    }
    if (fs::exists(l.native(newPathOf(d.oldPath)), ec)) out << "  left over: " << newPathOf(d.oldPath) << "\n";
    out << "\n";
}

}  // namespace

void writeSummary(std::ostream& out, const DemoLayout& l) {
    std::error_code ec;
    const fs::path program = l.native(l.program);
    if (fs::is_regular_file(program, ec))
        out << "inv.exe  " << l.program << "\n  VORTELAN " << versionOf(program) << ", last modified "
            << dateText(program) << (versionOf(program) == kNewProgramVersion ? " (the update's)" : " (as installed)")
            << "\n";
    else
        out << "inv.exe  " << l.program << "\n  (not installed)\n";

    // Plain files of the package that now lie in the installation folder.
    std::set<std::string> copied;
    const fs::path packageFolder = l.native(l.packageFolder);
    const fs::path install = l.native(l.installFolder);
    if (fs::is_directory(packageFolder, ec))
        for (const fs::directory_entry& e : fs::directory_iterator(packageFolder, ec)) {
            const std::string name = e.path().filename().string();
            const std::string u = upper(name);
            if (u.size() >= 3 && (u.ends_with("MDB") || u.ends_with("EXE") || u.ends_with("ZIP"))) continue;
            if (fs::is_regular_file(install / name, ec)) copied.insert(name);
        }
    out << "  files from the package in the installation folder:";
    if (copied.empty()) out << " none";
    for (const std::string& name : copied) out << " " << name;
    out << "\n\n";

    out << "Rows per table: before = the previous file (kept as the backup), delivered = the rows\n"
           "the new structure brings, after = the upgraded database.\n\n";
    int backups = 0;
    for (const DemoDatabase& d : l.databases) writeDatabase(out, l, d, backups);
    out << "backups made: " << backups << "\n";
    const fs::path log = l.native(l.logFile);
    if (fs::is_regular_file(log, ec)) out << "update log: " << l.logFile << "\n  " << log.string() << "\n";
}

}  // namespace nelvo::demo
