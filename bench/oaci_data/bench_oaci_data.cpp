// Load target for wrk: the local server with the map data routes over a given data folder.
//   bench_oaci_data --data DIR [--port N]   prints "bench_oaci_data listening on http://127.0.0.1:<port>"
#include "core/log.hpp"
#include "oaci_data/routes/routes.hpp"
#include "server/server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace skarvel;

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string data;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
  }
  if (data.empty()) {
    log_err("usage: bench_oaci_data --data DIR [--port N]");
    return 2;
  }
  oaci_data::OaciRouteContext ctx;
  ctx.data_dir = [dir = std::filesystem::path(data)]() -> std::optional<std::filesystem::path> { return dir; };
  server::Router router;
  oaci_data::add_oaci_data_routes(router, ctx);
  server::ServerOptions options;
  options.port = port;
  server::Server server(std::move(router), options);
  server.start();
  log_out("bench_oaci_data listening on http://127.0.0.1:" + std::to_string(server.port()));
  for (;;) ::pause();
}
