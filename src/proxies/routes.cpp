/*
 * Registers the relay handlers on the router, each wrapped in a closure that supplies a shared
 * constant copy of the proxy context.
 */
#include "proxies/proxies.hpp"
#include "proxies/upstream.hpp"

namespace skarvel::proxies {
namespace {

using Fn = boost::asio::awaitable<server::Response> (*)(const ProxyContext&, const server::Request&);

server::Handler bind(std::shared_ptr<const ProxyContext> ctx, Fn fn) {
  // The handlers are coroutines that keep `*ctx` and `req` as references, so this closure and the
  // request must outlive the answer being produced.
  return [ctx = std::move(ctx), fn](server::Request& req) { return fn(*ctx, req); };
}

}  // namespace

void add_tile_and_search_routes(server::Router& router, const ProxyContext& ctx) {
  auto shared = std::make_shared<const ProxyContext>(ctx);
  router.get("/ban", bind(shared, handle_ban));
  router.get("/ign", bind(shared, handle_ign));
  router.get("/sat/:z/:y/:x", bind(shared, handle_sat));
  router.get("/otm/:z/:x/:y", bind(shared, handle_otm));
}

void add_overpass_route(server::Router& router, const ProxyContext& ctx) {
  router.get("/overpass", bind(std::make_shared<const ProxyContext>(ctx), handle_overpass));
}

}  // namespace skarvel::proxies
