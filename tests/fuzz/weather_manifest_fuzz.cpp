// libFuzzer target: the weather distribution's JSON objects (its manifest) and the NOAA
// reports, read by the one reader that tells where a syntax error stopped it.
#include "weather/json_text.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const boost::json::value v = skarvel::weather::parse_json_reporting_position(text);
    // What it accepts is JSON that the same reader takes again once written.
    (void)skarvel::weather::parse_json_reporting_position(boost::json::serialize(v));
  } catch (const std::runtime_error& e) {
    check(std::string_view(e.what()).find(" à la ligne ") != std::string_view::npos);
  }
  return 0;
}
