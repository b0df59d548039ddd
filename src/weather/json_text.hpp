// JSON bodies of outside services read with the position of a syntax error.
#pragma once
#include <boost/json/value.hpp>

#include <string_view>

namespace skarvel::weather {

/// Parses `text`. Throws std::runtime_error with the parser's message followed by
/// " à la ligne L, colonne C" where it stopped.
[[nodiscard]] boost::json::value parse_json_reporting_position(std::string_view text);

}  // namespace skarvel::weather
