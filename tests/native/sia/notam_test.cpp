// "/sia/notam-aero" and "/sia/notam-route" against a TLS fake of SOFIA.
#include "sia_fixture.hpp"

#include "core/json.hpp"
#include "sia/sofia_forms.hpp"

#include <regex>

namespace skarvel::sia::testing {
namespace {

using fakes::RecordedRequest;
using fakes::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The PIB as it stands in the page, with the brackets around CLSD escaped twice.
const std::string kPib = "{&quot;nbNotams&quot;:2,&quot;text&quot;:&quot;RWY 09/27 &amp;lt;CLSD&amp;gt;&quot;}";
// The body expected from the route after one round of unescaping. A second round would turn
// "&lt;CLSD&gt;" into "<CLSD>" and fail the comparison.
const std::string kPibText = "{\"nbNotams\":2,\"text\":\"RWY 09/27 &lt;CLSD&gt;\"}";

// Returns an empty string when the body has no uuid. When uuid is the last field, the search for
// "&" gives npos and the oversized length makes substr run to the end of the body.
std::string uuid_in(const std::string& body) {
  auto at = body.find("uuid=");
  if (at == std::string::npos) return {};
  return body.substr(at + 5, body.find('&', at) - at - 5);
}

// The five headers of a form post, in the order they were received.
std::vector<std::pair<std::string, std::string>> form_headers(const RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  // The outer loop runs over the received headers, so the result keeps their order. The name is
  // written as spelled in the list, which hides letter-case differences, and a header sent twice
  // would appear twice.
  for (const auto& [k, v] : r.headers)
    for (const char* name : {"Content-Type", "X-Requested-With", "Cookie", "Referer", "Origin"})
      if (server::iequals_ascii(k, name)) out.emplace_back(name, v);
  return out;
}

// Scripts the upstream for a whole exchange and holds the checks shared by the briefing, failure
// and parameter tests. A test calls script_sofia with the page its route opens, then replaces the
// preparation or PIB answer when that is what it studies.
class NotamRoutes : public SiaTest {
 protected:
  // A SOFIA that sets A and B on its page, B again on the preparation, then answers `pib`.
  void script_sofia(const std::string& page, ScriptedResponse pib = {200, {}, message_page(kPib)},
                    ScriptedResponse preparation = {200, {{"Set-Cookie", "B=2; Path=/"}}, "<html>ok</html>"}) {
    upstream.on(page, ScriptedResponse{200,
                                       {{"Content-Type", "text/html"},
                                        {"Set-Cookie", "A=1; Path=/sofia; HttpOnly"},
                                        {"Set-Cookie", "B=1"}},
                                       "<html>recherche</html>"});
    // Both posts go to the same path, so the answer is chosen by the body: only the preparation
    // carries "postsaveinsessionprepa". The responses are captured by value because the handler
    // runs after script_sofia has returned.
    upstream.on("/sofia", [pib, preparation](const RecordedRequest& r) {
      return r.body.find("postsaveinsessionprepa") != std::string::npos ? preparation : pib;
    });
  }

  std::string error_of(const HttpResponse& r) {
    return std::string(json::parse(r.body).as_object().at("error").as_string());
  }

  // Applied to 200, 400 and 502 answers alike: a page on another origin must be able to read the
  // error text too.
  void expect_json_headers(const HttpResponse& r) {
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  }
};

// Follows one briefing through the session page, the preparation and the PIB post, and compares
// both bodies byte for byte, so field order and encoding count as well as values.
TEST_F(NotamRoutes, AerodromeBriefingRunsTheThreeRequestsOfOneSession) {
  script_sofia("/sofia/pages/notamsearchaero.html");
  // The query decodes to "lfpg, lfpo", which must leave as two upper-case aero[] pairs without the
  // blank.
  auto answer = get("/sia/notam-aero?icaos=lfpg,%20lfpo&valid_from=2026-09-28T08:05:00Z");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kPibText);
  expect_json_headers(answer);

  auto seen = upstream.requests();
  // Fatal on purpose: the lines below index the three requests.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/sofia/pages/notamsearchaero.html");
  // Each exchange begins without cookies; those sent later come from its own responses.
  EXPECT_FALSE(seen[0].header("Cookie"));
  EXPECT_EQ(seen[0].header("User-Agent"), "Mozilla/5.0 (compatible; Skarvel/1.0)");

