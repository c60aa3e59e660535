// Reading one line of a silent-mode transcript: a flat JSON object of strings and integers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nelvo::test {

using JsonScalar = std::variant<std::string, long long>;

// The members of `line` when it is exactly one JSON object (surrounding white space allowed)
// whose values are strings or integers; none for anything else, a repeated member included.
// Strings come back as UTF-8, with every escape (surrogate pairs too) decoded.
std::optional<std::map<std::string, JsonScalar>> parseFlatJsonObject(std::string_view line);

}  // namespace nelvo::test
