// libFuzzer target: the aeronautical layers' catalogues: the manifest ("aero-manifest.json"),
// read strictly (every file it accepts can be looked up by its country and layer key), and a
// page of the openAIP exports listing (S3 ListObjectsV2 XML), which never fails.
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
  const gd::ListingPage page = gd::parse_exports_listing_page(text);
  if (page.continuation_token) (void)gd::form_encode(*page.continuation_token);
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
