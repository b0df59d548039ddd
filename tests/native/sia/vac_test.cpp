// "/sia/vac-link" and "/sia/vac/:icao" against one TLS fake playing SOFIA and the eAIP.
#include "sia_fixture.hpp"

#include "core/json.hpp"
#include "sia/vac.hpp"

namespace skarvel::sia::testing {
namespace {

using fakes::RecordedRequest;
using fakes::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const std::string kCycle = "/media/dvd/eAIP_27_NOV_2025";
const std::string kChartPath = kCycle + "/Atlas-VAC/PDF_AIPparSSection/VAC/AD/AD-2.LFPG.pdf";
// The length is passed because of the NUL after the first line: a plain C string would end there
// and the bytes behind it would not be tested.
const std::string kPdf("%PDF-1.7\n\0\xff chart", 18);

class VacRoutes : public SiaTest {
 protected:
  // What the routes should make of the scripted link: everything before "/Atlas-VAC".
  std::string base() const { return upstream.base_url() + kCycle; }
  // SOFIA answers `link` as the current Atlas VAC link.
  void script_link(const std::string& link) {
    upstream.on("/sofia", ScriptedResponse{200, {{"Content-Type", "text/html; charset=utf-8"}},
                                           message_page(link)});
  }
  void script_link() { script_link(base() + "/Atlas-VAC/FR/VACProduitPartie.htm"); }
  // Each POST means that the link was asked for anew, so this count shows whether the kept link
  // was used.
  std::size_t sofia_posts() const { return requests_to("/sofia").size(); }
  std::string error_of(const HttpResponse& r) {
    return std::string(json::parse(r.body).as_object().at("error").as_string());
  }
};

TEST_F(VacRoutes, LinkAnswersTheEaipBaseAndTheChartTemplate) {
  script_link();
  auto answer = get("/sia/vac-link");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  auto doc = json::parse(answer.body).as_object();
  EXPECT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.at("eaipBase").as_string(), base());
  // "{icao}" is left in the answer as it is, for the caller to fill in.
  EXPECT_EQ(doc.at("pdfTemplate").as_string(), base() + "/Atlas-VAC/PDF_AIPparSSection/VAC/AD/AD-2.{icao}.pdf");

  auto seen = upstream.requests();
  // The link route asks SOFIA once and does not touch the eAIP.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/sofia");
  // "%3A" is an encoded colon: the field is named ":operation".
  EXPECT_EQ(seen[0].body, "%3Aoperation=postgetlastlinkvacaerodrome");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(seen[0].header("X-Requested-With"), "XMLHttpRequest");
  // The local request carried the webview's Origin, and none of it may reach SOFIA: the routes
  // write their own request instead of forwarding the one they received.
  EXPECT_FALSE(seen[0].header("Cookie"));
  EXPECT_FALSE(seen[0].header("Referer"));
  EXPECT_FALSE(seen[0].header("Origin"));
}

TEST_F(VacRoutes, ChartIsRelayedWithItsFileName) {
  script_link();
  // The fake calls the chart octet-stream, yet the answer must say application/pdf: the type comes
  // from the route, not from upstream.
  upstream.on(kChartPath, ScriptedResponse{200, {{"Content-Type", "application/octet-stream"}}, kPdf});
  // The spaces are trimmed and the code is put in upper case, since the chart is scripted only
  // under AD-2.LFPG.pdf.
  auto answer = get("/sia/vac/%20lfpg%20");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kPdf);
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [k, v] : answer.headers)
    for (const char* n : {"Access-Control-Allow-Origin", "Content-Type", "Content-Disposition"})
      if (server::iequals_ascii(k, n)) named.emplace_back(n, v);
  using H = std::pair<std::string, std::string>;
  EXPECT_THAT(named, ElementsAre(H{"Access-Control-Allow-Origin", "*"}, H{"Content-Type", "application/pdf"},
                                 H{"Content-Disposition", "inline; filename=\"VAC-LFPG.pdf\""}));
  auto charts = requests_to(kChartPath);
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].method, "GET");
}

