// The loopback HTTP server: one listener whose connections are spread over the runtime's
// threads, one coroutine per connection, the origin guard in front of the router.
#pragma once
#include "server/router.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace skarvel::server {

inline constexpr std::uint16_t TILE_PROXY_PORT = 14300;

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = TILE_PROXY_PORT;  // 0 = any free port (tests)
  bool origin_guard = true;
  std::string log_tag = "[tile proxy]";
};

class Listener;

class Server {
 public:
  /// Binds and listens at once (so `port()` is known); throws std::system_error on failure.
  Server(Router router, ServerOptions options);
  ~Server();
  std::uint16_t port() const noexcept;
  /// Starts accepting on the runtime; returns at once.
  void start();

 private:
  std::shared_ptr<Listener> listener_;
};

/// The program's server task: binds 127.0.0.1:14300, logs "[tile proxy] écoute sur
/// http://127.0.0.1:14300" and serves for the life of the process. A bind failure only logs
/// "impossible de démarrer le proxy de tuiles: <error>" and ends the task.
void start_tile_proxy(Router router, std::uint16_t port = TILE_PROXY_PORT);

}  // namespace skarvel::server
