/*
 * Carries out a briefing exchange in three steps that must run in order: a page that opens the
 * session, a post that stores the preparation in it, and a post that asks for the PIB. One cookie
 * jar ties them together and is updated between steps. Each step turns its exception into a French
 * message naming the stage, after checking that the failure was not a cancellation.
 */
#include "sia/sofia_client.hpp"

#include "core/http_status.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace skarvel::sia {
namespace {

namespace asio = boost::asio;

PibResult failure(std::string message) { return {false, std::move(message)}; }

bool success(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

// Called after a caught failure, because a cancelled request also surfaces as an exception and
// would otherwise be reported as a service error.
asio::awaitable<void> end_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

// The cookie string is fixed by the caller for this one post; cookies set by the answer are for
// the caller to collect.
asio::awaitable<HttpResponse> sofia_post_form(const SiaContext& ctx, HttpClient& client, std::string cookie,
                                              std::string referer, const Form& form) {
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(ctx.endpoints.sofia, "/sofia");
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
                     {"X-Requested-With", "XMLHttpRequest"},
                     {"Cookie", std::move(cookie)},
                     {"Referer", std::move(referer)},
                     {"Origin", ctx.endpoints.sofia}};
  request.body = encode_form_body(form);
  request.max_body_bytes = ctx.limits.sofia_page;
  request.same_origin_redirects = true;  // SOFIA is https only: a redirect never leaves it
  co_return co_await client.send(std::move(request));
}

// Both forms are taken by value, so they live in the coroutine frame across every suspension.
asio::awaitable<PibResult> sofia_pib_request(const SiaContext& ctx, Form preparation, Form pib,
                                             std::string_view page_path) {
  const std::string page = join_url(ctx.endpoints.sofia, page_path);
  CookieJar jar;
  std::shared_ptr<HttpClient> client;
  std::string error;
  bool failed = false;

  // 1. The session page, for its cookies only: its body is dropped as it arrives.
  HttpResponse session;
  try {
    client = ctx.client();
    HttpRequest request;
    request.url = page;
    request.max_body_bytes = ctx.limits.sofia_page;
    request.same_origin_redirects = true;
    request.on_data = [](std::string_view) {};
    session = co_await client->send(std::move(request));
  } catch (const std::exception& e) {
    error = e.what();
    failed = true;
  }
  // Waiting for the cancellation test has to happen outside the catch block, where co_await is
  // forbidden; the two later steps follow the same pattern.
  if (failed) {
    co_await end_if_cancelled();
    co_return failure("SOFIA injoignable : " + error);
  }
  collect_session_cookies(jar, session.headers);
  // The session page's status is not consulted: what counts is that it set at least one cookie.
  if (jar.empty()) co_return failure("SOFIA n'a pas fourni de cookie de session.");

  // 2. The route preparation, stored in the session.
  HttpResponse prepared;
  try {
    prepared = co_await sofia_post_form(ctx, *client, cookie_header_value(jar), page, preparation);
  } catch (const std::exception& e) {
    error = e.what();
    failed = true;
  }
  if (failed) {
    co_await end_if_cancelled();
    co_return failure("SOFIA (session) : " + error);
  }
  // Merged before the status is judged; a cookie of the same name replaces the earlier one, and
  // the third request sends the result.
  collect_session_cookies(jar, prepared.headers);
  if (!success(prepared.status)) {
    // Read before the response is moved from on the next line. The service's own message is
    // preferred, with the bare HTTP status as fallback.
    int status = prepared.status;
    auto message = extract_message_div(std::move(prepared).text());
    co_return failure("SOFIA (session) : " + (message ? *message : "HTTP " + http_status_code_text(status)));
  }

  // 3. The PIB itself, with the cookies as they now stand.
  HttpResponse answered;
  try {
    answered = co_await sofia_post_form(ctx, *client, cookie_header_value(jar), page, pib);
  } catch (const std::exception& e) {
    error = e.what();
    failed = true;
  }
  if (failed) {
    co_await end_if_cancelled();
    co_return failure("SOFIA (PIB) : " + error);
  }
  int status = answered.status;
  auto message = extract_message_div(std::move(answered).text());
  // A missing message element is reported first, whatever the status; with an element present, the
  // status decides whether its text is the PIB or an error message.
  if (!message) co_return failure("Réponse SOFIA illisible (HTTP " + http_status_code_text(status) + ").");
  if (!success(status)) co_return failure("SOFIA : " + *message);
  co_return PibResult{true, std::move(*message)};
}

}  // namespace skarvel::sia
