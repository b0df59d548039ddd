// What every connection of one server shares: its routes and options (read only).
#pragma once
#include "server/router.hpp"
#include "server/server.hpp"

namespace skarvel::server {

struct ServerState {
  Router router;
  ServerOptions options;
};

}  // namespace skarvel::server
