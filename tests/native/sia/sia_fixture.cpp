/*
 * Runs the routes on a real local server, with a fake upstream standing in for both remote
 * services. A test may adjust the result of context() and pass it to start(); otherwise the first
 * get() does so with the defaults. Requests then go through the browser client to the local
 * server, whose own client calls the upstream.
 */
#include "sia_fixture.hpp"

#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>

namespace skarvel::sia::testing {

// Loopback fakes only: a proxy from the environment must never be asked.
static const bool kNoProxy = (::setenv("no_proxy", "*", 1), ::setenv("NO_PROXY", "*", 1), true);

HttpResponse perform(HttpClient& client, HttpRequest request) {
  auto fut = asio::co_spawn(
      Runtime::get().io(),
      [&client, r = std::move(request)]() mutable -> asio::awaitable<HttpResponse> {
        co_return co_await client.send(std::move(r));
      },
      asio::use_future);
  // Blocks until the coroutine ends, which keeps the captured client reference valid, and rethrows
  // what it threw.
  return fut.get();
}

std::string message_page(const std::string& message) {
  return "<html><body><div id=\"page\"><div id=\"Message\">" + message + "</div></div></body></html>";
}

SiaContext SiaTest::context() {
  SiaContext ctx;
  ctx.endpoints.sofia = upstream.base_url();
  ctx.endpoints.eaip = upstream.base_url();
  // Created once and kept, so later contexts share the client and its trust in the fake's
  // certificate.
  if (!client) {
    HttpClientOptions options;
    options.ca_file = upstream.ca_file();
    client = std::make_shared<HttpClient>(options);
  }
  ctx.client = [c = client] { return c; };
  const auto start = std::chrono::steady_clock::now();
  // The clock stands still at `start` plus the shared offset, so changing the offset moves time
  // without sleeping.
  ctx.now = [start, holder = offset_holder_] { return start + std::chrono::seconds(holder->load()); };
  return ctx;
}

std::unique_ptr<server::Server> serve_sia_routes(const SiaContext& ctx) {
  server::Router router;
  add_sia_routes(router, ctx);
  server::ServerOptions options;
  // Port 0 lets the system pick a free port, which webview_get reads back from the server.
  options.port = 0;
  auto local = std::make_unique<server::Server>(std::move(router), options);
  local->start();
  return local;
}

HttpResponse webview_get(HttpClient& browser, const server::Server& local, const std::string& target) {
  HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(local.port()) + target;
  r.headers.emplace_back("Origin", "skarvel-app://localhost");
  return perform(browser, std::move(r));
}

void SiaTest::start(const SiaContext& ctx) {
  local = serve_sia_routes(ctx);
}

HttpResponse SiaTest::get(const std::string& target) {
  if (!local) start(context());
  return webview_get(*browser, *local, target);
}

std::vector<fakes::RecordedRequest> SiaTest::requests_to(const std::string& path) const {
  std::vector<fakes::RecordedRequest> out;
  for (auto& r : upstream.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace skarvel::sia::testing