  const std::string page = upstream.base_url() + "/sofia/pages/notamsearchaero.html";
  // The uuid differs from run to run, so it is read from the preparation and then required in both
  // bodies through the common prefix. Two different uuids in one exchange would fail.
  const std::string uuid = uuid_in(seen[1].body);
  EXPECT_EQ(uuid.size(), 36u);
  // The query gives neither duration nor traffic, so their defaults 1200 and VI appear here.
  const std::string common = "valid_from=2026-09-28T08%3A05%3A00Z&duration=1200&traffic=VI&uuid=" + uuid +
                             "&isFromSofia=true&aero%5B%5D=LFPG&aero%5B%5D=LFPO";
  for (int i : {1, 2}) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, "/sofia");
  }
  EXPECT_EQ(seen[1].body, common +
                              "&%3Aoperation=postsaveinsessionprepa&operation=postAeroPibRequest"
                              "&target=%23id_zone_result&href=%2Fsofia%2Fpages%2Fprepa%2Fnotamaero.html"
                              "&typeVol=&departure_date=&departure_time=&lang=fr&routeVal=false");
  // The PIB post repeats the common fields and adds nothing but its operation.
  EXPECT_EQ(seen[2].body, common + "&%3Aoperation=postAeroPibRequest");
  using H = std::pair<std::string, std::string>;
  const H type{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"};
  const H xhr{"X-Requested-With", "XMLHttpRequest"};
  // The order of the headers is checked as well. The cookies come from the page without their Path
  // and HttpOnly attributes.
  EXPECT_THAT(form_headers(seen[1]), ElementsAre(type, xhr, H{"Cookie", "A=1; B=1"}, H{"Referer", page},
                                                 H{"Origin", upstream.base_url()}));
  // The preparation's new B reaches the PIB post; A keeps its first value.
  EXPECT_THAT(form_headers(seen[2]), ElementsAre(type, xhr, H{"Cookie", "A=1; B=2"}, H{"Referer", page},
                                                 H{"Origin", upstream.base_url()}));
}

TEST_F(NotamRoutes, RouteBriefingFormsCarryCorridorRoutePointsAndAlternates) {
  script_sofia("/sofia/pages/notamform.html");
  // Covers the lenient side of the parameters. A blank duration falls back to 1200, while an empty
  // valid_from is sent on empty instead of becoming the current time. The alternate XX is dropped
  // without an error, and the coordinate point is trimmed and upper-cased.
  auto answer = get("/sia/notam-route?route=LFCM,%204403n00348e%20,LFNU&alternates=lfmt,%20XX,%20LFNH"
                    "&fl_upper=65&traffic=V%20I&duration=%20&valid_from=");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kPibText);
  expect_json_headers(answer);

  auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/sofia/pages/notamform.html");
  const std::string uuid = uuid_in(seen[1].body);
  // Only fl_upper comes from the query; fl_lower 0, width 20 and radiusAD 10 are the defaults.
  const std::string common = "valid_from=&duration=1200&traffic=V%20I&uuid=" + uuid +
                             "&isFromSofia=true&fl_lower=0&fl_upper=65&width=20&radiusAD=10"
                             "&route%5B%5D=LFCM&route%5B%5D=4403N00348E&route%5B%5D=LFNU"
                             "&alt%5B%5D=LFMT&alt%5B%5D=LFNH";
  // Unlike the aerodrome form, the route form sends typeVol=N and routeVal=true.
  EXPECT_EQ(seen[1].body, common +
                              "&%3Aoperation=postsaveinsessionprepa&operation=postNarrowRoutePibRequest"
                              "&target=%23id_zone_result&href=%2Fsofia%2Fpages%2Fprepa%2Fnotamroute.html"
                              "&typeVol=N&departure_date=&departure_time=&lang=fr&routeVal=true");
  EXPECT_EQ(seen[2].body, common + "&%3Aoperation=postNarrowRoutePibRequest");
  EXPECT_EQ(seen[1].header("Referer"), upstream.base_url() + "/sofia/pages/notamform.html");
}

TEST_F(NotamRoutes, AbsentValidityStartIsFiveMinutesAheadInBothForms) {
  script_sofia("/sofia/pages/notamsearchaero.html");
  // Taken before the request, so that the start time computed by the route falls between this
  // clock reading and a later one.
  auto before = std::chrono::system_clock::now();
  ASSERT_EQ(get("/sia/notam-aero?icaos=LFPG&duration=9600").status, 200);
  auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 3u);
  std::smatch m;
  // The colons are matched in their encoded form, since the pattern runs on the raw body.
  const std::regex form("^valid_from=(\\d{4}-\\d\\d-\\d\\dT\\d\\d%3A\\d\\d%3A\\d\\dZ)&duration=9600&");
  ASSERT_TRUE(std::regex_search(seen[1].body, m, form)) << seen[1].body;
  // The start time is computed once per exchange; computing it again for the second post could
  // give a later second.
  EXPECT_THAT(seen[2].body, StartsWith("valid_from=" + m[1].str() + "&"));
  EXPECT_EQ(uuid_in(seen[1].body), uuid_in(seen[2].body));
  std::string expected_low = percent_encode(valid_from_text(before));
  std::string expected_high = percent_encode(valid_from_text(std::chrono::system_clock::now()));
  // Comparing text is enough here: the timestamps have a fixed width with the largest unit first,
  // so alphabetical order is time order.
  EXPECT_GE(m[1].str(), expected_low);
  EXPECT_LE(m[1].str(), expected_high);
}