TEST_F(VacRoutes, LinkIsKeptSixHours) {
  script_link();
  upstream.on(kChartPath, ScriptedResponse{200, {}, kPdf});
  EXPECT_EQ(get("/sia/vac/LFPG").status, 200);
  // At 5 hours the link is still kept, for both routes. Two hours later it is 7 hours old, past
  // the limit of 6, and SOFIA is asked again.
  advance(std::chrono::hours(5));
  EXPECT_EQ(get("/sia/vac/LFPG").status, 200);
  EXPECT_EQ(get("/sia/vac-link").status, 200);
  EXPECT_EQ(sofia_posts(), 1u);
  advance(std::chrono::hours(2));
  EXPECT_EQ(get("/sia/vac/LFPG").status, 200);
  EXPECT_EQ(sofia_posts(), 2u);
  // One download for each of the three chart requests: the link is kept, the charts are not.
  EXPECT_EQ(requests_to(kChartPath).size(), 3u);
}

TEST(VacLinkCacheSlot, FreshForFewerThan21600WholeSeconds) {
  VacLinkCache cache;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  EXPECT_FALSE(cache.fresh(t0));
  cache.store("https://a", t0);
  EXPECT_EQ(cache.fresh(t0 + std::chrono::seconds(21'599) + std::chrono::milliseconds(999)), "https://a");
  EXPECT_FALSE(cache.fresh(t0 + std::chrono::seconds(21'600)));
  // Storing again restarts the age from the new instant, so the slot answers with the new link one
  // second later.
  cache.store("https://b", t0 + std::chrono::seconds(21'600));
  EXPECT_EQ(cache.fresh(t0 + std::chrono::seconds(21'601)), "https://b");
}

struct LinkFault {
  std::string name;
  std::string page;  // SOFIA's answer; "{base}" is replaced by the fake's origin
  std::string error;
};

class VacLinkFaults : public VacRoutes, public ::testing::WithParamInterface<LinkFault> {};

// Fills in what is known only once the fake has its port. Both markers are six characters long,
// hence the 6. The values must not contain the markers, because each search starts again from the
// beginning.
std::string fill(std::string s, const std::string& origin, const std::string& port) {
  for (auto at = s.find("{base}"); at != std::string::npos; at = s.find("{base}")) s.replace(at, 6, origin);
  for (auto at = s.find("{port}"); at != std::string::npos; at = s.find("{port}")) s.replace(at, 6, port);
  return s;
}

TEST_P(VacLinkFaults, Answer502OnBothRoutesAndAreNotKept) {
  const auto& c = GetParam();
  const std::string port = std::to_string(upstream.port());
  upstream.on("/sofia", ScriptedResponse{200, {}, fill(c.page, upstream.base_url(), port)});
  // Any other path gets a good PDF. A chart fetched in spite of the refused link would then
  // succeed and show up in the checks below.
  upstream.otherwise({200, {}, kPdf});
  // Filled with the same values as the page, because the message repeats the refused link word for
  // word.
  const std::string error = fill(c.error, upstream.base_url(), port);
  for (const char* target : {"/sia/vac-link", "/sia/vac/LFPG"}) {
    SCOPED_TRACE(target);
    ::testing::internal::CaptureStderr();
    auto answer = get(target);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(error_of(answer), error);
    // The literal is wrapped in a std::string so that the characters are compared and not two
    // pointers.
    EXPECT_EQ(log, std::string(target == std::string("/sia/vac-link") ? "[sia vac-link] " : "[sia vac] ") +
                       error + "\n");
  }
  // Nothing was stored: each request asked SOFIA, and no chart was fetched.
  EXPECT_EQ(sofia_posts(), 2u);
  // The two requests in all are the two POSTs counted above.
  EXPECT_EQ(upstream.request_count(), 2u);
}

// PlainHttp differs from the fake's origin in the scheme alone, OtherHost in the host name alone:
// "localhost" is not taken as equal to 127.0.0.1. In UserInfo the link starts with the right
// origin, but what stands before "@" is user information and the real host is localhost, so
// comparing the start of the text would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Sofia, VacLinkFaults,
    ::testing::Values(
        LinkFault{"NoMessage", "<html>maintenance</html>", "Lien Atlas VAC introuvable dans la réponse SOFIA."},
        LinkFault{"PlainHttp", message_page("http://127.0.0.1:{port}/eaip/Atlas-VAC/x.htm"),
                  "Lien Atlas VAC inattendu : http://127.0.0.1:{port}/eaip/Atlas-VAC/x.htm"},
        LinkFault{"OtherHost", message_page("https://localhost:{port}/eaip/Atlas-VAC/x.htm"),
                  "Lien Atlas VAC inattendu : https://localhost:{port}/eaip/Atlas-VAC/x.htm"},
        LinkFault{"UserInfo", message_page("{base}@localhost:{port}/eaip/Atlas-VAC/x.htm"),
                  "Lien Atlas VAC inattendu : {base}@localhost:{port}/eaip/Atlas-VAC/x.htm"},
        LinkFault{"NotALink", message_page("Erreur interne"), "Lien Atlas VAC inattendu : Erreur interne"}),
    [](const auto& info) { return info.param.name; });

TEST_F(VacRoutes, LinkWithoutAtlasFolderIsTakenWhole) {
  // There is no "/Atlas-VAC" to cut at, so the whole link becomes the base.
  script_link(upstream.base_url() + "/eaip-courant");
  auto answer = get("/sia/vac-link");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(json::parse(answer.body).at("eaipBase").as_string(), upstream.base_url() + "/eaip-courant");
}

TEST_F(VacRoutes, UnreachableSofia) {
  SiaContext ctx = context();
  // Port 1 on loopback, where normally nothing listens, so the connection itself fails. The
  // context must be changed before start.
  ctx.endpoints.sofia = "https://127.0.0.1:1";
  start(ctx);
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/vac/LFPG");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  // Only the start is compared, since the rest describes the connection error.
  EXPECT_THAT(error_of(answer), StartsWith("SOFIA injoignable : "));
  EXPECT_THAT(log, StartsWith("[sia vac] SOFIA injoignable : "));
}

TEST_F(VacRoutes, InvalidCodeIsRefusedBeforeAnyNetwork) {
  script_link();
  // In turn: a digit, five letters, three letters, a lone space that trims to nothing, and É,
  // which is not an ASCII letter and takes two bytes in UTF-8.
  for (const char* target : {"/sia/vac/LFP1", "/sia/vac/LFPGX", "/sia/vac/LFP", "/sia/vac/%20", "/sia/vac/L%C3%89PG"}) {
    SCOPED_TRACE(target);
    auto answer = get(target);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.body, "{\"error\":\"Code OACI invalide.\"}");
  }
  // The link was scripted and would have been answered, so zero requests shows that the code is
  // checked before SOFIA is asked.
  EXPECT_EQ(upstream.request_count(), 0u);
}

struct ChartFault {
  std::string name;
  ScriptedResponse chart;
  // A chart that the site answers with 404 stays a 404; the other faults become 502.
  int status;
  std::string error;  // JSON error; empty: a plain-text answer
};

class ChartFaults : public VacRoutes, public ::testing::WithParamInterface<ChartFault> {};

TEST_P(ChartFaults, AreAnsweredAndLogged) {
  const auto& c = GetParam();
  SiaContext ctx = context();
  // Lowered so that a chart of 4096 bytes is already too large. The context is complete before
  // start, as the routes receive it there.
  ctx.limits.chart = 1024;
  start(ctx);
  script_link();
  upstream.on(kChartPath, c.chart);
  upstream.on("/ailleurs.pdf", ScriptedResponse{200, {}, kPdf});
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/vac/LFPG");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, c.status);
  EXPECT_TRUE(requests_to("/ailleurs.pdf").empty());
  // No upstream status exists when the site hangs up or the chart is too large. The answer is then
  // plain text, and the log line repeats its body.
  if (c.error.empty()) {
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");  // the page reads why
    EXPECT_FALSE(answer.body.empty());
    EXPECT_EQ(log, "[sia vac] " + answer.body + "\n");
  } else {
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(error_of(answer), c.error);
    // The expected log is derived from the message. Skipping the six characters of "(HTTP " leaves
    // "404 Not Found).", and dropping the last two gives "404 Not Found".
    auto status = c.error.substr(c.error.find("(HTTP ") + 6);
    status.resize(status.size() - 2);
    EXPECT_EQ(log, "[sia vac] " + base() + "/Atlas-VAC/PDF_AIPparSSection/VAC/AD/AD-2.LFPG.pdf → HTTP " + status + "\n");
  }
}

ScriptedResponse redirect_to(std::string location) { return {302, {{"Location", std::move(location)}}, ""}; }
ScriptedResponse unanswered() {
  ScriptedResponse r;
  r.close_without_answer = true;
  return r;
}
const std::string kUnavailable = "VAC LFPG indisponible sur le site du SIA (HTTP ";

// As with the supplements, a redirect that may not be followed is reported with its own status,
// 302, in a JSON error. The empty errors mark the two cases answered in plain text.
INSTANTIATE_TEST_SUITE_P(
    Eaip, ChartFaults,
    ::testing::Values(
        ChartFault{"NotPublished", {404, {}, "<html>absent</html>"}, 404, kUnavailable + "404 Not Found)."},
        ChartFault{"ServerError", {500, {}, ""}, 502, kUnavailable + "500 Internal Server Error)."},
        ChartFault{"Unanswered", unanswered(), 502, ""},
        ChartFault{"TooLarge", {200, {}, std::string(4096, 'x')}, 502, ""},
        ChartFault{"RedirectToHttp", redirect_to("http://127.0.0.1/ailleurs.pdf"), 502, kUnavailable + "302 Found)."},
        ChartFault{"RedirectToOtherHost", redirect_to("https://localhost/ailleurs.pdf"), 502,
                   kUnavailable + "302 Found)."}),
    [](const auto& info) { return info.param.name; });

TEST_F(VacRoutes, LinkRequestRedirectedOffSofiaIsRefused) {
  // Made without the TLS option, so its address is plain http. It answers any path with a good
  // link, so following the redirect would give a 200 instead of the expected error.
  fakes::FakeHttpServer elsewhere;
  elsewhere.otherwise(ScriptedResponse{200, {}, message_page(base() + "/Atlas-VAC/FR/VACProduitPartie.htm")});
  // First another server over plain http, then the right port over https but under the name
  // localhost. Both are off SOFIA's origin.
  for (const std::string& location : {elsewhere.base_url() + "/sofia", std::string("https://localhost:") +
                                                                           std::to_string(upstream.port()) + "/sofia"}) {
    // A 307 asks the client to repeat the same method and body, so following it would send the
    // POST on to the other host.
    upstream.on("/sofia", ScriptedResponse{307, {{"Location", location}}, ""});
    ::testing::internal::CaptureStderr();
    auto answer = get("/sia/vac-link");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 502) << location;
    EXPECT_THAT(error_of(answer), StartsWith("SOFIA injoignable : redirection refusée de 127.0.0.1:")) << location;
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(VacRoutes, RedirectOnTheEaipOriginIsFollowed) {
  script_link();
  // Resolved against the chart's folder, /Atlas-VAC/PDF_AIPparSSection/VAC/AD/, the three steps up
  // lead to /Atlas-VAC/, where the next line serves the file.
  upstream.on(kChartPath, redirect_to("../../../AD-2.LFPG-v2.pdf"));
  upstream.on(kCycle + "/Atlas-VAC/AD-2.LFPG-v2.pdf", ScriptedResponse{200, {}, kPdf});
  auto answer = get("/sia/vac/LFPG");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kPdf);
}

TEST_F(VacRoutes, RedirectLoopEndsAfterTheLimit) {
  script_link();
  upstream.on(kChartPath, redirect_to(kChartPath));
  ::testing::internal::CaptureStderr();
  auto answer = get("/sia/vac/LFPG");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  // The first request and five followed redirects make six; the redirect in the sixth answer is no
  // longer followed.
  EXPECT_EQ(requests_to(kChartPath).size(), 6u);
}

}  // namespace
}  // namespace skarvel::sia::testing
