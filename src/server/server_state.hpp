// What every connection of one server shares: its routes and options (read only), and the
// register of its connections waiting on their peer.
#pragma once
#include "server/peer_waits.hpp"
#include "server/router.hpp"
#include "server/server.hpp"

#include <memory>

namespace skarvel::server {

struct ServerState {
  Router router;
  ServerOptions options;
  /// The connections waiting on their peer (shared by every thread of the server).
  std::shared_ptr<PeerWaits> waits = PeerWaits::make();
};

}  // namespace skarvel::server
