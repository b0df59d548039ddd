// Base URLs of every outside service, with their built-in defaults. The program applies the
// SKARVEL_* environment variables that name one; tests build their own record.
#pragma once
#include <boost/json/value.hpp>

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace skarvel {

struct Endpoints {
  // Tile and search services relayed by the local server: scheme and host only (the paths
  // are the services' own and fixed by the proxies).
  std::string ign_wmts;        // geoportal data service (WMTS under /private/wmts)
  std::string world_imagery;   // world imagery tiles (/ArcGIS/rest/services/World_Imagery/...)
  std::string opentopomap;     // topographic tiles, "{s}" replaced by a, b or c when present
  std::string address_search;  // national address API (/search/)
  std::array<std::string, 4> overpass;  // Overpass instances, raced in this order; empty = unused
  std::string openaip_exports;   // openAIP exports storage
  std::string distribution;      // the makers' object storage (map packs, weather, updates)
  std::string fonts;             // glyph server: "/fonts/<font>/<range>.pbf" under this base
  std::string noaa;              // NOAA Aviation Weather Center data API ("/metar", "/taf" under it)
  // Distribution and backends (SKARVEL_* overrides).
  std::string aero_base;         // SKARVEL_AERO_BASE_URL
  std::string convex_url;        // SKARVEL_CONVEX_URL
  std::string convex_site_url;   // SKARVEL_CONVEX_SITE_URL
  std::string github_repo;       // SKARVEL_GITHUB_REPO
  std::string github_asset_branch;  // SKARVEL_GITHUB_ASSET_BRANCH
  std::string github_api;  // GitHub REST API of the direct issue mode (https)
  std::string github_web;  // GitHub web site, base of the screenshots' raw addresses (https)
  // French aeronautical information service: scheme and host only.
  std::string sofia;  // SOFIA briefing service (NOTAM, the current Atlas VAC link)
  std::string eaip;   // the one origin chart links from SOFIA may point to (https only)
  std::string sia_site;  // the SIA's web site: list of AIP supplements and their PDFs (https only)

  /// The built-in defaults.
  static Endpoints builtin();
  /// Built-in defaults with the SKARVEL_* environment variables applied (program only).
  static Endpoints from_environment();
  /// Built-in defaults overridden by the members of a JSON object (tests, test host).
  /// Throws std::runtime_error on a member that is not a string, or on a key that is neither
  /// a member's nor one of `other_keys` (the caller's own keys of the same file).
  static Endpoints from_json(const boost::json::value& v, std::span<const std::string_view> other_keys = {});
};

}  // namespace skarvel
