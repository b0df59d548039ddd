// Query strings of the local routes and the checks of the NOTAM parameters.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::sia {

using Query = std::map<std::string, std::string, std::less<>>;

/// The pairs of an application/x-www-form-urlencoded query: "+" is a space, %XX decoded
/// (a malformed escape stays as written), bytes that are not UTF-8 replaced by U+FFFD, a
/// pair without "=" has an empty value, a repeated key keeps its last value.
[[nodiscard]] Query parse_query(std::string_view raw);

/// The value when the key is present and holds something other than white space (used as it
/// stands), else `fallback`.
[[nodiscard]] std::string query_param_or_default(const Query& query, std::string_view key,
                                                 std::string_view fallback);

/// The value split at ",", pieces trimmed and upper-cased, empty pieces dropped.
[[nodiscard]] std::vector<std::string> code_list(std::string_view value);

/// 4 to 6 ASCII letters or digits.
[[nodiscard]] bool is_code(std::string_view s) noexcept;
/// A code, or DDMM[NS]DDDMM[EW] (digits not range-checked).
[[nodiscard]] bool is_valid_route_point(std::string_view s) noexcept;
/// Four ASCII digits from 0001 to 9600.
[[nodiscard]] bool is_valid_duration(std::string_view s) noexcept;

}  // namespace skarvel::sia
