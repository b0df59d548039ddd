#include "weather/json_text.hpp"

#include "core/json.hpp"

#include <boost/json/stream_parser.hpp>

#include <stdexcept>
#include <string>

namespace skarvel::weather {
namespace {

// Where the parser stopped: 1-based line and column of the first byte it did not take.
std::string position_of_error(std::string_view text) {
  boost::json::stream_parser p;
  boost::system::error_code ec;
  std::size_t consumed = p.write_some(text.data(), text.size(), ec);
  if (!ec) {
    p.finish(ec);
    consumed = text.size();
  }
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " à la ligne " + std::to_string(line) + ", colonne " + std::to_string(column);
}

}  // namespace

boost::json::value parse_json_reporting_position(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + position_of_error(text));
  }
}

}  // namespace skarvel::weather
