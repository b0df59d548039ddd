/*
 * Builds the record of service addresses in three ways, each starting from the same built-in
 * values. from_environment replaces a few fields with variables that are set, and from_json
 * replaces those named in an object after checking its keys. Both change a local copy and return
 * it, so an exception never leaves a caller with a half-filled record.
 */
#include "core/endpoints.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

namespace skarvel {

Endpoints Endpoints::builtin() {
  Endpoints e;
  e.ign_wmts = "https://data.geopf.fr";
  e.world_imagery = "https://server.arcgisonline.com";
  e.opentopomap = "https://{s}.tile.opentopomap.org";
  e.address_search = "https://api-adresse.data.gouv.fr";
  e.overpass = {"https://overpass-api.de", "https://overpass.kumi.systems", "https://maps.mail.ru",
                "https://overpass.private.coffee"};
  e.openaip_exports = "https://storage.googleapis.com";
  e.distribution = "https://data.skarvel.fr";
  e.fonts = "https://tiles.openfreemap.org";
  e.noaa = "https://aviationweather.gov/api/data";
  // A separate text, not derived from distribution: overriding one leaves the other unchanged.
  e.aero_base = "https://data.skarvel.fr/oaci/v1";
  e.convex_url = "";
  e.convex_site_url = "";
  e.github_repo = "";
  e.github_asset_branch = "";
  e.github_api = "https://api.github.com";
  e.github_web = "https://github.com";
  e.sofia = "https://sofia-briefing.aviation-civile.gouv.fr";
  e.eaip = "https://www.sia.aviation-civile.gouv.fr";
  e.sia_site = "https://www.sia.aviation-civile.gouv.fr";
  return e;
}

Endpoints Endpoints::from_environment() {
  Endpoints e = builtin();
  auto apply = [](const char* name, std::string& field) {
    // A variable that is set but empty counts as unset, so the environment cannot blank a built-in
    // value.
    if (const char* v = std::getenv(name); v && *v) field = v;
  };
  apply("SKARVEL_AERO_BASE_URL", e.aero_base);
  apply("SKARVEL_CONVEX_URL", e.convex_url);
  apply("SKARVEL_CONVEX_SITE_URL", e.convex_site_url);
  apply("SKARVEL_GITHUB_REPO", e.github_repo);
  apply("SKARVEL_GITHUB_ASSET_BRANCH", e.github_asset_branch);
  return e;
}

namespace {

// The file's key of each text member, in camelCase (overpass, an array, is read apart).
struct TextKey {
  const char* key;
  // A pointer to member lets one loop fill any text field of the record.
  std::string Endpoints::*field;
};
// Serves both the check for unknown keys and the assignment. A new text member needs a row here,
// or from_json refuses its key.
constexpr TextKey kTextKeys[] = {
    {"ignWmts", &Endpoints::ign_wmts},
    {"worldImagery", &Endpoints::world_imagery},
    {"opentopomap", &Endpoints::opentopomap},
    {"addressSearch", &Endpoints::address_search},
    {"openaipExports", &Endpoints::openaip_exports},
    {"distribution", &Endpoints::distribution},
    {"fonts", &Endpoints::fonts},
    {"noaa", &Endpoints::noaa},
    {"aeroBase", &Endpoints::aero_base},
    {"convexUrl", &Endpoints::convex_url},
    {"convexSiteUrl", &Endpoints::convex_site_url},
    {"githubRepo", &Endpoints::github_repo},
    {"githubAssetBranch", &Endpoints::github_asset_branch},
    {"githubApi", &Endpoints::github_api},
    {"githubWeb", &Endpoints::github_web},
    {"sofia", &Endpoints::sofia},
    {"eaip", &Endpoints::eaip},
    {"siaSite", &Endpoints::sia_site},
};

}  // namespace

Endpoints Endpoints::from_json(const boost::json::value& v, std::span<const std::string_view> other_keys) {
  // Keys missing from the object keep these values, so an empty object gives exactly the built-in
  // record.
  Endpoints e = builtin();
  if (!v.is_object()) throw std::runtime_error("endpoints: objet JSON attendu");
  const auto& o = v.get_object();
  // A misspelt or renamed key would silently leave a service on its built-in address.
  for (const auto& member : o) {
    const std::string_view key = member.key();
    // Names are compared exactly, with case: "ignWmts" is known, "ignwmts" throws unless the
    // caller lists it in other_keys.
    const bool known = key == "overpass" ||
                       std::any_of(std::begin(kTextKeys), std::end(kTextKeys),
                                   [&](const TextKey& k) { return key == k.key; }) ||
                       std::find(other_keys.begin(), other_keys.end(), key) != other_keys.end();
    if (!known) throw std::runtime_error("endpoints: clé inconnue " + std::string(key));
  }
  for (const TextKey& k : kTextKeys) {
    auto* m = o.if_contains(k.key);
    if (!m) continue;
    if (!m->is_string()) throw std::runtime_error(std::string("endpoints: texte attendu pour ") + k.key);
    // An empty text is accepted here and does replace the built-in value, unlike an empty
    // environment variable. The expression reads as e.*(k.field), since the dot binds tighter than
    // the member pointer.
    e.*k.field = std::string(m->get_string());
  }
  if (auto* m = o.if_contains("overpass")) {
    // The list is replaced as a whole and must match the fixed array of four; a shorter list is
    // refused rather than completed from the defaults. An unused place is given as an empty text.
    if (!m->is_array() || m->get_array().size() != 4)
      throw std::runtime_error("endpoints: overpass attend quatre adresses");
    for (size_t i = 0; i < 4; ++i) {
      const auto& s = m->get_array()[i];
      if (!s.is_string()) throw std::runtime_error("endpoints: texte attendu pour overpass");
      // The index is kept because the position in the array is the order of use.
      e.overpass[i] = std::string(s.get_string());
    }
  }
  return e;
}

}  // namespace skarvel
