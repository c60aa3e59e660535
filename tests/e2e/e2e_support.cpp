#include "e2e_support.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <stdexcept>

#include "child_process.h"
#include "json_line.h"
#include "temp_prefix.h"

namespace nelvo::e2e {

namespace fs = std::filesystem;

namespace {

// Reads the transcript: every line must be one JSON object with the five members.
void parseTranscript(RunResult& run) {
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        const std::string line = run.out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const auto o = test::parseFlatJsonObject(line);
        const auto text = [&](const char* name) { return o ? std::get_if<std::string>(&o->at(name)) : nullptr; };
        const auto number = [&](const char* name) { return o ? std::get_if<long long>(&o->at(name)) : nullptr; };
        if (!o || o->size() != 5 || !o->count("box") || !o->count("style") || !o->count("title") || !o->count("text") ||
            !o->count("answer") || !text("box") || !number("style") || !text("title") || !text("text") ||
            !number("answer")) {
            run.otherLines.push_back(line);
            continue;
        }
        run.messages.push_back({*text("box"), static_cast<int>(*number("style")), *text("title"), *text("text"),
                                static_cast<int>(*number("answer"))});
    }
}

}  // namespace

void PrintTo(const RunResult& r, std::ostream* os) {
    *os << "exit " << r.exitCode << (r.timedOut ? " (killed after the timeout)" : "") << "\n--- stdout\n"
        << r.out << "--- stderr\n"
        << r.err;
}

Message prompt(const std::string& installedDate, const std::string& newDate, int answer) {
    return {"system", 1, "Nelvo",
            "גירסא נוכחית על תאריך " + installedDate + " קיימת גירסא עדכנית על תאריך " + newDate +
                "\r\n האם ברצונך להתקין ?",
            answer};
}
Message notNewer() { return {"system", 0, "Nelvo", "לא נמצע גירסה עדכני יותר", 1}; }
Message productMissing() { return {"system", 0, "Nelvo", "ציין את המסלול", 1}; }
Message companiesDone() { return {"system", 0, "Nelvo", "פעולה עברה בהצלחה", 1}; }
Message updateDone() { return {"dialog", 64, "", "עדכון בוצע בהצלחה", 1}; }

DemoPrefix::DemoPrefix(const demo::DemoOptions& options) : options_(options) {
    std::string pattern = (fs::temp_directory_path() / "nelvo-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    settings_ = folder_ / "nelvo.ini";
    layout_ = demo::buildDemo(folder_ / "prefix", options_);
    writeSettings(options_.invoicesPassword);
}

DemoPrefix::~DemoPrefix() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove_all(folder_, ec);
}

void DemoPrefix::writeSettings(const std::string& invoicesPassword) const {
    std::ofstream out(settings_, std::ios::binary | std::ios::trunc);
    out << "[Nelvo]\nInvoicesPassword=" << invoicesPassword << "\n";
}

RunResult DemoPrefix::run(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extra, int timeoutSeconds) const {
    std::map<std::string, std::string> env = test::cleanEnvironment(folder_);
    env["WINEPREFIX"] = layout_.root.string();
    env["NELVO_CONFIG"] = settings_.string();
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // In its own process group, so that the package it starts goes with it.
    const test::ChildRun child = test::runChild(argv, env, folder_, timeoutSeconds);
    RunResult run;
    run.timedOut = child.timedOut;
    if (!run.timedOut) run.exitCode = child.exitCode;
    run.out = child.out;
    run.err = child.err;
    parseTranscript(run);
    return run;
}

void stageNetUpdate(const demo::DemoLayout& layout, const fs::path& scratch) {
    const fs::path staging = layout.native(layout.installFolder + kStagingName);
    fs::create_directories(staging);
    // The package unpacks the vendor's files into its own folder: here, the staging folder.
    fs::copy_file(layout.native(layout.packageFile), staging / "Files.exe");
    const test::ChildRun unpack =
        test::runChild({"/bin/sh", (staging / "Files.exe").string()}, {{"PATH", "/usr/bin:/bin"}}, scratch, 60);
    if (unpack.timedOut || unpack.exitCode != 0) throw std::runtime_error("unpacking failed: " + unpack.err);
    fs::remove(staging / "Files.exe");
}

void DemoPrefix::stageNetUpdate() const { e2e::stageNetUpdate(layout_, folder_ / "unpack"); }

TableRows rowsOf(const fs::path& file) {
    TableRows rows;
    for (const std::string& table : test::queryRows(
             file,
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
             "AND upper(substr(name, 1, 4)) <> 'MSYS'"))
        rows[table] = test::queryRows(file, "SELECT * FROM \"" + table + "\"");
    return rows;
}

std::vector<int> keyColumns(const fs::path& file, const std::string& table) {
    // cid|name|type|notnull|dflt_value|pk
    std::vector<std::pair<int, int>> byOrder;
    for (const std::string& line : test::queryRows(file, "PRAGMA table_info(\"" + table + "\")")) {
        const std::vector<std::string> f = fieldsOf(line);
        if (f.size() >= 6 && f[5] != "0") byOrder.push_back({std::stoi(f[5]), std::stoi(f[0])});
    }
    std::sort(byOrder.begin(), byOrder.end());
    std::vector<int> keys;
    for (const auto& [order, cid] : byOrder) keys.push_back(cid);
    return keys;
}

int columnCount(const fs::path& file, const std::string& table) {
    return static_cast<int>(test::queryRows(file, "PRAGMA table_info(\"" + table + "\")").size());
}

std::vector<std::string> fieldsOf(const std::string& row) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t bar = row.find('|', start);
        fields.push_back(row.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return fields;
}

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace nelvo::e2e
