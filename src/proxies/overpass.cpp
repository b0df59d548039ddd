// "/overpass": the query is posted to up to four Overpass instances raced by
// race_attempts; the first success is relayed and the requests still running are cancelled,
// all of them too when the browser goes away.
#include "core/log.hpp"
#include "proxies/overpass_race.hpp"
#include "proxies/upstream.hpp"
#include "server/responses.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <vector>

#ifndef SKARVEL_VERSION
#define SKARVEL_VERSION "0.0.0"
#endif

namespace skarvel::proxies {
namespace {

namespace asio = boost::asio;
using server::Response;

constexpr std::string_view kPaths[4] = {"/api/interpreter", "/api/interpreter",
                                        "/osm/tools/overpass/api/interpreter", "/api/interpreter"};
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

struct ForwardSettings {
  std::shared_ptr<HttpClient> client;
  std::chrono::milliseconds timeout;
  std::size_t max_body = 0;
};

// One forwarded request. Nothing when the request was cancelled by the race.
asio::awaitable<std::optional<Outcome>> forward_post(ForwardSettings s, std::string url,
                                                     std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  request.headers = {{"User-Agent", "SKARVEL/" SKARVEL_VERSION " (VFR flight planning app)"},
                     {"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.total_timeout = s.timeout;
  request.max_body_bytes = s.max_body;
  // The body is gathered here so that a failure after its first bytes reads as a reading
  // failure.
  auto received = std::make_shared<std::string>();
  request.on_data = [received](std::string_view piece) { received->append(piece); };
  HttpResponse response;
  std::optional<std::string> error;
  bool reading = false;
  try {
    response = co_await s.client->send(std::move(request));
  } catch (const HttpError& e) {
    error = e.what();
    reading = !received->empty() || e.kind() == HttpError::Kind::TooLarge;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) {
    auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) co_return std::nullopt;
    log_err(std::string("[overpass proxy] ") + (reading ? "lecture de " : "appel de ") + url +
            " impossible : " + *error);
    co_return Outcome{false, 502, std::move(*error)};
  }
  std::string text = decode_to_utf8(std::move(*received), charset_of(response.header("Content-Type").value_or("")));
  if (response.status >= 200 && response.status <= 299) co_return Outcome{true, response.status, std::move(text)};
  log_err("[overpass proxy] " + url + " a répondu " + http_status_text(response.status));
  co_return Outcome{false, response.status, std::move(text)};
}

}  // namespace

asio::awaitable<Response> handle_overpass(const ProxyContext& ctx, const server::Request& req) {
  if (req.query.empty()) {
    Response r;
    r.status = 400;
    r.headers = server::proxy_cors_headers(kPlainText);
    r.body = "Requête Overpass vide.";
    co_return r;
  }
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < ctx.endpoints.overpass.size(); ++i)
    if (!ctx.endpoints.overpass[i].empty()) urls.push_back(upstream_url(ctx.endpoints.overpass[i], kPaths[i]));
  ForwardSettings settings;
  try {
    settings.client = ctx.client();
  } catch (const std::exception& e) {
    log_err(std::string("[overpass proxy] ") + e.what());
    Response r = Response::text(502, e.what());
    r.headers = server::proxy_cors_headers(kPlainText);
    co_return r;
  }
  settings.timeout = ctx.overpass_timeout;
  settings.max_body = ctx.limits.overpass;
  Attempt attempt = [settings, urls, body = req.query](std::size_t i) {
    return forward_post(settings, urls[i], body);
  };
  // The race runs on a strand of its own: its requests complete on it. Cancelling this
  // handler cancels it, and every request it has started.
  co_await accept_cancellation();
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::optional<Outcome> outcome = co_await asio::co_spawn(
      strand, race_attempts(urls, ctx.overpass_stagger, std::move(attempt)), asio::use_awaitable);
  Response r;
  if (outcome && outcome->ok) {
    r.headers = server::proxy_cors_headers("application/json");
    r.body = std::move(outcome->text);
    co_return r;
  }
  if (outcome) {
    r.status = outcome->status;
    r.body = std::move(outcome->text);
  } else {
    r.status = 502;
    r.body = "Aucune instance Overpass disponible.";
  }
  r.headers = server::proxy_cors_headers(kPlainText);
  co_return r;
}

}  // namespace skarvel::proxies
