#include "engine/engine.h"
#include "engine/known_databases.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace nelvo {

std::string ReadIniValue(const std::string& settingsFile, std::string_view section, std::string_view key,
                         std::string_view fallback, std::string_view codePage) {
    return platform::readProfileString(settingsFile, section, key, fallback, codePage);
}

namespace {

std::vector<std::string> companyList(const std::string& settingsFile, std::string_view section,
                                     std::string_view codePage) {
    std::vector<std::string> list;
    for (const std::string& entry : platform::readProfileSection(settingsFile, section, codePage)) {
        // The value is everything after the first "=", so a value holding "=" keeps its place.
        size_t eq = entry.find('=');
        if (eq != std::string::npos) list.push_back(entry.substr(eq + 1));
    }
    list.emplace_back();  // the closing empty slot
    return list;
}

}  // namespace

std::vector<std::string> GetCompanyNames(const std::string& settingsFile, std::string_view codePage) {
    return companyList(settingsFile, "company names", codePage);
}

std::vector<std::string> GetCompanyPaths(const std::string& settingsFile, std::string_view codePage) {
    return companyList(settingsFile, "company paths", codePage);
}

std::vector<ListedCompany> companiesToUpgrade(const std::string& settingsFile, std::string_view codePage) {
    const std::vector<std::string> names = GetCompanyNames(settingsFile, codePage);
    const std::vector<std::string> paths = GetCompanyPaths(settingsFile, codePage);
    std::vector<ListedCompany> companies;
    for (size_t k = 0; k + 1 < names.size() && k < paths.size(); ++k)
        if (!companySkipped(names[k]) && !paths[k].empty())
            companies.push_back({names[k], platform::linkTarget(paths[k])});
    return companies;
}

}  // namespace nelvo
