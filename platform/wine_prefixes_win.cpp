// Wine prefixes are a Linux matter: on Windows the product is where Windows put it.
#include "platform/wine_prefixes.h"

namespace nelvo::platform {

bool holdsProduct(const std::filesystem::path&) { return false; }

std::vector<WinePrefix> findProductPrefixes(const std::filesystem::path&) { return {}; }

}  // namespace nelvo::platform
