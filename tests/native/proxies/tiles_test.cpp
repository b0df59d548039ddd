/*
 * Checks the tile routes `/ign`, `/sat` and `/otm` from both sides: the request that the fake
 * provider receives and the answer that the page gets. Parameterised suites cover successful
 * relays, rejected coordinates and upstream failures, and a last test fixes the size limit at its
 * boundary. Failure and limit tests start the proxy themselves with a small cap, which must happen
 * before `get`.
 */
#include "proxy_fixture.hpp"

namespace skarvel::proxies::testing {
namespace {

using fakes::ScriptedResponse;
using ::testing::HasSubstr;
using ::testing::Not;

// The explicit length is required: built from the literal alone, the string would stop at the
// first NUL, after 8 of its 14 bytes.
const std::string kTileBytes("\x89PNG\r\n\x1a\n\0\0tile", 14);

// A route as the page calls it, the provider request it must turn into, and the type the page must
// receive.
struct RelayCase {
  std::string target;
  std::string upstream_target;
  std::string referer;
  std::string origin;
  std::string content_type;
};

class TileRelay : public ProxyTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(TileRelay, SendsTheProviderRequestAndForcesTheType) {
  const auto& c = GetParam();
  // Neither header may reach the page: the type is replaced by the route's own and the caching
  // rule is dropped.
  upstream.otherwise({200, {{"Content-Type", "image/webp"}, {"Cache-Control", "max-age=60"}}, kTileBytes});
  auto answer = get(c.target);

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, kTileBytes);
  EXPECT_EQ(answer.header("Content-Type"), c.content_type);
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(answer.header("Cache-Control"));

  auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, c.upstream_target);
  EXPECT_EQ(seen[0].header("Referer"), c.referer);
  // The page's Origin is replaced by the provider's, so this would fail if the incoming header
  // were forwarded.
  EXPECT_EQ(seen[0].header("Origin"), c.origin);
  EXPECT_EQ(seen[0].header("User-Agent"), "Mozilla/5.0 (compatible; Skarvel/1.0)");
}

// Contains `%2F`, `%C3%A9` and `+`, which would change if the query were decoded and rebuilt on
// the way.
const std::string kWmts =
    "SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=GEOGRAPHICALGRIDSYSTEMS.MAPS.SCAN-OACI"
    "&STYLE=normal&FORMAT=image%2Fjpeg&TILEMATRIXSET=PM&TILEMATRIX=9&TILEROW=180&TILECOL=260"
    "&apikey=cl%C3%A9+priv%C3%A9e";
const std::string kImagery = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/";
const std::string kGeo = "https://www.geoportail.gouv.fr";
const std::string kEsri = "https://www.arcgis.com";
const std::string kOtm = "https://opentopomap.org";

// Coordinates are parsed and printed again, so `007` becomes `7`, and 4294967295, the largest
// 32-bit unsigned value, still passes. The `/otm` letter follows the second path number modulo 3:
// 0 gives `a`, 1 gives `b`, 2 gives `c`, and 512 leaves 2, hence `c`.
INSTANTIATE_TEST_SUITE_P(
    Routes, TileRelay,
    ::testing::Values(
        RelayCase{"/ign?" + kWmts, "/private/wmts?" + kWmts, kGeo + "/", kGeo, "image/jpeg"},
        RelayCase{"/ign", "/private/wmts?", kGeo + "/", kGeo, "image/jpeg"},
        RelayCase{"/sat/3/2/5", kImagery + "3/2/5", kEsri + "/", kEsri, "image/jpeg"},
        RelayCase{"/sat/0/4294967295/007", kImagery + "0/4294967295/7", kEsri + "/", kEsri, "image/jpeg"},
        RelayCase{"/otm/1/0/2", "/a/1/0/2.png", kOtm + "/", kOtm, "image/png"},
        RelayCase{"/otm/1/1/2", "/b/1/1/2.png", kOtm + "/", kOtm, "image/png"},
        RelayCase{"/otm/1/2/2", "/c/1/2/2.png", kOtm + "/", kOtm, "image/png"},
        RelayCase{"/otm/10/512/300", "/c/10/512/300.png", kOtm + "/", kOtm, "image/png"}));