// The route does not parse the message. Plain text goes out with status 200 and still carries the
// JSON content type.
TEST_F(NotamRoutes, PibThatIsNotJsonIsPassedOnUnread) {
  script_sofia("/sofia/pages/notamsearchaero.html", {200, {}, message_page("Service en maintenance")});
  auto answer = get("/sia/notam-aero?icaos=LFPG");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "Service en maintenance");
  expect_json_headers(answer);
}

// One way for the exchange to fail: the three scripted answers, the error expected and the step at
// which the requests must stop. The rows are filled by position, so a new field belongs at the
// end, with a default.
struct ExchangeFailure {
  // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
  std::string name;
  ScriptedResponse page;
  ScriptedResponse preparation;
  ScriptedResponse pib;
  std::string error;  // exact, or the prefix when `prefix_only`
  int last_step;  // 1 the session page, 2 the preparation, 3 the PIB post
  bool prefix_only = false;
};

ScriptedResponse page_with(std::vector<std::pair<std::string, std::string>> headers) {
  return {200, std::move(headers), "<html>page</html>"};
}
const ScriptedResponse kPage = page_with({{"Set-Cookie", "JSESSIONID=s1; Path=/"}});
const ScriptedResponse kPrepared{200, {}, ""};
// Copies kPib while the file's globals are initialised, in order of definition, so it has to stay
// below kPib.
const ScriptedResponse kAnswered{200, {}, message_page(kPib)};
// Ends the connection without any status line. The error text then comes from the client, which is
// why the rows using it compare only a prefix.
ScriptedResponse closed() {
  ScriptedResponse r;
  r.close_without_answer = true;
  return r;
}

class NotamFailures : public NotamRoutes, public ::testing::WithParamInterface<ExchangeFailure> {};

// Each failure must give the same text in the 502 body and in the log, and must stop the exchange
// at the step that failed.
TEST_P(NotamFailures, EndTheExchangeWith502AndOneLogLine) {
  const auto& c = GetParam();
  upstream.on("/sofia/pages/notamsearchaero.html", c.page);
  upstream.on("/sofia", [c](const RecordedRequest& r) {
    return r.body.find("postsaveinsessionprepa") != std::string::npos ? c.preparation : c.pib;
  });
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/notam-aero?icaos=LFPG");
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(answer.status, 502);
  expect_json_headers(answer);
  std::string error = error_of(answer);
  if (c.prefix_only) {
    EXPECT_THAT(error, StartsWith(c.error));
    // Something must follow the prefix, otherwise the client's reason was lost.
    EXPECT_GT(error.size(), c.error.size());
  } else {
    EXPECT_EQ(error, c.error);
    // Compares the raw body too, so an additional key or different escaping fails even if the
    // parsed error matches.
    EXPECT_EQ(answer.body, "{\"error\":" + [&] { std::string s; json::append_string(s, c.error); return s; }() + "}");
  }
  // Equality rather than a search: a second log line would fail.
  EXPECT_EQ(log, "[sia notam-aero] " + error + "\n");
  // The steps reached (a connection closed without answer may be retried once by the client).
  int last_step = 0;
  // Classifies each recorded request as step 1, 2 or 3. A repeated step is accepted because of the
  // retry, a step backwards is not, and the last one seen must be where the exchange was meant to
  // end.
  for (const auto& r : upstream.requests()) {
    int step = r.method == "GET" ? 1 : r.body.find("postsaveinsessionprepa") != std::string::npos ? 2 : 3;
    EXPECT_GE(step, last_step);
    last_step = step;
  }
  EXPECT_EQ(last_step, c.last_step);
}

