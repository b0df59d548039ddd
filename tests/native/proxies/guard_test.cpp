/*
 * Checks that the five proxy routes answer 403 to a foreign Origin without contacting an upstream,
 * while a missing Origin or the app's own gets through.
 */
#include "proxy_fixture.hpp"

namespace skarvel::proxies::testing {
namespace {

using OriginGuard = ProxyTest;

TEST_F(OriginGuard, ForeignOriginIsRefusedBeforeAnyUpstreamCall) {
  // The fakes would answer 200, so a request that slipped past the guard shows up in the status.
  upstream.otherwise({200, {}, "tuile"});
  for (auto& f : overpass) f.otherwise({200, {}, "{}"});
  for (const char* target : {"/ign?apikey=k", "/sat/1/2/3", "/otm/1/2/3", "/ban?q=x", "/overpass?data=x"}) {
    SCOPED_TRACE(target);
    auto refused = get(target, "https://evil.example");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "origine refusée");
  }
  EXPECT_EQ(upstream.request_count(), 0u);
  for (auto& f : overpass) EXPECT_EQ(f.request_count(), 0u);
  // The webview's origins and requests without an Origin pass.
  EXPECT_EQ(get("/sat/1/2/3", "").status, 200);
  EXPECT_EQ(get("/sat/1/2/3", "https://skarvel-app.localhost").status, 200);
}

}  // namespace
}  // namespace skarvel::proxies::testing
