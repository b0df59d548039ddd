/*
 * Answers two kinds of NOTAM query by turning URL parameters into form fields for SOFIA. Each
 * handler checks its parameters and returns a 400 before any exchange starts, then derives two
 * forms from one set of common fields: the request itself and its preparation. Both end in
 * answer_exchange, which passes the pair to sofia_pib_request and wraps the result as an answer or
 * a 502.
 */
#include "sia/notam_routes.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "server/responses.hpp"
#include "sia/query.hpp"
#include "sia/sofia_client.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace skarvel::sia {
namespace {

namespace asio = boost::asio;
using server::Request;
using server::Response;

constexpr const char* kIcaosError = "Paramètre icaos invalide (codes OACI séparés par des virgules).";
// In this format 4830N00215E is 48°30' north, 2°15' east.
constexpr const char* kRouteError =
    "Paramètre route invalide : OACI départ et destination requis, points intermédiaires OACI ou "
    "DDMM[NS]DDDMM[EW].";
// Read as HHMM, the stated range runs from one minute to 96 hours.
constexpr const char* kDurationError = "Durée invalide (format HHMM, 0001 à 9600).";

// Present: as it stands, even empty; absent: five minutes ahead.
std::string valid_from_param(const Query& q) {
  auto it = q.find("valid_from");
  return it != q.end() ? it->second : default_valid_from();
}

// Repeats the field name for each value, in order: LFPG and LFPO under "aero[]" become two
// "aero[]" fields. An empty list adds none.
void append_pairs(Form& form, const char* name, const std::vector<std::string>& values) {
  for (const auto& v : values) form.emplace_back(name, v);
}

// The forms are taken by value so that the coroutine owns them while suspended. page and log_tag
// are only views: their text must outlive the exchange, as the literals passed below do.
asio::awaitable<Response> answer_exchange(const SiaContext& ctx, Form preparation, Form pib,
                                          std::string_view page, std::string_view log_tag) {
  PibResult result = co_await sofia_pib_request(ctx, std::move(preparation), std::move(pib), page);
  // The text field holds the reason on failure and the answer's body on success.
  if (!result.ok) {
    log_err(std::string(log_tag) + " " + log_escape(result.text));
    co_return json_error(502, result.text);
  }
  Response r;
  r.headers = server::json_cors_headers();
  r.body = std::move(result.text);
  co_return r;
}

}  // namespace

// Errors carry the same CORS headers as answers; without them a page of another origin could not
// read the message.
Response json_error(int status, const std::string& message) {
  Response r;
  r.status = status;
  r.headers = server::json_cors_headers();
  r.body = json::write(boost::json::object{{"error", message}});
  return r;
}

asio::awaitable<Response> handle_notam_aero(const SiaContext& ctx, const Request& req) {
  const Query q = parse_query(req.query);
  auto icaos = code_list(query_param_or_default(q, "icaos", ""));
  // all_of is true for an empty list, so emptiness needs its own test.
  if (icaos.empty() || !std::all_of(icaos.begin(), icaos.end(), [](const auto& c) { return is_code(c); }))
    co_return json_error(400, kIcaosError);
  std::string duration = query_param_or_default(q, "duration", "1200");
  if (!is_valid_duration(duration)) co_return json_error(400, kDurationError);
  std::string traffic = query_param_or_default(q, "traffic", "VI");
  std::string valid_from = valid_from_param(q);
  std::string uuid = time_based_uuid();

  Form common = notam_common_fields(valid_from, duration, traffic, uuid);
  append_pairs(common, "aero[]", icaos);
  // Copied before common is moved into the preparation, so both forms carry the same uuid and
  // start of validity.
  Form pib = common;
  pib.emplace_back(":operation", "postAeroPibRequest");
  Form preparation = route_session_form(std::move(common), "postAeroPibRequest",
                                        "/sofia/pages/prepa/notamaero.html", "", "false");
  co_return co_await answer_exchange(ctx, std::move(preparation), std::move(pib),
                                     "/sofia/pages/notamsearchaero.html", "[sia notam-aero]");
}

asio::awaitable<Response> handle_notam_route(const SiaContext& ctx, const Request& req) {
  const Query q = parse_query(req.query);
  auto route = code_list(query_param_or_default(q, "route", ""));
  // The size test comes first because front and back are undefined on an empty list. The two ends
  // must pass the stricter is_code; points between them need only is_valid_route_point.
  if (route.size() < 2 || !is_code(route.front()) || !is_code(route.back()) ||
      !std::all_of(route.begin(), route.end(), [](const auto& p) { return is_valid_route_point(p); }))
    co_return json_error(400, kRouteError);
  std::string duration = query_param_or_default(q, "duration", "1200");
  if (!is_valid_duration(duration)) co_return json_error(400, kDurationError);
  std::string traffic = query_param_or_default(q, "traffic", "VI");
  std::string fl_lower = query_param_or_default(q, "fl_lower", "0");
  std::string fl_upper = query_param_or_default(q, "fl_upper", "115");
  std::string width = query_param_or_default(q, "width", "20");
  std::string radius_ad = query_param_or_default(q, "radius_ad", "10");
  std::string valid_from = valid_from_param(q);
  std::string uuid = time_based_uuid();
  // An alternate that is not a code is left out without an error, whereas a bad route point
  // refuses the whole request.
  std::vector<std::string> alternates;
  for (auto& code : code_list(query_param_or_default(q, "alternates", "")))
    if (is_code(code)) alternates.push_back(std::move(code));

  Form common = notam_common_fields(valid_from, duration, traffic, uuid);
  common.emplace_back("fl_lower", std::move(fl_lower));
  common.emplace_back("fl_upper", std::move(fl_upper));
  common.emplace_back("width", std::move(width));
  common.emplace_back("radiusAD", std::move(radius_ad));
  append_pairs(common, "route[]", route);
  append_pairs(common, "alt[]", alternates);
  // The copy is taken after the last shared field: one added to common further down would not
  // reach this form.
  Form pib = common;
  pib.emplace_back(":operation", "postNarrowRoutePibRequest");
  Form preparation = route_session_form(std::move(common), "postNarrowRoutePibRequest",
                                        "/sofia/pages/prepa/notamroute.html", "N", "true");
  co_return co_await answer_exchange(ctx, std::move(preparation), std::move(pib), "/sofia/pages/notamform.html",
                                     "[sia notam-route]");
}

}  // namespace skarvel::sia
