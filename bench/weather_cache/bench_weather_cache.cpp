// Load target for wrk: the local server with the /weather-cache route over a given cache
// folder and distribution.
//   bench_weather_cache --cache DIR --distribution URL [--port N]
//   prints "bench_weather_cache listening on http://127.0.0.1:<port>"
#include "core/log.hpp"
#include "server/server.hpp"
#include "weather/routes/route.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace skarvel;

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string cache, distribution;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--cache") == 0) cache = argv[i + 1];
    if (std::strcmp(argv[i], "--distribution") == 0) distribution = argv[i + 1];
  }
  if (cache.empty() || distribution.empty()) {
    log_err("usage: bench_weather_cache --cache DIR --distribution URL [--port N]");
    return 2;
  }
  weather::WeatherCacheContext ctx;
  ctx.base_url = distribution + "/weather/v1";
  ctx.cache_dir = [dir = std::filesystem::path(cache)]() -> std::optional<std::filesystem::path> { return dir; };
  server::Router router;
  weather::add_weather_cache_route(router, ctx);
  server::ServerOptions options;
  options.port = port;
  server::Server server(std::move(router), options);
  server.start();
  log_out("bench_weather_cache listening on http://127.0.0.1:" + std::to_string(server.port()));
  for (;;) ::pause();
}
