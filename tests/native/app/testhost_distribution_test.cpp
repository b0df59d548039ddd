// The pilot's distribution address through the test host, against a TLS fake holding two
// hosts: what each offers (map packs, aeronautical layers, weather run), the weather address
// that follows the map address, and the layer run reading the chosen host's aero manifest.
#include "core/json.hpp"
#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/app/testhost_process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace skarvel {
namespace {

namespace stdfs = std::filesystem;
namespace bj = boost::json;
using namespace testhost_process;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;

ScriptedResponse json_answer(std::string body) {
  return ScriptedResponse{200, {{"Content-Type", "application/json"}}, std::move(body)};
}

TEST(DistributionAddress, TheCheckSaysWhatTheHostOffersAndTheWeatherFollows) {
  FakeHttpServer tls(fakes::FakeHttpServerOptions{.tls = true});
  // "club": map packs, layers and weather; "bare": map packs only.
  tls.on("/club/oaci/v1/oaci-manifest.json", json_answer(R"({"schemaVersion":3})"));
  tls.on("/club/oaci/v1/aero-manifest.json", json_answer(R"({"countries":{"FR":{"cycle":"2612","files":[]}}})"));
  tls.on("/club/weather/v1/manifest.json", json_answer(R"({"runs":[]})"));
  tls.on("/bare/oaci/v1/oaci-manifest.json", json_answer(R"({"schemaVersion":3})"));
  const stdfs::path root = stdfs::temp_directory_path() / ("skarvel-distaddr-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  const std::string closed = "https://127.0.0.1:9";
  std::ofstream(root / "endpoints.json") << json::write(bj::object{{"distribution", closed},
                                                                   {"aeroBase", closed + "/oaci/v1"},
                                                                   {"openaipExports", closed},
                                                                   {"caFile", tls.ca_file()}});
  TestHost host(root, root / "endpoints.json", free_port(), std::nullopt, root / "host.err");
  const std::string base = host.ready();
  ASSERT_FALSE(base.empty());
  auto ipc = [&](const std::string& command, bj::object args) {
    HttpRequest r;
    r.total_timeout = std::chrono::seconds(60);
    r.method = "POST";
    r.url = base + "/__ipc/" + command;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json::write(args);
    const auto answer = send(std::move(r));
    const bj::value v = json::parse(answer.body);
    EXPECT_TRUE(v.as_object().contains("ok")) << command << ": " << answer.body;
    return v.as_object().contains("ok") ? v.at("ok") : bj::value();
  };
  const std::string club = tls.base_url() + "/club", bare = tls.base_url() + "/bare";
  auto offers = [](const bj::value& a) { return json::write(a.at("offers")); };
  auto weather = [&] { return ipc("get_distribution_addresses", {}).at("weather").at("effective").as_string(); };

  bj::value a = ipc("set_distribution_address", {{"kind", "map"}, {"address", club}});
  EXPECT_EQ(offers(a), R"({"aero":true,"map":true,"weather":true})");
  EXPECT_EQ(weather(), club);
  // The layer run asks the chosen host for its aero manifest, not the built-in base.
  tls.clear_requests();
  (void)ipc("check_geojson_updates", {{"country", "FR"}});
  bool asked = false;
  for (const auto& r : tls.requests()) asked = asked || r.path == "/club/oaci/v1/aero-manifest.json";
  EXPECT_TRUE(asked);

  // A host without layers nor weather is kept; the weather that followed goes back to the built-in one.
  a = ipc("set_distribution_address", {{"kind", "map"}, {"address", bare}});
  EXPECT_EQ(offers(a), R"({"aero":false,"map":true,"weather":false})");
  EXPECT_EQ(weather(), closed);
  // A weather address of the pilot's own stays when the map address changes.
  (void)ipc("set_distribution_address", {{"kind", "weather"}, {"address", club}});
  (void)ipc("set_distribution_address", {{"kind", "map"}, {"address", club}});
  (void)ipc("set_distribution_address", {{"kind", "map"}, {"address", ""}});
  EXPECT_EQ(weather(), club);
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace skarvel
