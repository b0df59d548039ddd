/*
 * Hides the listener behind the public server type and turns startup failures into log lines. The
 * constructor builds a shared Listener, start() sets it going and the destructor closes it. The
 * free function keeps its server on the heap with no owner, so that destructor does not run for
 * it.
 */
#include "server/server.hpp"

#include "core/log.hpp"
#include "server/accept_loop.hpp"

#include <boost/system/system_error.hpp>

#include <system_error>

namespace skarvel::server {

Server::Server(Router router, ServerOptions options)
    : listener_(std::make_shared<Listener>(std::move(router), std::move(options))) {}

Server::~Server() {
  if (listener_) listener_->close();
}

std::uint16_t Server::port() const noexcept { return listener_->port(); }

void Server::start() { listener_->start(); }

void start_tile_proxy(Router router, std::uint16_t port) {
  ServerOptions options;
  options.port = port;
  try {
    auto* server = new Server(std::move(router), options);  // serves for the life of the process
    // The port is read back from the listener, so a request for port 0 logs the one really bound.
    log_err(options.log_tag + " écoute sur http://" + options.address + ":" +
            std::to_string(server->port()));
    server->start();
  } catch (const boost::system::system_error& e) {
    log_err("impossible de démarrer le proxy de tuiles: " + e.code().message());
  } catch (const std::system_error& e) {
    log_err("impossible de démarrer le proxy de tuiles: " + e.code().message());
  } catch (const std::exception& e) {
    log_err(std::string("impossible de démarrer le proxy de tuiles: ") + e.what());
  }
}

}  // namespace skarvel::server
