// Load target for wrk: the local server with one small route, on a given or free port.
//   bench_server [--port N]
// prints "bench_server listening on http://127.0.0.1:<port> (<n> threads)".
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "server/responses.hpp"
#include "server/server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace skarvel::server;

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));

  // Same size as the static file nginx serves in run.sh.
  static const std::string kBody(128, 'x');
  Router router;
  router.get("/small", [](Request&) -> boost::asio::awaitable<Response> {
    Response r;
    r.body = kBody;
    co_return with_checked_headers(std::move(r), proxy_cors_headers("text/plain; charset=utf-8"));
  });
  ServerOptions options;
  options.port = port;
  Server server(std::move(router), options);
  server.start();
  skarvel::log_out("bench_server listening on http://127.0.0.1:" + std::to_string(server.port()) +
                   " (" + std::to_string(skarvel::Runtime::get().threads()) + " threads)");
  for (;;) ::pause();
}
