// Every https client of the program, through the test host, against one TLS fake that
// redirects each request: to plain http (refused, nothing asked there), to its own origin
// (followed), to another https origin (refused: none of these services may leave its origin).
#include "core/json.hpp"
#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/app/testhost_process.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace skarvel {
namespace {

namespace stdfs = std::filesystem;
using namespace testhost_process;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;

// One client: an IPC command of the page, or a GET of the local server.
struct Client {
  const char* name;
  const char* command;  // null: `path` on the local server
  const char* args;     // {} with %d replaced by the round, so that nothing comes from a cache
  const char* path;
  const char* refused = "redirection refusée de ";  // what the page is told of the downgrade
};

const Client kClients[] = {
    {"distribution manifest", "get_oaci_catalog", R"({"refresh":true})", nullptr},
    {"weather manifest", "weather_fetch_json", R"({"key":"manifest-%d.json"})", nullptr},
    {"NOAA METAR/TAF", "noaa_metar_taf", R"({"ids":["LFP%d"]})", nullptr},
    {"openAIP listing and aero manifest", "check_geojson_updates", R"({"country":"FR"})", nullptr,
     R"("catalogAvailable":false)"},
    {"glyph relay", nullptr, nullptr, "/oaci-fonts/Noto%20Sans%20Italic/0-255.pbf",
     "502 police Noto Sans Italic 0-255: serveur des polices injoignable"},
    {"imagery relay", nullptr, nullptr, "/sat/3/%d/1"},
    {"topographic relay", nullptr, nullptr, "/otm/3/%d/1"},
    {"geoportal relay", nullptr, nullptr, "/ign?TILEMATRIX=%d"},
    {"address search", nullptr, nullptr, "/ban?q=Meaux%d"},
    {"Overpass", nullptr, nullptr, "/overpass?data=node%d"},
};

std::string with_round(const char* text, int round) {
  std::string s(text);
  if (auto at = s.find("%d"); at != std::string::npos) s.replace(at, 2, std::to_string(round));
  return s;
}

// What the page is told: the IPC error or the local server's answer.
std::string ask(const Client& c, const std::string& base, std::uint16_t server_port, int round) {
  HttpRequest r;
  r.total_timeout = std::chrono::seconds(60);
  if (c.command) {
    r.method = "POST";
    r.url = base + "/__ipc/" + c.command;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = with_round(c.args, round);
  } else {
    r.url = "http://127.0.0.1:" + std::to_string(server_port) + with_round(c.path, round);
    r.headers = {{"Origin", "skarvel-app://localhost"}};
  }
  auto answer = send(std::move(r));
  return std::to_string(answer.status) + " " + answer.body;
}

TEST(HttpsClients, NoRedirectLeavesHttpsOrTheServicesOrigin) {
  FakeHttpServer tls(fakes::FakeHttpServerOptions{.tls = true});
  FakeHttpServer plain;
  plain.otherwise(ScriptedResponse{200, {{"Content-Type", "application/json"}}, "{}"});
  const std::string base_url = tls.base_url();
  const stdfs::path root = stdfs::temp_directory_path() / ("skarvel-redirects-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  boost::json::object endpoints{
      {"distribution", base_url},   {"aeroBase", base_url + "/oaci/v1"}, {"noaa", base_url + "/api/data"},
      {"openaipExports", base_url}, {"fonts", base_url},                 {"worldImagery", base_url},
      {"opentopomap", base_url},    {"ignWmts", base_url},               {"addressSearch", base_url},
      {"overpass", boost::json::array{base_url, "", "", ""}},            {"caFile", tls.ca_file()}};
  std::ofstream(root / "endpoints.json") << json::write(endpoints);
  const std::uint16_t server_port = free_port();
  TestHost host(root, root / "endpoints.json", server_port, std::nullopt, root / "host.err");
  const std::string base = host.ready();
  ASSERT_FALSE(base.empty());

  auto redirect = [](std::string location) {
    return ScriptedResponse{302, {{"Location", std::move(location)}}, ""};
  };
  tls.on("/followed", ScriptedResponse{404, {}, ""});
  const std::string other_origin = "https://localhost:" + std::to_string(tls.port());
  int round = 0;
  for (const Client& c : kClients) {
    SCOPED_TRACE(c.name);
    // https to plain http: refused, plain http never asked.
    tls.otherwise(redirect(plain.base_url() + "/leaked"));
    tls.clear_requests();
    std::string said = ask(c, base, server_port, ++round);
    EXPECT_GT(tls.request_count(), 0u) << "the client did not ask its service: " << said;
    EXPECT_EQ(plain.request_count(), 0u) << said;
    EXPECT_NE(said.find(c.refused), std::string::npos) << said;

    // Within its own origin: followed.
    tls.otherwise(redirect("/followed"));
    tls.clear_requests();
    said = ask(c, base, server_port, ++round);
    bool followed = false;
    for (const auto& r : tls.requests()) followed = followed || r.path == "/followed";
    EXPECT_TRUE(followed) << said;

    // To another https origin: refused.
    tls.otherwise(redirect(other_origin + "/followed"));
    tls.clear_requests();
    said = ask(c, base, server_port, ++round);
    for (const auto& r : tls.requests()) EXPECT_NE(r.path, "/followed") << said;
  }
  std::ifstream err(root / "host.err");
  const std::string logged((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("redirection refusée de 127.0.0.1:" + std::to_string(tls.port()) + " vers http://"),
            std::string::npos)
      << "the refusal's detail reaches the log";
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace skarvel
