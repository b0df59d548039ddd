// libFuzzer target: the map distribution manifest ("oaci-manifest.json") as the installer and
// skarvel-distribution read it. What the reader accepts, the writer writes, and that text reads
// back to the same text; every key it holds either joins the base or is refused by the rule.
#include "oaci_data/manifest.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace od = skarvel::oaci_data;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void key(std::string_view k) {
  try {
    const std::string url = od::join_distribution_url("https://d.example/oaci/v1/", k);
    check(url.rfind("https://d.example/oaci/v1/", 0) == 0 && url.find("/../") == std::string::npos);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  od::OaciDistributionManifest m;
  try {
    m = od::parse_oaci_manifest(text);
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::string written;
  try {
    written = od::write_oaci_manifest(m);
  } catch (const std::domain_error&) {
    // Only a number JSON cannot carry back (bounds of 1e999) may stop the writer.
    check(m.world && !(std::isfinite(m.world->bounds[0]) && std::isfinite(m.world->bounds[1]) &&
                       std::isfinite(m.world->bounds[2]) && std::isfinite(m.world->bounds[3])));
    return 0;
  }
  const auto again = od::parse_oaci_manifest(written);  // throws (and so crashes) if unreadable
  check(od::write_oaci_manifest(again) == written);
  check(again.countries.size() == m.countries.size() && again.fonts.size() == m.fonts.size());
  if (m.world) key(m.world->pmtiles.key);
  for (const auto& [code, c] : m.countries) {
    key(c.pmtiles.key);
    for (const auto& a : c.terrain) key(a.key);
    key(c.peak.key);
  }
  for (const auto& f : m.fonts) key(f.key);
  return 0;
}
