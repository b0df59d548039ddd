/*
 * Obtains the current base address of the VAC charts from SOFIA and relays single charts built on
 * it. The base is taken from the answer's message element, checked against the configured eAIP
 * origin and only then cached. One handler returns the base and a chart address template as JSON;
 * the other validates the aerodrome code, builds the chart address and downloads it. That download
 * follows redirects by hand, so the same origin check applies to each hop.
 */
#include "sia/vac.hpp"

#include "core/http_status.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "server/responses.hpp"
#include "sia/notam_routes.hpp"
#include "sia/site_fetch.hpp"
#include "sia/sofia_client.hpp"

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/json.hpp"

namespace skarvel::sia {
namespace {

namespace asio = boost::asio;
using server::Request;
using server::Response;

constexpr std::string_view kChartPath = "/Atlas-VAC/PDF_AIPparSSection/VAC/AD/AD-2.";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Origin {
  std::string host;
  std::string port;
};

// The host and effective port of an absolute https address without user information.
std::optional<Origin> https_origin(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  const auto& u = *parsed;
  if (lower_ascii(u.scheme()) != "https" || u.has_userinfo() || u.encoded_host().empty()) return std::nullopt;
  std::string port = u.has_port() && !u.port().empty() ? std::string(u.port()) : "443";
  return Origin{lower_ascii(u.encoded_host()), std::move(port)};
}

// The aerodrome code of the chart route: 4 ASCII letters once trimmed and upper-cased.
std::optional<std::string> chart_code(std::string_view param) {
  std::string code(text::trim(param, " \t\n\r\f\v"));
  // " lfpg " gives "LFPG"; "LF1A" and "LFP" are refused. As only A to Z can remain, the code goes
  // into the address and the file name without escaping.
  if (code.size() != 4) return std::nullopt;
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return code;
}

}  // namespace

std::optional<std::string> VacLinkCache::fresh(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!slot_) return std::nullopt;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - slot_->second);
  // The age is in whole seconds, and one equal to kLifetime is already stale.
  if (elapsed >= kLifetime) return std::nullopt;
  return slot_->first;
}

void VacLinkCache::store(std::string base, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  slot_.emplace(std::move(base), now);
}

bool is_allowed_chart_url(std::string_view url, std::string_view allowed_origin) noexcept {
  try {
    auto got = https_origin(url);
    auto want = https_origin(allowed_origin);
    // Both addresses must parse as https, so an unusable configured origin refuses every address.
    // The catch turns an exception, such as a failed allocation, into a refusal because the
    // function is noexcept.
    return got && want && got->host == want->host && got->port == want->port;
  } catch (...) {
    return false;
  }
}

asio::awaitable<VacLink> fetch_vac_link(const SiaContext& ctx, VacLinkCache& cache) {
  // A cached base passed the origin check before it was stored, so it is returned without another
  // one.
  if (auto base = cache.fresh(ctx.now())) co_return VacLink{true, std::move(*base)};

  HttpRequest request;
  request.method = "POST";
  request.url = join_url(ctx.endpoints.sofia, "/sofia");
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
                     {"X-Requested-With", "XMLHttpRequest"}};
  request.body = encode_form_body({{":operation", "postgetlastlinkvacaerodrome"}});
  request.max_body_bytes = ctx.limits.sofia_page;
  request.same_origin_redirects = true;
  HttpResponse response;
  std::string error;
  bool failed = false;
  try {
    // Created inside the try block, so a failure to create the client is reported like a failed
    // request.
    auto client = ctx.client();
    response = co_await client->send(std::move(request));
  } catch (const std::exception& e) {
    error = e.what();
    failed = true;
  }
  if (failed) {
    // Awaited here because C++ forbids co_await inside a catch handler. It comes before the error
    // is returned, so that a cancelled request is not reported as an unreachable service.
    co_await end_if_cancelled();
    co_return VacLink{false, "SOFIA injoignable : " + error};
  }
  auto link = extract_message_div(std::move(response).text());
  if (!link) co_return VacLink{false, "Lien Atlas VAC introuvable dans la réponse SOFIA."};
  std::string base = link->substr(0, link->find("/Atlas-VAC/"));
  // Only https addresses on the eAIP's own origin: the chart address is built from this base.
  if (!base.starts_with("https://") || !is_allowed_chart_url(base, ctx.endpoints.eaip))
    co_return VacLink{false, "Lien Atlas VAC inattendu : " + *link};
  // Stored only after the check; a refused link leaves the cache unchanged.
  cache.store(base, ctx.now());
  co_return VacLink{true, std::move(base)};
}

