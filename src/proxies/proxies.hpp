// Relays of online services on the local server: geoportal, world imagery and topographic
// tiles, the address search and Overpass queries.
#pragma once
#include "core/endpoints.hpp"
#include "core/http_client.hpp"
#include "server/router.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace skarvel::proxies {

/// Referer and Origin values the tile providers expect (their public web sites).
struct ProviderSites {
  std::string geoportal = "https://www.geoportail.gouv.fr";
  std::string imagery = "https://www.arcgis.com";
  std::string topographic = "https://opentopomap.org";
};

/// Caps on relayed bodies: beyond them the relay fails with 502.
struct BodyLimits {
  std::size_t tile = 16u * 1024 * 1024;
  std::size_t search = 16u * 1024 * 1024;
  std::size_t overpass = 64u * 1024 * 1024;
};

struct ProxyContext {
  Endpoints endpoints = Endpoints::builtin();
  std::function<std::shared_ptr<HttpClient>()> client = shared_http_client;
  ProviderSites sites;
  BodyLimits limits;
  /// Delay before the next Overpass instance joins the race.
  std::chrono::milliseconds overpass_stagger{3'000};
  /// Whole-request limit of one Overpass request.
  std::chrono::milliseconds overpass_timeout{30'000};
};

/// Adds "/ban", "/ign", "/sat/:z/:y/:x" and "/otm/:z/:x/:y", in that order (rows 1 to 4 of
/// the route table).
void add_tile_and_search_routes(server::Router& router, const ProxyContext& ctx);

/// Adds "/overpass" (row 10 of the route table).
void add_overpass_route(server::Router& router, const ProxyContext& ctx);

}  // namespace skarvel::proxies
