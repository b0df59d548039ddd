// The SIA routes on a loopback server, SOFIA and the eAIP played by one HTTPS fake whose
// test CA the routes' client is given.
#pragma once
#include "core/http_client.hpp"
#include "server/server.hpp"
#include "sia/sia.hpp"
#include "tests/fakes/fake_http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace skarvel::sia::testing {

/// Runs a request to completion on the runtime; transport failures throw.
HttpResponse perform(HttpClient& client, HttpRequest request);

/// The SIA routes on a local server of their own, on a free loopback port.
std::unique_ptr<server::Server> serve_sia_routes(const SiaContext& ctx);

/// GET of `target` on `local` with the webview's Origin.
HttpResponse webview_get(HttpClient& browser, const server::Server& local, const std::string& target);

/// A SOFIA answer page holding `message` in its message element.
std::string message_page(const std::string& message);

class SiaTest : public ::testing::Test {
 protected:
  /// Endpoints at the fake (SOFIA and the eAIP origin), the fake's CA, the test clock.
  SiaContext context();
  void start(const SiaContext& ctx);
  /// GET of `target` on the local server with the webview's Origin.
  HttpResponse get(const std::string& target);
  /// The requests the fake received on `path`.
  std::vector<fakes::RecordedRequest> requests_to(const std::string& path) const;

  /// The test clock moves only when told.
  void advance(std::chrono::seconds s) { offset_ += s.count(); }

  fakes::FakeHttpServer upstream{fakes::FakeHttpServerOptions{.tls = true}};
  std::unique_ptr<server::Server> local;
  std::unique_ptr<HttpClient> browser = std::make_unique<HttpClient>();
  std::shared_ptr<HttpClient> client;

 private:
  std::shared_ptr<std::atomic<long long>> offset_holder_ = std::make_shared<std::atomic<long long>>(0);
  std::atomic<long long>& offset_ = *offset_holder_;
};

}  // namespace skarvel::sia::testing
