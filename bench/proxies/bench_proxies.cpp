// Load target for wrk: the tile relays in front of a fake imagery service that answers a
// 20 KB tile from memory.
//   bench_proxies [--port N]   prints "bench_proxies listening on http://127.0.0.1:<port>
//                              upstream http://127.0.0.1:<port>"
#include "core/log.hpp"
#include "proxies/proxies.hpp"
#include "server/server.hpp"
#include "tests/fakes/fake_http_server.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  using namespace skarvel;
  std::uint16_t port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));

  fakes::FakeHttpServer upstream;
  std::string tile(20 * 1024, '\0');
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<char>(i * 31 + 7);
  upstream.otherwise({200, {{"Content-Type", "image/jpeg"}}, tile});

  proxies::ProxyContext ctx;
  ctx.endpoints.world_imagery = upstream.base_url();
  server::Router router;
  proxies::add_tile_and_search_routes(router, ctx);
  server::ServerOptions options;
  options.port = port;
  server::Server server(std::move(router), options);
  server.start();
  log_out("bench_proxies listening on http://127.0.0.1:" + std::to_string(server.port()) + " upstream " +
          upstream.base_url());
  for (;;) {  // the fake records every request: keep its memory bounded
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    upstream.clear_requests();
  }
}
