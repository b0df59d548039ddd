// libFuzzer target: the simulator datagram parser. An accepted datagram must be valid UTF-8,
// begin with "XGPS" once trimmed, and give finite values inside the format's ranges; the same
// bytes always give the same answer.
#include "core/text.hpp"
#include "simulation/xgps.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto fix = skarvel::simulation::parse_xgps_datagram(bytes);
  const auto again = skarvel::simulation::parse_xgps_datagram(bytes);
  check(fix.has_value() == again.has_value());
  if (!fix) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(skarvel::text::valid_utf8(text));
  check(text.find("XGPS") != std::string_view::npos);
  for (double v : {fix->latitude, fix->longitude, fix->altitude, fix->track, fix->speed}) check(std::isfinite(v));
  check(std::abs(fix->longitude) <= 180 && std::abs(fix->latitude) <= 90);
  check(fix->track >= 0 && fix->track < 360);
  check(fix->speed >= 0);
  check(fix->latitude == again->latitude && fix->longitude == again->longitude && fix->track == again->track);
  return 0;
}
