// "/ign", "/sat/:z/:y/:x" and "/otm/:z/:x/:y": raster tiles relayed with the provider's
// Referer and Origin and a fixed Content-Type.
#include "core/log.hpp"
#include "proxies/upstream.hpp"
#include "server/responses.hpp"

#include <array>

namespace skarvel::proxies {
namespace {

namespace asio = boost::asio;
using server::Request;
using server::Response;

constexpr std::string_view kImageryPath = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/";

// The tile bytes, or the error text when `ok` is false.
struct TileFetch {
  bool ok = false;
  std::string bytes_or_error;
};

// Cancelling the calling coroutine (its browser went away) aborts the upstream request and
// throws operation_aborted.
asio::awaitable<TileFetch> fetch_upstream_tile(const ProxyContext& ctx, std::string url,
                                               std::string referer, std::string origin) {
  // The request is complete before the first suspension; its body cap turns an oversized tile into
  // an error instead of a partial image.
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"Referer", std::move(referer)}, {"Origin", std::move(origin)}};
  request.max_body_bytes = ctx.limits.tile;
  co_await accept_cancellation();
  std::string error;
  try {
    auto client = ctx.client();
    HttpResponse response = co_await client->send(std::move(request));
    // Only 200 to 299 counts as a tile. A 404 comes back as the text "HTTP 404 Not Found", which
    // relay_tile logs and sends with a 502.
    if (response.status < 200 || response.status > 299) co_return TileFetch{false, http_status_text(response.status)};
    co_return TileFetch{true, std::move(response.body)};
  } catch (const std::exception& e) {
    // A coroutine cannot co_await inside a catch block, so the text is kept and the cancellation
    // check waits until after it.
    error = e.what();
  }
  // A cancelled request also lands in the catch above. Throwing here keeps it from being reported
  // as a provider failure.
  co_await end_if_cancelled();
  co_return TileFetch{false, std::move(error)};
}

asio::awaitable<Response> relay_tile(const ProxyContext& ctx, std::string url, const std::string& site,
                                     std::string_view content_type, std::string_view log_tag) {
  // The Referer is the site with a trailing slash, the Origin the bare site.
  TileFetch fetched = co_await fetch_upstream_tile(ctx, std::move(url), site + "/", site);
  if (!fetched.ok) {
    log_err(std::string(log_tag) + " " + fetched.bytes_or_error);
    co_return server::cors_text(502, std::move(fetched.bytes_or_error));
  }
  Response r;
  // The type comes from the route, not from the provider's answer.
  r.headers = server::proxy_cors_headers(content_type);
  r.body = std::move(fetched.bytes_or_error);
  co_return r;
}

// The three path parameters, in the order given, or nothing when one is not a u32.
std::optional<std::array<std::uint32_t, 3>> tile_params(const Request& req, std::string_view a,
                                                        std::string_view b, std::string_view c) {
  // Digits only, up to 4294967295. The callers rebuild the URL from these numbers, so "007" goes
  // upstream as 7 and no raw path text does.
  auto pa = parse_u32(req.param(a)), pb = parse_u32(req.param(b)), pc = parse_u32(req.param(c));
  if (!pa || !pb || !pc) return std::nullopt;
  return std::array<std::uint32_t, 3>{*pa, *pb, *pc};
}

}  // namespace

asio::awaitable<Response> handle_ign(const ProxyContext& ctx, const Request& req) {
  // The query is passed on as received; the path already ends with the "?" it needs.
  std::string url = upstream_url(ctx.endpoints.ign_wmts, "/private/wmts?") + req.query;
  co_return co_await relay_tile(ctx, std::move(url), ctx.sites.geoportal, "image/jpeg", "[ign proxy]");
}

asio::awaitable<Response> handle_sat(const ProxyContext& ctx, const Request& req) {
  // The names must follow the order of the unpacking below. This route and its upstream path put
  // the row before the column, unlike handle_otm.
  auto p = tile_params(req, "z", "y", "x");
  if (!p) co_return server::invalid_path_parameter_response();
  const auto [z, y, x] = *p;
  std::string url = upstream_url(ctx.endpoints.world_imagery, kImageryPath) + std::to_string(z) + "/" +
                    std::to_string(y) + "/" + std::to_string(x);
  co_return co_await relay_tile(ctx, std::move(url), ctx.sites.imagery, "image/jpeg", "[sat proxy]");
}

asio::awaitable<Response> handle_otm(const ProxyContext& ctx, const Request& req) {
  auto p = tile_params(req, "z", "x", "y");
  if (!p) co_return server::invalid_path_parameter_response();
  const auto [z, x, y] = *p;
  static constexpr const char* kSubdomains[] = {"a", "b", "c"};
  std::string base = ctx.endpoints.opentopomap;
  // The column picks the host, so a given tile keeps the same one while neighbouring columns
  // spread over the three: x = 131 leaves 2 and gives "c". A base without the placeholder is used
  // as it is.
  if (auto s = base.find("{s}"); s != std::string::npos) base.replace(s, 3, kSubdomains[x % 3]);
  std::string url = upstream_url(base, "/") + std::to_string(z) + "/" + std::to_string(x) + "/" +
                    std::to_string(y) + ".png";
  co_return co_await relay_tile(ctx, std::move(url), ctx.sites.topographic, "image/png", "[otm proxy]");
}

}  // namespace skarvel::proxies
