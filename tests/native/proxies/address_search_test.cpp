/*
 * Sends address queries through the `/ban` route of a proxy whose upstream is a fake server, and
 * checks both ends: the request the fake recorded and the answer the client received. Relaying,
 * conversion of the body to UTF-8 and the reporting of failures are covered in turn. Tests script
 * `upstream` before calling `get`, which starts the proxy with the default context unless the test
 * has started one with its own limits.
 */
#include "proxy_fixture.hpp"

namespace skarvel::proxies::testing {
namespace {

using fakes::ScriptedResponse;
using ::testing::HasSubstr;

using AddressSearch = ProxyTest;

// Targets are compared as raw text, so decoding and re-encoding `+` or `%C3%A9` on the way would
// fail. A bare `/ban` still reaches the upstream as `/search/?`, with an empty query.
TEST_F(AddressSearch, RelaysTheRawQueryWithoutHeadersOfItsOwn) {
  upstream.otherwise({200, {{"Content-Type", "application/json"}}, R"({"features":[]})"});
  const std::pair<std::string, std::string> cases[] = {
      {"/ban?q=paris&limit=6&autocomplete=1", "/search/?q=paris&limit=6&autocomplete=1"},
      {"/ban?q=caf%C3%A9+cr%C3%A8me&type=street", "/search/?q=caf%C3%A9+cr%C3%A8me&type=street"},
      {"/ban", "/search/?"},
  };
  for (const auto& [target, upstream_target] : cases) {
    SCOPED_TRACE(target);
    // The fake accumulates requests; without this the second round would count two.
    upstream.clear_requests();
    auto answer = get(target);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"features":[]})");
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, upstream_target);
    // `get` sends the app's Origin by default, so its absence here shows that the browser's
    // headers are not forwarded.
    EXPECT_FALSE(seen[0].header("Referer"));
    EXPECT_FALSE(seen[0].header("Origin"));
    EXPECT_EQ(seen[0].header("User-Agent"), "Mozilla/5.0 (compatible; Skarvel/1.0)");
  }
}

struct CharsetCase {
  std::string name;
  std::string content_type;  // empty: none sent
  std::string body;
  std::string utf8;
};

class AddressCharset : public ProxyTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(AddressCharset, AnswerIsUtf8) {
  const auto& c = GetParam();
  ScriptedResponse r{200, {}, c.body};
  // An empty type leaves the header out altogether instead of sending an empty value.
  if (!c.content_type.empty()) r.headers.emplace_back("Content-Type", c.content_type);
  upstream.otherwise(r);
  auto answer = get("/ban?q=x");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, c.utf8);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
}

// The label iso-8859-1 is read as windows-1252: byte 80 becomes E2 82 AC, the euro sign. The
// UTF-16 body needs its explicit length of 8 because it contains NUL bytes. The literals around FF
// are split so that the hex escape does not swallow the `b`.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AddressCharset,
    ::testing::Values(
        CharsetCase{"Latin1IsWindows1252", "application/json; charset=iso-8859-1", "\"Cr\xE9teil\"",
                    "\"Cr\xC3\xA9teil\""},
        CharsetCase{"Windows1252Euro", "application/json; charset=\"ISO-8859-1\"", "\x80", "\xE2\x82\xAC"},
        CharsetCase{"Utf8BomDropped", "application/json; charset=utf-8", "\xEF\xBB\xBF{}", "{}"},
        CharsetCase{"BomWinsOverLabel", "application/json; charset=iso-8859-1", "\xEF\xBB\xBF\xC3\xA9",
                    "\xC3\xA9"},
        CharsetCase{"Utf16LeBom", "application/json", std::string("\xFF\xFE{\0\xE9\0}\0", 8),
                    "{\xC3\xA9}"},
        CharsetCase{"NoContentTypeIsUtf8", "", "\xC3\xA9", "\xC3\xA9"},
        CharsetCase{"UnknownLabelIsUtf8", "application/json; charset=klingon", "\xC3\xA9", "\xC3\xA9"},
        CharsetCase{"InvalidBytesReplaced", "application/json", "a\xFF" "b", "a\xEF\xBF\xBD" "b"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AddressSearch, UpstreamFailuresBecomeBadGateway) {
  auto ctx = context();
  // The second case sends 65 bytes, one more than this cap.
  ctx.limits.search = 64;
  start(ctx);
  ScriptedResponse closing;
  closing.close_without_answer = true;
  const std::pair<ScriptedResponse, std::string> cases[] = {
      {{503, {{"Content-Type", "text/plain"}}, "maintenance"}, "HTTP 503 Service Unavailable"},
      {{200, {}, std::string(65, 'x')}, "trop volumineuse"},
      {closing, "127.0.0.1:"},
  };
  for (const auto& [script, text] : cases) {
    SCOPED_TRACE(text);
    upstream.otherwise(script);
    ::testing::internal::CaptureStderr();
    auto answer = get("/ban?q=SECRET");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 502);
    EXPECT_THAT(answer.body, HasSubstr(text));
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");  // the page reads why
    // Full equality also proves that a single line was logged and that the answer itself does not
    // hold the query.
    EXPECT_EQ(log, "[ban proxy] " + answer.body + "\n");
    EXPECT_THAT(log, ::testing::Not(HasSubstr("SECRET")));
  }
}

}  // namespace
}  // namespace skarvel::proxies::testing
