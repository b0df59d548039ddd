// "/overpass": the query is posted to up to four Overpass instances, a new one joining the
// race when the previous one fails or stays silent for the stagger delay; the first success
// is relayed and the requests still running are cancelled.
#include "core/log.hpp"
#include "proxies/upstream.hpp"
#include "server/responses.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <deque>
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

struct Outcome {
  bool ok = false;
  int status = 0;  // of a failure
  std::string text;
};

struct ForwardSettings {
  std::shared_ptr<HttpClient> client;
  std::chrono::milliseconds timeout;
  std::size_t max_body = 0;
};

// One forwarded request. Nothing when the request was cancelled by the race.
asio::awaitable<std::optional<Outcome>> forward_post(const ForwardSettings& s, std::string url,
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
  std::string text = decode_to_utf8(*received, charset_of(response.header("Content-Type").value_or("")));
  if (response.status >= 200 && response.status <= 299) co_return Outcome{true, response.status, std::move(text)};
  log_err("[overpass proxy] " + url + " a répondu " + http_status_text(response.status));
  co_return Outcome{false, response.status, std::move(text)};
}

// What the race and its requests share; every member is touched on the race's strand only.
struct Race {
  explicit Race(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;  // cancelled by every outcome
  std::deque<Outcome> ready;
  std::array<asio::cancellation_signal, 4> signals;
  std::array<bool, 4> running{};
};

asio::awaitable<void> run_request(std::shared_ptr<Race> race, std::size_t index, ForwardSettings settings,
                                  std::string url, std::string body) {
  auto outcome = co_await forward_post(settings, std::move(url), std::move(body));
  race->running[index] = false;
  if (!outcome) co_return;
  race->ready.push_back(std::move(*outcome));
  race->wake.cancel();
}

// Cancels the requests still running when the race ends, however it ends.
struct AbandonRunning {
  std::shared_ptr<Race> race;
  ~AbandonRunning() {
    for (std::size_t i = 0; i < race->signals.size(); ++i)
      if (race->running[i]) race->signals[i].emit(asio::cancellation_type::terminal);
  }
};

asio::awaitable<Response> run_race(std::vector<std::string> urls, ForwardSettings settings,
                                   std::chrono::milliseconds stagger, std::string body) {
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex);
  AbandonRunning abandon{race};
  std::size_t next = 0, in_flight = 0;
  std::optional<Outcome> last_failure;
  auto start_next = [&] {
    std::size_t i = next++;
    ++in_flight;
    race->running[i] = true;
    asio::co_spawn(ex, run_request(race, i, settings, urls[i], body),
                   asio::bind_cancellation_slot(race->signals[i].slot(), [race](std::exception_ptr) {}));
  };

  if (!urls.empty()) start_next();
  for (;;) {
    if (!race->ready.empty()) {  // an outcome is always taken before the delay is looked at
      Outcome outcome = std::move(race->ready.front());
      race->ready.pop_front();
      --in_flight;
      if (outcome.ok) {
        Response r;
        r.headers = server::proxy_cors_headers("application/json");
        r.body = std::move(outcome.text);
        co_return r;
      }
      last_failure = std::move(outcome);
      if (next < urls.size()) start_next();
      continue;
    }
    if (in_flight == 0 && next == urls.size()) break;
    if (next < urls.size())
      race->wake.expires_after(stagger);
    else
      race->wake.expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!race->ready.empty()) continue;
    if (!ec) {
      if (next < urls.size()) start_next();
    } else if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }

  Response r;
  if (last_failure) {
    r.status = last_failure->status;
    r.body = std::move(last_failure->text);
  } else {
    r.status = 502;
    r.body = "Aucune instance Overpass disponible.";
  }
  r.headers = server::proxy_cors_headers(kPlainText);
  co_return r;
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
  // The race runs on a strand of its own: its requests complete on it.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, run_race(std::move(urls), std::move(settings), ctx.overpass_stagger, req.query),
                                    asio::use_awaitable);
}

}  // namespace skarvel::proxies
