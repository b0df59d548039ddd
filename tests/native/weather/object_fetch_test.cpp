// weather_fetch_json over a fake distribution: keys, statuses, size bounds, JSON errors.
#include "core/json.hpp"
#include "support.hpp"
#include "weather/routes/object_fetch.hpp"

#include <gtest/gtest.h>

namespace skarvel::weather::testing {
namespace {

using fakes::ScriptedResponse;

// Checks fetch_weather_json from key to parsed value. A key is validated, requested once below
// /weather/v1/, and its body is bounded in size and parsed, whatever the JSON type at its root.
// Failures at those stages come back as French texts, compared through error_of. This function
// builds the scripted answers, which some cases then alter to cut the body short or announce a
// false length.
ScriptedResponse reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

class WeatherObjectFetch : public WeatherTest {
 protected:
  void serve(const std::string& key, ScriptedResponse r) { dist.on("/weather/v1/" + key, std::move(r)); }
  std::string fetched(const std::string& key) { return json::write(run(fetch_weather_json(ctx, key))); }
  std::string error(const std::string& key) { return error_of(fetch_weather_json(ctx, key)); }
};

TEST_F(WeatherObjectFetch, AnswersThePublishedValueWhateverItsKind) {
  // Output is compact with object keys in sorted order, so "schema" comes last although the
  // published body starts with it.
  struct Case {
    const char* key;
    const char* body;
    const char* expected;
  } cases[] = {
      {"manifest.json", R"({"schema":3,"runId":"2026121512","layers":[{"k":"t2m"}]})",
       R"({"layers":[{"k":"t2m"}],"runId":"2026121512","schema":3})"},
      {"/manifest.json", R"({"schema":3})", R"({"schema":3})"},
      {"runs/list.json", "[1,2.5,\"x\"]", "[1,2.5,\"x\"]"},
      {"null.json", " null ", "null"},
      {"text.json", "\"météo\"", "\"météo\""},
  };
  for (const auto& c : cases) {
    // The key may start with a slash but the request path has no doubled one, so the answer is
    // registered without it.
    std::string path = c.key[0] == '/' ? std::string(c.key + 1) : c.key;
    serve(path, reply(200, c.body, {{"Content-Type", "application/json"}}));
    dist.clear_requests();
    EXPECT_EQ(fetched(c.key), c.expected) << c.key;
    auto reqs = dist.requests();
    // Stops the test here on a wrong count, since reqs[0] is read right after.
    ASSERT_EQ(reqs.size(), 1u) << c.key;
    EXPECT_EQ(reqs[0].path, "/weather/v1/" + path);
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    // The object is asked for whole and unconditionally, with no partial or revalidating request.
    EXPECT_FALSE(reqs[0].header("Range"));
    EXPECT_FALSE(reqs[0].header("If-None-Match"));
  }
}

TEST_F(WeatherObjectFetch, RefusedKeysRequestNothing) {
  // One leading slash is allowed, but "/" then leaves nothing. Backslashes, empty segments and the
  // segments "." and ".." are refused, and the URL fails the same test.
  for (const char* key : {"", "/", "runs\\a.json", "http://evil/x.json", "runs//a.json", "./manifest.json",
                          "runs/../manifest.json", "runs/."}) {
    // The message repeats the key as given, including a lone slash.
    EXPECT_EQ(error(key), std::string("clé météo invalide: ") + key);
  }
  EXPECT_EQ(dist.request_count(), 0u);
}

TEST_F(WeatherObjectFetch, FailuresAreToldInFrenchWithoutTheBody) {
  // Announces 100 bytes but holds 10. The failure must be told as a reading error, not as invalid
  // JSON, so the missing bytes are noticed before parsing.
  ScriptedResponse truncated = reply(200, "{\"schema\":", {{"Content-Length", "100"}});
  truncated.trickle_bytes = 4;
  // The body is two valid bytes; the announced length, 64 MiB plus one, is enough for the refusal.
  ScriptedResponse announced_too_large = reply(200, "{}", {{"Content-Length", "67108865"}});
  announced_too_large.trickle_bytes = 2;
  ScriptedResponse closed;
  closed.close_without_answer = true;
  struct Case {
    const char* key;
    ScriptedResponse answer;
    std::string expected;  // whole text, or its start when it ends with "*"
  } cases[] = {
      {"a.json", reply(404, "secret page"), "distribution météo HTTP 404 Not Found"},
      {"b.json", reply(500, "{\"schema\":3}"), "distribution météo HTTP 500 Internal Server Error"},
      {"c.json", reply(599, ""), "distribution météo HTTP 599 <unknown status code>"},
      {"d.json", reply(200, ""), "JSON météo invalide: *"},
      {"e.json", reply(200, "{\n  \"schema\": 3,\n  oops\n}"), "JSON météo invalide: *à la ligne 3, colonne 3"},
      {"f.json", truncated, "lecture objet météo impossible: *"},
      {"g.json", announced_too_large, "objet météo trop volumineux"},
      {"h.json", closed, "distribution météo inaccessible: *"},
  };
  for (const auto& c : cases) {
    serve(c.key, c.answer);
    const std::string got = error(c.key);
    // Here the "*" may stand in the middle: the text before it must start the message and the text
    // after it must end it.
    if (c.expected.find('*') != std::string::npos) {
      const std::string head = c.expected.substr(0, c.expected.find('*'));
      const std::string tail = c.expected.substr(c.expected.find('*') + 1);
      EXPECT_TRUE(got.starts_with(head) && got.ends_with(tail)) << c.key << ": " << got;
      // Makes the "*" stand for at least one character, so a message without its detail fails.
      EXPECT_GT(got.size(), head.size() + tail.size()) << c.key << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.key;
    }
  }
}

TEST_F(WeatherObjectFetch, SixtyFourMebibytesPassOneByteMoreDoesNot) {
  // A JSON string of exactly the bound, then one byte longer, announced or sent in chunks.
  auto json_of_size = [](std::size_t n) {
    // Held by shared pointer so that the scripted answers can refer to these 64 MiB strings
    // instead of copying them. n must be at least 2 to leave room for both quotes.
    auto s = std::make_shared<std::string>(n, 'a');
    (*s)[0] = '"';
    (*s)[n - 1] = '"';
    return s;
  };
  auto answer = [](std::shared_ptr<const std::string> body, bool chunked) {
    ScriptedResponse r;
    r.shared_body = body;
    r.shared_length = body->size();
    // A chunked answer gives no length beforehand, so the bound can only be enforced while the
    // body is being read.
    if (chunked) {
      r.headers.emplace_back("Transfer-Encoding", "chunked");
      r.trickle_bytes = 1 << 20;
    }
    return r;
  };
  auto exact = json_of_size(kMaxObjectBytes);
  auto over = json_of_size(kMaxObjectBytes + 1);
  serve("exact.json", answer(exact, false));
  serve("over.json", answer(over, false));
  serve("over-chunked.json", answer(over, true));
  auto v = run(fetch_weather_json(ctx, "exact.json"));
  ASSERT_TRUE(v.is_string());
  // The two quotes count towards the body's size but are not part of the parsed string.
  EXPECT_EQ(v.get_string().size(), kMaxObjectBytes - 2);
  EXPECT_EQ(error("over.json"), "objet météo trop volumineux");
  // The message differs from the one for an announced length, which shows that the other check, on
  // the bytes received, refused it.
  EXPECT_EQ(error("over-chunked.json"), "objet météo décompressé trop volumineux");
}

}  // namespace
}  // namespace skarvel::weather::testing
