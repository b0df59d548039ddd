// Typed reading of the distribution's JSON documents: members in any order, unknown ones
// ignored, a member given twice refused (except in maps whose later entry wins), strict types.
#pragma once
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::oaci_data::jsonr {

namespace bj = boost::json;

/// Parses `text`; a member given twice fails with "duplicate field `name`" unless the object
/// holding it sits at one of `maps` (paths of member names from the root, such as
/// {"countries"}), where the later entry wins. Throws std::runtime_error.
[[nodiscard]] bj::value parse(std::string_view text, const std::vector<std::vector<std::string>>& maps);

/// Member readers; `where` names the record in messages. Throw std::runtime_error
/// ("missing field `x` in y", "invalid type: ..., expected a string for `x` in y").
[[nodiscard]] const bj::object& object(const bj::value& v, std::string_view what);
[[nodiscard]] const bj::value* member(const bj::object& o, std::string_view key);
[[nodiscard]] const bj::value& required(const bj::object& o, std::string_view key, std::string_view where);
[[nodiscard]] std::string string(const bj::value& v, std::string_view key, std::string_view where);
[[nodiscard]] std::uint64_t unsigned_int(const bj::value& v, std::uint64_t max, std::string_view key,
                                         std::string_view where);
[[nodiscard]] double number(const bj::value& v, std::string_view key, std::string_view where);
[[nodiscard]] const bj::array& array(const bj::value& v, std::string_view key, std::string_view where);

}  // namespace skarvel::oaci_data::jsonr
