// The proxy routes on a loopback server, with their upstreams pointed at fakes.
#pragma once
#include "core/http_client.hpp"
#include "proxies/proxies.hpp"
#include "server/server.hpp"
#include "tests/fakes/fake_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace skarvel::proxies::testing {

inline constexpr const char* kAppOrigin = "skarvel-app://localhost";

/// Runs a request to completion on the runtime; transport failures throw.
HttpResponse perform(HttpClient& client, HttpRequest request);

class ProxyTest : public ::testing::Test {
 protected:
  /// Endpoints pointing at the fakes: every service at `upstream`, each Overpass instance at
  /// its own fake, the topographic template with its subdomain letter in the path.
  ProxyContext context();
  /// Starts the proxy server with the routes of `ctx` (called by `get` with `context()`
  /// when not called before).
  void start(const ProxyContext& ctx);
  /// GET (or `method`) of `target` on the proxy with the webview's Origin (or `origin`,
  /// none when empty).
  HttpResponse get(const std::string& target, const std::string& origin = kAppOrigin,
                   const std::string& method = "GET");

  fakes::FakeHttpServer upstream;
  fakes::FakeHttpServer overpass[4];
  std::unique_ptr<server::Server> proxy;
  std::unique_ptr<HttpClient> browser = std::make_unique<HttpClient>();
};

}  // namespace skarvel::proxies::testing
