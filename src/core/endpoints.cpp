#include "core/endpoints.hpp"

#include <cstdlib>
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
    if (const char* v = std::getenv(name); v && *v) field = v;
  };
  apply("SKARVEL_AERO_BASE_URL", e.aero_base);
  apply("SKARVEL_CONVEX_URL", e.convex_url);
  apply("SKARVEL_CONVEX_SITE_URL", e.convex_site_url);
  apply("SKARVEL_GITHUB_REPO", e.github_repo);
  apply("SKARVEL_GITHUB_ASSET_BRANCH", e.github_asset_branch);
  return e;
}

Endpoints Endpoints::from_json(const boost::json::value& v) {
  Endpoints e = builtin();
  if (!v.is_object()) throw std::runtime_error("endpoints: objet JSON attendu");
  const auto& o = v.get_object();
  auto take = [&](const char* key, std::string& field) {
    auto* m = o.if_contains(key);
    if (!m) return;
    if (!m->is_string()) throw std::runtime_error(std::string("endpoints: texte attendu pour ") + key);
    field = std::string(m->get_string());
  };
  take("ignWmts", e.ign_wmts);
  take("worldImagery", e.world_imagery);
  take("opentopomap", e.opentopomap);
  take("addressSearch", e.address_search);
  if (auto* m = o.if_contains("overpass")) {
    if (!m->is_array() || m->get_array().size() != 4)
      throw std::runtime_error("endpoints: overpass attend quatre adresses");
    for (size_t i = 0; i < 4; ++i) {
      const auto& s = m->get_array()[i];
      if (!s.is_string()) throw std::runtime_error("endpoints: texte attendu pour overpass");
      e.overpass[i] = std::string(s.get_string());
    }
  }
  take("openaipExports", e.openaip_exports);
  take("distribution", e.distribution);
  take("fonts", e.fonts);
  take("noaa", e.noaa);
  take("aeroBase", e.aero_base);
  take("convexUrl", e.convex_url);
  take("convexSiteUrl", e.convex_site_url);
  take("githubRepo", e.github_repo);
  take("githubAssetBranch", e.github_asset_branch);
  take("githubApi", e.github_api);
  take("githubWeb", e.github_web);
  take("sofia", e.sofia);
  take("eaip", e.eaip);
  take("siaSite", e.sia_site);
  return e;
}

}  // namespace skarvel
