// "/ban": the national address search, relayed and re-encoded to UTF-8.
#include "core/log.hpp"
#include "proxies/upstream.hpp"
#include "server/responses.hpp"

namespace skarvel::proxies {

boost::asio::awaitable<server::Response> handle_ban(const ProxyContext& ctx, const server::Request& req) {
  HttpRequest request;
  request.url = upstream_url(ctx.endpoints.address_search, "/search/?") + req.query;
  request.max_body_bytes = ctx.limits.search;
  co_await accept_cancellation();  // a search whose browser went away is dropped upstream too
  std::string failure;
  try {
    auto client = ctx.client();
    HttpResponse response = co_await client->send(std::move(request));
    if (response.status < 200 || response.status > 299) {
      failure = http_status_text(response.status);
    } else {
      server::Response r;
      r.headers = server::proxy_cors_headers("application/json");
      r.body = std::move(response).text();
      co_return r;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_await end_if_cancelled();
  log_err("[ban proxy] " + failure);
  co_return server::cors_text(502, std::move(failure));
}

}  // namespace skarvel::proxies
