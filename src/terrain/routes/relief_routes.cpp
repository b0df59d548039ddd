/*
 * Answers the two relief tile routes. A request has its path parameters checked, then a stored
 * tile is looked up in the archives, and only if none is found does the service render one, for
 * zooms 6 to 12. Lookup failures count as a missing tile, so a damaged archive leads to the next
 * candidate or to a render instead of an error. Both kinds share one handler, and a render yields
 * both images, of which the handler sends one.
 */
#include "terrain/routes/relief_routes.hpp"

#include "oaci_data/extents.hpp"
#include "oaci_data/readers.hpp"
#include "server/responses.hpp"

#include <algorithm>
#include <charconv>

namespace skarvel::terrain {

namespace asio = boost::asio;
using server::Request;
using server::Response;

namespace {

// Terrarium first, then hypsometric; find_precomputed_relief_tile picks the entry by this order.
constexpr const char* kWorldArchives[] = {"terrain_world_v1_terrarium.pmtiles", "terrain_world_v1_hypsometric.pmtiles"};

// Decimal u32 as the router converts path parameters: digits only.
std::optional<std::uint32_t> path_u32(std::string_view s) noexcept {
  // The empty test is needed because all_of is true on an empty string. Digits that exceed 32
  // bits, such as 4294967296, fail in from_chars below.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The row: an optional "+", then at least one digit, at most 4294967295.
std::optional<std::uint32_t> row_u32(std::string_view s) noexcept {
  // Only one sign is removed: "+12" gives 12, while "+" and "++12" are refused by path_u32.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return path_u32(s);
}

asio::awaitable<std::optional<std::string>> archive_tile(const std::string& name, std::uint32_t z, std::uint32_t x,
                                                         std::uint32_t y) {
  try {
    auto archive = co_await oaci_data::open_pmtiles_mmap(name);
    // The narrowing loses nothing, since the caller only passes zooms up to 11.
    auto bytes = archive->tile(static_cast<std::uint8_t>(z), x, y);
    if (!bytes) co_return std::nullopt;
    // The bytes are copied so that the result does not depend on the archive staying open.
    co_return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

Response png_response(const std::string& png) {
  Response ok;
  ok.body = png;
  return server::with_checked_headers(std::move(ok), {{"Content-Type", "image/png"},
                                                      {"Cache-Control", "public, max-age=31536000, immutable"},
                                                      {"Access-Control-Allow-Origin", "*"}});
}

}  // namespace

asio::awaitable<std::optional<std::string>> find_precomputed_relief_tile(const ReliefService& service,
                                                                         ReliefKind kind, std::uint32_t z,
                                                                         std::uint32_t x, std::uint32_t y) {
  // The zoom is tested first, which keeps the shifts in range. At zoom 6, x and y must be below
  // 64.
  if (z > 31 || x >= (std::uint64_t(1) << z) || y >= (std::uint64_t(1) << z)) co_return std::nullopt;
  const bool terrarium = kind == ReliefKind::terrarium;
  if (z <= 5) co_return co_await archive_tile(kWorldArchives[terrarium ? 0 : 1], z, x, y);
  if (z >= 12) co_return std::nullopt;

  const TileBounds b = tile_bounds(z, x, y);
  const oaci_data::LonLat centre{(b.west + b.east) / 2, (b.north + b.south) / 2};
  std::vector<std::pair<std::string, std::string>> candidates;
  // The installed list is returned by value, so its strings can be moved out.
  for (auto& c : service.sources().installed()) {
    std::string& name = terrarium ? c.terrarium : c.hypsometric;
    if (!name.empty()) candidates.emplace_back(std::move(c.code), std::move(name));
  }
  if (candidates.size() > 1) {
    // Countries are ranked against the tile's centre; the stable sort keeps the installed order
    // between equals.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
      return oaci_data::compare_countries_by_extent(centre, a.first, b.first);
    });
  }
  // The first archive that holds the tile wins.
  for (const auto& [code, name] : candidates)
    if (auto tile = co_await archive_tile(name, z, x, y)) co_return tile;
  co_return std::nullopt;
}

asio::awaitable<Response> handle_dem(const ReliefRouteContext& ctx, ReliefKind kind, const Request& req) {
  const auto z = path_u32(req.param("z")), x = path_u32(req.param("x"));
  if (!z || !x) co_return server::invalid_path_parameter_response();
  std::string_view last = req.param("y");
  // ".png" alone passes this test and then fails as an empty row, with "y invalide".
  if (last.size() < 4 || !last.ends_with(".png")) co_return Response::text(400, "extension .png requise");
  const auto y = row_u32(last.substr(0, last.size() - 4));
  if (!y) co_return Response::text(400, "y invalide");
  // The zoom test comes first so that the shift is at most 1 << 12.
  if (*z >= 13 || *x >= (1u << *z) || *y >= (1u << *z)) co_return Response::text(400, "coordonnées XYZ invalides");

  if (auto stored = co_await find_precomputed_relief_tile(*ctx.service, kind, *z, *x, *y))
    co_return png_response(*stored);
  // Zooms 0 to 5 come from the world archives alone and are never rendered on demand.
  if (*z < 6) co_return Response::text(503, "relief mondial précalculé indisponible");

  RenderOutcome outcome = co_await ctx.service->render_relief_tile_cached(*z, *x, *y);
  if (auto* err = std::get_if<std::string>(&outcome)) co_return Response::text(500, *err);
  const auto& pair = *std::get<std::shared_ptr<const ReliefTilePair>>(outcome);
  co_return png_response(kind == ReliefKind::terrarium ? pair.terrarium : pair.hypsometric);
}

asio::awaitable<Response> handle_dem_terrarium(const ReliefRouteContext& ctx, const Request& req) {
  return handle_dem(ctx, ReliefKind::terrarium, req);
}

asio::awaitable<Response> handle_dem_hypsometric(const ReliefRouteContext& ctx, const Request& req) {
  return handle_dem(ctx, ReliefKind::hypsometric, req);
}

void add_relief_routes(server::Router& router, const ReliefRouteContext& ctx) {
  // The handlers take the context by reference, so the lambdas own a shared copy; the caller's
  // object may be a temporary default argument.
  auto shared = std::make_shared<const ReliefRouteContext>(ctx);
  router.get("/dem/terrarium/:z/:x/:y", [shared](server::Request& req) { return handle_dem_terrarium(*shared, req); });
  router.get("/dem/hypsometric/:z/:x/:y",
             [shared](server::Request& req) { return handle_dem_hypsometric(*shared, req); });
}

}  // namespace skarvel::terrain