// The rows fix which text wins. A refusal that carries a Message element reports that message, and
// one without it reports the HTTP status. A PIB answer without the element is unreadable even with
// status 200. A cookie without "=" counts as no cookie at all.
INSTANTIATE_TEST_SUITE_P(
    Sofia, NotamFailures,
    ::testing::Values(
        ExchangeFailure{"NoCookie", page_with({}), kPrepared, kAnswered,
                        "SOFIA n'a pas fourni de cookie de session.", 1},
        ExchangeFailure{"CookieWithoutValue", page_with({{"Set-Cookie", "flag; Path=/"}}), kPrepared, kAnswered,
                        "SOFIA n'a pas fourni de cookie de session.", 1},
        ExchangeFailure{"PreparationForbidden", kPage, {403, {}, "<html>interdit</html>"}, kAnswered,
                        "SOFIA (session) : HTTP 403 Forbidden", 2},
        ExchangeFailure{"PreparationRefusedWithMessage", kPage, {500, {}, message_page("Session expir&eacute;e &amp; close")},
                        kAnswered, "SOFIA (session) : Session expir&eacute;e & close", 2},
        ExchangeFailure{"PreparationUnanswered", kPage, closed(), kAnswered, "SOFIA (session) : ", 2, true},
        ExchangeFailure{"PibRefusedWithMessage", kPage, kPrepared, {500, {}, message_page("Erreur interne")},
                        "SOFIA : Erreur interne", 3},
        ExchangeFailure{"PibWithoutMessage", kPage, kPrepared, {200, {}, "<html>rien</html>"},
                        "Réponse SOFIA illisible (HTTP 200 OK).", 3},
        ExchangeFailure{"PibUnknownStatus", kPage, kPrepared, {599, {}, ""},
                        "Réponse SOFIA illisible (HTTP 599 <unknown status code>).", 3},
        ExchangeFailure{"PibUnanswered", kPage, kPrepared, closed(), "SOFIA (PIB) : ", 3, true}),
    [](const auto& info) { return info.param.name; });

// SOFIA is https only: a redirect to plain http or to another origin is never requested
// (a PIB read over plain http would reach the page as the briefing).
TEST_F(NotamRoutes, RedirectsLeavingSofiaAreRefused) {
  fakes::FakeHttpServer elsewhere;
  // This server would hand out a usable cookie and a valid PIB, so a redirect that was followed
  // would look like a success.
  elsewhere.otherwise(ScriptedResponse{200, {{"Set-Cookie", "A=1"}}, message_page(kPib)});
  const std::string page = "/sofia/pages/notamsearchaero.html";
  const std::string away = elsewhere.base_url() + "/sofia";
  // The message names the origin that redirected, with its port, then the target.
  const std::string from = "redirection refusée de 127.0.0.1:" + std::to_string(upstream.port()) + " vers ";
  ScriptedResponse prepared{200, {{"Set-Cookie", "B=2"}}, "<html>ok</html>"};
  struct Case {
    std::string name;
    ScriptedResponse page, preparation, pib;
    std::string error;  // start of the message; empty: the briefing arrives
  } cases[] = {
      {"page", {302, {{"Location", away}}, ""}, prepared, {200, {}, message_page(kPib)}, "SOFIA injoignable : " + from},
      {"preparation", {200, {{"Set-Cookie", "A=1"}}, ""}, {307, {{"Location", away}}, ""}, {200, {}, message_page(kPib)},
       "SOFIA (session) : " + from},
      {"pib", {200, {{"Set-Cookie", "A=1"}}, ""}, prepared, {307, {{"Location", away}}, ""}, "SOFIA (PIB) : " + from},
      {"pib-to-other-port", {200, {{"Set-Cookie", "A=1"}}, ""}, prepared,
       {302, {{"Location", "https://127.0.0.1:1/sofia"}}, ""}, "SOFIA (PIB) : " + from + "https://127.0.0.1:1"},
      {"page-at-home", {302, {{"Location", "/sofia/pages/moved.html"}}, ""}, prepared, {200, {}, message_page(kPib)}, ""},
  };
  // Each case registers its answers again on the same upstream, so a case must script all the
  // paths it uses.
  for (const auto& c : cases) {
    upstream.on(page, c.page);
    // Target of the "page-at-home" case. The redirecting answer sets no cookie, so the session can
    // only get A=1 from here, which proves that a redirect within the origin is followed.
    upstream.on("/sofia/pages/moved.html", ScriptedResponse{200, {{"Set-Cookie", "A=1"}}, ""});
    upstream.on("/sofia", [c](const RecordedRequest& r) {
      return r.body.find("postsaveinsessionprepa") != std::string::npos ? c.preparation : c.pib;
    });
    ::testing::internal::CaptureStderr();
    auto answer = get("/sia/notam-aero?icaos=LFPG");
    ::testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      EXPECT_EQ(answer.status, 200) << c.name;
      EXPECT_EQ(answer.body, kPibText) << c.name;
    } else {
      EXPECT_EQ(answer.status, 502) << c.name;
      EXPECT_THAT(error_of(answer), StartsWith(c.error)) << c.name;
    }
  }
  // Checked after all cases: the refusal has to come before any contact with the other server, not
  // after reading its answer.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(NotamRoutes, UnreachableSofiaAnswers502WithTheClientsText) {
  SiaContext ctx = context();
  ctx.endpoints.sofia = "https://127.0.0.1:1";
  // Started by hand because get() would otherwise start a server with the default context, whose
  // SOFIA is reachable.
  start(ctx);
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/notam-route?route=LFCM,LFNU");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  expect_json_headers(answer);
  EXPECT_THAT(error_of(answer), StartsWith("SOFIA injoignable : "));
  EXPECT_THAT(log, StartsWith("[sia notam-route] SOFIA injoignable : "));
  // The client's text is not known in advance, but it must not split the log entry over several
  // lines.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(NotamRoutes, OversizedPibFailsInsteadOfFillingMemory) {
  SiaContext ctx = context();
  // The session page and the preparation stay far below 4096 bytes, so only the PIB with its 8192
  // characters crosses the limit.
  ctx.limits.sofia_page = 4096;
  start(ctx);
  script_sofia("/sofia/pages/notamsearchaero.html", {200, {}, message_page(std::string(8192, 'x'))});
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/notam-aero?icaos=LFPG");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  // The prefix shows that the failure is reported for the PIB post, not for the earlier steps.
  EXPECT_THAT(error_of(answer), StartsWith("SOFIA (PIB) : "));
}

