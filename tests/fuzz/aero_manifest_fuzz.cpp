// libFuzzer target: the aeronautical layers' manifest ("aero-manifest.json"), read strictly.
// Every file it accepts can be looked up by its country and layer key.
#include "geojson_data/sources.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace gd = skarvel::geojson_data;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  gd::AeroManifest m;
  try {
    m = gd::parse_aero_manifest(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const auto& [code, package] : m.countries)
    for (const auto& file : package.files) check(gd::find_aero_file(m.countries, code, file.key).has_value());
  return 0;
}
