// What every connection of one server shares: its routes and options (read only), and the
// register of its waiting connections.
#pragma once
#include "server/idle_connections.hpp"
#include "server/router.hpp"
#include "server/server.hpp"

#include <memory>

namespace skarvel::server {

struct ServerState {
  Router router;
  ServerOptions options;
  /// The connections waiting for a header (shared by every thread of the server).
  std::shared_ptr<IdleConnections> idle = std::make_shared<IdleConnections>();
};

}  // namespace skarvel::server
