/*
 * Parses JSON text and, when the parser fails, rethrows its message with the position where
 * parsing stopped added to it.
 */
#include "weather/json_text.hpp"

#include "core/json.hpp"

#include <stdexcept>
#include <string>

namespace skarvel::weather {

boost::json::value parse_json_reporting_position(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + json::position_text(json::parse_stop_position(text)));
  }
}

}  // namespace skarvel::weather
