// Load target for wrk: the tile relays in front of fake imagery services that answer a 20 KB
// tile from memory, one over plain http and one over https (a test certificate).
//   bench_proxies [--port N]   prints "bench_proxies listening on http://127.0.0.1:<port>
//                              upstream http://127.0.0.1:<port>", then "bench_proxies tls
//                              listening on http://127.0.0.1:<port> upstream
//                              https://127.0.0.1:<port> ca <file>"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "proxies/proxies.hpp"
#include "server/server.hpp"
#include "tests/fakes/fake_http_server.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

skarvel::server::Server relay_to(const std::string& upstream, std::shared_ptr<skarvel::HttpClient> client,
                                 std::uint16_t port) {
  using namespace skarvel;
  proxies::ProxyContext ctx;
  ctx.endpoints.world_imagery = upstream;
  if (client) ctx.client = [client] { return client; };
  server::Router router;
  proxies::add_tile_and_search_routes(router, ctx);
  server::ServerOptions options;
  options.port = port;
  return server::Server(std::move(router), options);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace skarvel;
  std::uint16_t port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));

  std::string tile(20 * 1024, '\0');
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<char>(i * 31 + 7);
  fakes::FakeHttpServer upstream;
  upstream.otherwise({200, {{"Content-Type", "image/jpeg"}}, tile});
  fakes::FakeHttpServer tls_upstream(fakes::FakeHttpServerOptions{.tls = true});
  tls_upstream.otherwise({200, {{"Content-Type", "image/jpeg"}}, tile});

  // The plain relay uses the program's shared client; the TLS one the same client settings with
  // the test CA added.
  auto server = relay_to(upstream.base_url(), nullptr, port);
  HttpClientOptions tls_options;
  tls_options.ca_file = tls_upstream.ca_file();
  auto tls_server = relay_to(tls_upstream.base_url(), std::make_shared<HttpClient>(tls_options), 0);
  server.start();
  tls_server.start();
  log_out("bench_proxies listening on http://127.0.0.1:" + std::to_string(server.port()) + " upstream " +
          upstream.base_url());
  log_out("bench_proxies tls listening on http://127.0.0.1:" + std::to_string(tls_server.port()) + " upstream " +
          tls_upstream.base_url() + " ca " + tls_upstream.ca_file());
  for (;;) {  // the fakes record every request: keep their memory bounded
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    upstream.clear_requests();
    tls_upstream.clear_requests();
  }
}