asio::awaitable<Response> handle_vac_link(const SiaContext& ctx, VacLinkCache& cache, const Request&) {
  VacLink link = co_await fetch_vac_link(ctx, cache);
  if (!link.ok) {
    log_err("[sia vac-link] " + log_escape(link.text));
    co_return json_error(502, link.text);
  }
  Response r;
  r.headers = server::json_cors_headers();
  r.body = json::write(boost::json::object{
      {"eaipBase", link.text},
      {"pdfTemplate", link.text + std::string(kChartPath) + "{icao}.pdf"}});
  co_return r;
}

asio::awaitable<Response> handle_vac_pdf(const SiaContext& ctx, VacLinkCache& cache, const Request& req) {
  auto code = chart_code(req.param("icao"));
  // Tested before the link is fetched, so an invalid code causes no outgoing request.
  if (!code) co_return json_error(400, "Code OACI invalide.");
  VacLink link = co_await fetch_vac_link(ctx, cache);
  if (!link.ok) {
    log_err("[sia vac] " + log_escape(link.text));
    co_return json_error(502, link.text);
  }
  const std::string chart = link.text + std::string(kChartPath) + *code + ".pdf";

  // `url` moves along the redirects, while `chart` keeps the first address for the log.
  std::string url = chart;
  HttpResponse response;
  std::string error;
  bool failed = false;
  try {
    auto client = ctx.client();
    // `redirects` counts the hops already followed: a limit of 2 allows at most three requests.
    for (int redirects = 0;; ++redirects) {
      HttpRequest request;
      request.url = url;
      // Automatic following is off because each target must pass the origin check below before it
      // is requested.
      request.follow_redirects = false;
      request.max_body_bytes = ctx.limits.chart;
      response = co_await client->send(std::move(request));
      if (!is_redirect_status(response.status) || redirects >= ctx.limits.chart_redirects) break;
      // A redirect is followed only on the eAIP's origin, over https.
      auto next = redirect_target(url, response);
      // Leaving the loop here, or at the hop limit, keeps the redirect answer in `response`; its
      // 3xx status then takes the error branch below.
      if (!next || !is_allowed_chart_url(*next, ctx.endpoints.eaip)) break;
      url = std::move(*next);
    }
  } catch (const std::exception& e) {
    error = e.what();
    failed = true;
  }
  if (failed) {
    co_await end_if_cancelled();
    log_err("[sia vac] " + log_escape(error));
    co_return server::cors_text(502, std::move(error));
  }
  if (response.status < 200 || response.status > 299) {
    std::string status = http_status_code_text(response.status);
    log_err("[sia vac] " + log_escape(chart) + " → HTTP " + status);
    // A 404 is passed on as a missing chart; other failures, including a redirect that was not
    // followed, become 502. The message still shows the status received.
    co_return json_error(response.status == 404 ? 404 : 502,
                         "VAC " + *code + " indisponible sur le site du SIA (HTTP " + status + ").");
  }
  Response r;
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Content-Type", "application/pdf"},
               {"Content-Disposition", "inline; filename=\"VAC-" + *code + ".pdf\""}};
  r.body = std::move(response.body);
  co_return r;
}

}  // namespace skarvel::sia