struct BadQuery {
  std::string target;
  std::string error;
};

class NotamParameters : public NotamRoutes, public ::testing::WithParamInterface<BadQuery> {};

TEST_P(NotamParameters, AreRefusedWith400BeforeAnyNetwork) {
  // SOFIA is scripted to answer normally, so a parameter that slipped through the checks would
  // show up as recorded requests.
  script_sofia("/sofia/pages/notamsearchaero.html");
  ::testing::internal::CaptureStderr();
  auto answer = get(GetParam().target);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 400);
  expect_json_headers(answer);
  EXPECT_EQ(error_of(answer), GetParam().error);
  EXPECT_EQ(upstream.request_count(), 0u);
  // A bad parameter is the caller's mistake and leaves no log line, unlike a failed exchange.
  EXPECT_EQ(log, "");
}

const std::string kIcaos = "Paramètre icaos invalide (codes OACI séparés par des virgules).";
const std::string kRoute =
    "Paramètre route invalide : OACI départ et destination requis, points intermédiaires OACI ou DDMM[NS]DDDMM[EW].";
const std::string kDuration = "Durée invalide (format HHMM, 0001 à 9600).";

// The row with both a bad code and duration 0000 expects the icaos text, so codes are checked
// before the duration. Coordinates are refused as the first or last route point and accepted only
// between two codes.
INSTANTIATE_TEST_SUITE_P(
    Routes, NotamParameters,
    ::testing::Values(BadQuery{"/sia/notam-aero", kIcaos}, BadQuery{"/sia/notam-aero?icaos=,%20,%20", kIcaos},
                      BadQuery{"/sia/notam-aero?icaos=%20%20", kIcaos}, BadQuery{"/sia/notam-aero?icaos=LFP", kIcaos},
                      BadQuery{"/sia/notam-aero?icaos=LFPG,LFPGXYZ", kIcaos},
                      BadQuery{"/sia/notam-aero?icaos=LFP&duration=0000", kIcaos},
                      BadQuery{"/sia/notam-aero?icaos=LFPG&duration=9601", kDuration},
                      BadQuery{"/sia/notam-aero?icaos=LFPG&duration=0000", kDuration},
                      BadQuery{"/sia/notam-aero?icaos=LFPG&duration=123", kDuration},
                      BadQuery{"/sia/notam-aero?icaos=LFPG&duration=12345", kDuration},
                      BadQuery{"/sia/notam-aero?icaos=LFPG&duration=12a0", kDuration},
                      BadQuery{"/sia/notam-route", kRoute}, BadQuery{"/sia/notam-route?route=LFCM", kRoute},
                      BadQuery{"/sia/notam-route?route=4403N00348E,LFNU", kRoute},
                      BadQuery{"/sia/notam-route?route=LFCM,4403N00348E", kRoute},
                      BadQuery{"/sia/notam-route?route=LFCM,4403X00348E,LFNU", kRoute},
                      BadQuery{"/sia/notam-route?route=LFCM,LFNU&duration=0", kDuration}));

}  // namespace
}  // namespace skarvel::sia::testing
