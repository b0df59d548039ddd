/*
 * Builds the loopback chain used by the proxy tests: a client sends to a real server, whose routes
 * forward to the fakes. `context` supplies the fakes' addresses, `start` mounts the routes, and
 * `get` starts the server if needed before sending.
 */
#include "proxy_fixture.hpp"

#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace skarvel::proxies::testing {

// Blocks the calling thread until the coroutine ends, which is what makes capturing `client` by
// reference valid.
HttpResponse perform(HttpClient& client, HttpRequest request) {
  auto fut = asio::co_spawn(
      Runtime::get().io(),
      [&client, r = std::move(request)]() mutable -> asio::awaitable<HttpResponse> {
        co_return co_await client.send(std::move(r));
      },
      asio::use_future);
  return fut.get();
}

ProxyContext ProxyTest::context() {
  ProxyContext ctx;
  ctx.endpoints.ign_wmts = upstream.base_url();
  ctx.endpoints.world_imagery = upstream.base_url();
  ctx.endpoints.opentopomap = upstream.base_url() + "/{s}";
  ctx.endpoints.address_search = upstream.base_url();
  for (int i = 0; i < 4; ++i) ctx.endpoints.overpass[i] = overpass[i].base_url();
  return ctx;
}

void ProxyTest::start(const ProxyContext& ctx) {
  server::Router router;
  add_tile_and_search_routes(router, ctx);
  add_overpass_route(router, ctx);
  server::ServerOptions options;
  // Port 0 lets the system choose a free port; `get` then asks the server for it.
  options.port = 0;
  proxy = std::make_unique<server::Server>(std::move(router), options);
  proxy->start();
}

HttpResponse ProxyTest::get(const std::string& target, const std::string& origin, const std::string& method) {
  if (!proxy) start(context());
  HttpRequest r;
  r.method = method;
  r.url = "http://127.0.0.1:" + std::to_string(proxy->port()) + target;
  if (!origin.empty()) r.headers.emplace_back("Origin", origin);
  return perform(*browser, std::move(r));
}

}  // namespace skarvel::proxies::testing
