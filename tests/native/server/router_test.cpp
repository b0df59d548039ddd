/*
 * Matches methods and paths against a small set of routes and checks the chosen handler, the
 * decoded parameters and the Allow list. No handler is ever run: a match points at the handler
 * stored in the router, and the tests find its method by comparing addresses. The remaining tests
 * cover the Allow list, the body limits and the patterns that registration refuses.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace skarvel::server {
namespace {

Handler ok_handler() {
  return [](Request&) -> boost::asio::awaitable<Response> { co_return Response::empty(200); };
}

// Gives each method its own handler object, so the address of a handler identifies its method.
Route route(std::string pattern, std::vector<std::string> methods) {
  Route r;
  r.pattern = std::move(pattern);
  for (auto& m : methods) r.methods.emplace_back(std::move(m), ok_handler());
  return r;
}

Router table() {
  Router r;
  r.add(route("/ban", {"GET"}))
      .add(route("/sat/:z/:y/:x", {"GET"}))
      .add(route("/oaci-data/:file", {"GET", "OPTIONS"}))
      .add(route("/weather-cache/*key", {"GET", "OPTIONS"}))
      .add(route("/pdf-staging", {"POST", "OPTIONS"}));
  return r;
}

// The method whose handler a match chose, or "404", "405", "400".
std::string outcome(const Router::Match& m) {
  // The order matters: a route without a handler for the method is a 405 even if the path is badly
  // encoded, as in POST /oaci-data/%FF.
  if (!m.route) return "404";
  if (!m.handler) return "405";
  if (m.bad_encoding) return "400";
  // Two handlers cannot be compared by value, so their addresses are. This holds only while the
  // router that owns them is alive.
  for (const auto& [name, h] : m.route->methods)
    if (&h == m.handler) return name;
  return "?";
}

// A row that leaves out params or allow expects them to be empty, so the 404 and 400 rows also
// check that nothing is left in the match.
struct Case {
  std::string method, path, outcome;
  std::map<std::string, std::string, std::less<>> params = {};
  std::string allow = {};
};

TEST(Router, TableOfCases) {
  const Router r = table();
  // HEAD is served by the GET handler and joins Allow right after GET, so /pdf-staging, which has
  // no GET, lists neither. Paths are split before they are decoded: in "a%2Fb%20c" the encoded
  // slash becomes part of the key. A wildcard needs at least one character, so "/weather-cache/"
  // is a 404.
  const std::vector<Case> cases = {
      {"GET", "/ban", "GET"},
      {"HEAD", "/ban", "GET"},
      {"POST", "/ban", "405", {}, "GET, HEAD"},
      {"GET", "/ban/", "404"},
      {"GET", "/BAN", "404"},
      {"GET", "/b%61n", "404"},  // literals match the raw path
      {"GET", "/", "404"},
      {"GET", "/sat/12/2048/1024", "GET", {{"z", "12"}, {"y", "2048"}, {"x", "1024"}}},
      {"GET", "/sat/12/2048", "404"},
      {"GET", "/sat/12/2048/1024/1", "404"},
      {"GET", "/sat//2048/1024", "404"},  // an empty segment is no parameter
      {"GET", "/oaci-data/a%20b.pmtiles", "GET", {{"file", "a b.pmtiles"}}},
      {"GET", "/oaci-data/%C3%A9t%C3%A9.geojson", "GET", {{"file", "\xC3\xA9t\xC3\xA9.geojson"}}},
      {"GET", "/oaci-data/%2E%2E%2Fpasswd", "GET", {{"file", "../passwd"}}},  // decoded; the handler checks names
      {"GET", "/oaci-data/%FF.pmtiles", "400"},  // not UTF-8
      {"GET", "/oaci-data/%zz", "400"},
      {"GET", "/oaci-data/abc%4", "400"},
      {"POST", "/oaci-data/%FF", "405", {}, "GET, HEAD, OPTIONS"},  // 405 before decoding
      {"OPTIONS", "/oaci-data/x.pmtiles", "OPTIONS", {{"file", "x.pmtiles"}}},
      {"DELETE", "/oaci-data/x.pmtiles", "405", {}, "GET, HEAD, OPTIONS"},
      {"GET", "/weather-cache/arome/2024/run.bin", "GET", {{"key", "arome/2024/run.bin"}}},
      {"GET", "/weather-cache/a%2Fb%20c", "GET", {{"key", "a/b c"}}},
      {"OPTIONS", "/weather-cache/x/y", "OPTIONS", {{"key", "x/y"}}},
      {"GET", "/weather-cache/", "404"},
      {"GET", "/weather-cache", "404"},
      {"POST", "/pdf-staging", "POST"},
      {"GET", "/pdf-staging", "405", {}, "POST, OPTIONS"},
      {"HEAD", "/pdf-staging", "405", {}, "POST, OPTIONS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto m = r.match(c.method, c.path);
    EXPECT_EQ(outcome(m), c.outcome);
    EXPECT_EQ(m.allow, c.allow);
    EXPECT_EQ(m.params, c.params);
  }
}

TEST(Router, DeclaredHeadIsNotListedTwice) {
  Router r;
  r.add(route("/x", {"GET", "HEAD", "OPTIONS"}));
  // HEAD is both declared and implied by GET, yet appears once.
  EXPECT_EQ(r.match("POST", "/x").allow, "GET, HEAD, OPTIONS");
}

TEST(Router, BodyLimitDefaultsAndStaysPerRoute) {
  Router r;
  Route big = route("/pdf-staging", {"POST", "OPTIONS"});
  big.body_limit = 256u * 1024 * 1024;
  r.add(std::move(big)).add(route("/ban", {"GET"}));
  // The limit belongs to the route, not the method, so OPTIONS sees the one meant for uploads: 256
  // * 1024 * 1024 = 268435456.
  EXPECT_EQ(r.match("OPTIONS", "/pdf-staging").route->body_limit, 268435456u);
  EXPECT_EQ(r.match("GET", "/ban").route->body_limit, kDefaultBodyLimit);
}

TEST(Router, MalformedPatternsAreRefused) {
  // In order: no leading slash, an empty pattern, a parameter without a name, a wildcard without a
  // name, a wildcard that is not last, and one name used twice.
  for (const char* p : {"ban", "", "/a/:", "/a/*", "/a/*rest/b", "/a/:x/:x"}) {
    SCOPED_TRACE(p);
    // A new router for each pattern, so a refusal cannot come from one added earlier.
    Router r;
    EXPECT_THROW(r.add(route(p, {"GET"})), std::logic_error);
  }
}

}  // namespace
}  // namespace skarvel::server
