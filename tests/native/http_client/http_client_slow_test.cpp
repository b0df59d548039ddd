// The real read time-out of the shared client's settings: a server that sends a few bytes
// every 20 s keeps a transfer going well past 30 s.
#include "core/http_client.hpp"

#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/http_client/http_test_support.hpp"

#include <gtest/gtest.h>

namespace skarvel {
namespace {

using namespace std::chrono_literals;

TEST(HttpClientRealTime, TrickleEvery20sKeepsTheDownloadAlive) {
  fakes::FakeHttpServer fake;
  fakes::ScriptedResponse trickle;
  trickle.body = "abcd";
  trickle.delay = 5s;
  trickle.trickle_bytes = 2;
  trickle.trickle_interval = 20s;  // head at 5 s, pieces at 25 s and 45 s
  fake.on("/slow", trickle);
  HttpClient client;  // default settings: 30 s without data ends a transfer
  auto out = testing::perform(client, testing::get(fake.base_url() + "/slow"));
  ASSERT_TRUE(out.response) << out.error;
  EXPECT_EQ(out.response->body, "abcd");
}

}  // namespace
}  // namespace skarvel