class TileParameters : public ProxyTest, public ::testing::WithParamInterface<std::string> {};

// A malformed coordinate is the caller's mistake: it gets a 400 and, unlike an upstream failure,
// leaves nothing in the log.
TEST_P(TileParameters, NonIntegerIsRefusedWithoutUpstreamCall) {
  ::testing::internal::CaptureStderr();
  auto answer = get(GetParam());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(upstream.request_count(), 0u);
  EXPECT_EQ(log, "");
}

// 4294967296 is one past the 32-bit range. `3.png` is refused too: the extension belongs to the
// provider's address, not to the proxy's route.
INSTANTIATE_TEST_SUITE_P(Routes, TileParameters,
                         ::testing::Values("/sat/3/2/abc", "/sat/-1/2/3", "/sat/3/4294967296/1",
                                           "/sat/3/2/5.5", "/otm/1/2/3.png", "/otm/1/%20/3",
                                           "/otm/99999999999/0/0"));

struct FailureCase {
  std::string target;
  ScriptedResponse upstream;
  std::string body;  // exact, or a part of it for transport failures
  // False where the full text has a part that varies or is not fixed here, such as the fake's
  // port.
  bool exact;
  std::string log_tag;
};

class TileFailure : public ProxyTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TileFailure, BecomesBadGatewayWithTheErrorText) {
  const auto& c = GetParam();
  auto ctx = context();
  ctx.limits.tile = 1000;
  start(ctx);
  upstream.otherwise(c.upstream);
  ::testing::internal::CaptureStderr();
  auto answer = get(c.target);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(answer.status, 502);
  if (c.exact)
    EXPECT_EQ(answer.body, c.body);
  else
    EXPECT_THAT(answer.body, HasSubstr(c.body));
  EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");  // the page reads why
  // One line, the route's tag followed by the very text the page received.
  EXPECT_EQ(log, c.log_tag + " " + answer.body + "\n");
  // Keys travel in the query: never in an answer or a log line.
  EXPECT_THAT(log, Not(HasSubstr("SECRET")));
}

// The HTML body is there to be discarded: the page gets the status line as plain text, not the
// provider's error page.
ScriptedResponse status(int code) { return {code, {{"Content-Type", "text/html"}}, "<h1>erreur</h1>"}; }
ScriptedResponse closing() {
  ScriptedResponse r;
  r.close_without_answer = true;
  return r;
}

// A code without a known reason phrase, 599, gets a placeholder text. A 302 is reported as a
// failure and not followed. The body of 1001 bytes is one over the cap of 1000.
INSTANTIATE_TEST_SUITE_P(
    Upstream, TileFailure,
    ::testing::Values(
        FailureCase{"/otm/1/0/2", status(404), "HTTP 404 Not Found", true, "[otm proxy]"},
        FailureCase{"/ign", status(400), "HTTP 400 Bad Request", true, "[ign proxy]"},
        FailureCase{"/sat/1/2/3", status(599), "HTTP 599 <unknown status code>", true, "[sat proxy]"},
        FailureCase{"/sat/1/2/3", status(302), "HTTP 302 Found", true, "[sat proxy]"},
        FailureCase{"/ign?apikey=SECRET", closing(), "127.0.0.1:", false, "[ign proxy]"},
        FailureCase{"/ign?apikey=SECRET", {200, {}, std::string(1001, 'x')}, "trop volumineuse", false,
                    "[ign proxy]"},
        FailureCase{"/otm/1/0/2", {200, {}, std::string(4000, 'x'), {}, 500, std::chrono::milliseconds(1)},
                    "trop volumineuse", false, "[otm proxy]"}));

using TileCap = ProxyTest;

// The cap is inclusive: 1000 bytes pass here, while the 1001 bytes of the failure suite do not.
TEST_F(TileCap, ExactlyTheCapPasses) {
  auto ctx = context();
  ctx.limits.tile = 1000;
  start(ctx);
  upstream.otherwise({200, {}, std::string(1000, 'x')});
  auto answer = get("/sat/1/2/3");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.size(), 1000u);
}

}  // namespace
}  // namespace skarvel::proxies::testing
