// The update commands against a loopback update server (TLS, test CA) with packages signed by
// minisign: check, download with progress, verification, installation into a temporary prefix.
#include "app/assembly.hpp"
#include "app_update/app_update.hpp"
#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/runtime.hpp"
#include "tests/fakes/fake_http_server.hpp"
#include "minisign_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace skarvel {
namespace {

namespace bj = boost::json;
namespace stdfs = std::filesystem;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;

const bool kNoProxy = (::setenv("no_proxy", "*", 1), ::setenv("NO_PROXY", "*", 1), true);

class RecordingPlatform final : public Platform {
 public:
  void emit(const std::string& event, const bj::value& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void bring_main_window_forward() override {}
  void save_dialog(SaveDialogOptions, std::function<void(std::optional<std::string>)> done) override { done({}); }
  bool open_external_url(const std::string&) override { return false; }
  WindowGeometry window_geometry() override { return {}; }
  CaptureLayout capture_layout() override { return {}; }
  ScreenGrab grab_screen_area(std::size_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {
    return {};
  }
  void restart() override {}
  std::vector<std::pair<std::string, bj::value>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, bj::value>> events;
};

ScriptedResponse answer(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

struct Answer {
  bool ok = false;
  std::string json;   // the answer, written
  std::string error;  // the rejection text
};

// A shell script standing in for the program: it prints its version.
std::string program(const std::string& version) { return "#!/bin/sh\necho \"skarvel " + version + "\"\n"; }

std::string run_program(const stdfs::path& path) {
  std::string out;
  if (FILE* p = ::popen(("'" + path.string() + "'").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class AppUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = stdfs::temp_directory_path() / ("skarvel-update-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root);
    stdfs::create_directories(root / "prefix" / "bin");
    target = root / "prefix" / "bin" / "skarvel";
    fs::write_file_atomic(target, program("0.34.3"));
    stdfs::permissions(target, stdfs::perms(0755));
    signer = std::make_unique<testing::MinisignSigner>(root / "keys");

    app_update::UpdaterSettings s;
    s.endpoint = server.base_url() + "/app/v1/{{target}}-{{arch}}/latest.json";
    s.public_key = signer->public_key_base64();
    s.install_target = target.string();
    s.ca_file = server.ca_file();
    ctx = std::make_unique<AppContext>(Endpoints::builtin(), &platform);
    register_app_states(*ctx, s);
    register_app_update_commands(table);
  }
  void TearDown() override { stdfs::remove_all(root); }

  std::string manifest_path() const {
    return "/app/v1/" + std::string(app_update::updater_target()) + "-" + std::string(app_update::updater_arch()) +
           "/latest.json";
  }

  // Publishes `version` whose package is `package`, signed with `comment` (or `signature`).
  void publish(const std::string& version, const std::string& package, const std::string& comment,
               ScriptedResponse package_answer = {}, std::string signature = {}) {
    if (signature.empty()) signature = signer->sign_base64(package, comment);
    bj::object entry{{"url", server.base_url() + "/pkg/skarvel-" + version}, {"signature", signature}};
    bj::object platforms;
    platforms[std::string(app_update::updater_target()) + "-" + std::string(app_update::updater_arch())] = entry;
    bj::object m{{"version", version}, {"notes", "## Nouveautés\n- relief"}, {"pub_date", "2025-06-01T10:00:00Z"},
                 {"platforms", platforms}};
    server.on(manifest_path(), answer(200, json::write(m)));
    if (package_answer.body.empty()) package_answer.body = package;
    package_answer.status = 200;
    server.on("/pkg/skarvel-" + version, package_answer);
  }

  Answer call(const std::string& name) {
    const CommandEntry* entry = table.find(name);
    EXPECT_NE(entry, nullptr) << name;
    std::promise<Answer> done;
    asio::co_spawn(Runtime::get().executor(), entry->async(*ctx, CommandArgs{}),
                   [&done](std::exception_ptr ep, CommandReply reply) {
                     Answer a;
                     try {
                       if (ep) std::rethrow_exception(ep);
                       a.ok = true;
                       if (auto* t = std::get_if<JsonText>(&reply)) a.json = t->text;
                       else a.json = json::write(std::get<bj::value>(reply));
                     } catch (const CommandError& e) {
                       a.error = std::string(e.value().as_string());
                     } catch (const std::exception& e) {
                       a.error = e.what();
                     }
                     done.set_value(std::move(a));
                   });
    return done.get_future().get();
  }

  FakeHttpServer server{fakes::FakeHttpServerOptions{.tls = true}};
  RecordingPlatform platform;
  CommandTable table;
  std::unique_ptr<AppContext> ctx;
  std::unique_ptr<testing::MinisignSigner> signer;
  stdfs::path root, target;
};

TEST_F(AppUpdateTest, GoodPackageIsCheckedDownloadedInstalledAndRunsAsTheNewProgram) {
  const std::string package = program("0.35.0") + "# " + std::string(64 * 1024, 'x') + "\n";
  publish("0.35.0", package, "timestamp:1748772000 file:skarvel version:0.35.0",
          ScriptedResponse{.trickle_bytes = 1024, .trickle_interval = std::chrono::milliseconds(2)});

  Answer check = call("app_update_check");
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.json,
            "{\"available\":true,\"currentVersion\":\"0.34.3\",\"version\":\"0.35.0\",\"notes\":\"## Nouveautés\\n- "
            "relief\",\"date\":\"2025-06-01T10:00:00Z\"}");

  Answer download = call("app_update_download");
  ASSERT_TRUE(download.ok) << download.error;
  auto events = platform.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().first, "app-update://progress");
  // Throttled to one per 150 ms, but the one completing a known size is always sent.
  EXPECT_LT(events.size(), package.size() / 1024 / 4);
  EXPECT_EQ(json::write(events.back().second),
            "{\"downloaded\":" + std::to_string(package.size()) + ",\"total\":" + std::to_string(package.size()) + "}");

  // A second download answers at once, without events.
  EXPECT_TRUE(call("app_update_download").ok);
  EXPECT_TRUE(platform.take().empty());

  Answer install = call("app_update_install");
  ASSERT_TRUE(install.ok) << install.error;
  EXPECT_EQ(fs::read_file(target), package);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Nothing left beside the program: no staging folder, no ".previous".
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(target.parent_path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"skarvel"});
  // The restart executes the same path, which now holds the new program.
  EXPECT_EQ(run_program(target), "skarvel 0.35.0\n");
}

// The manifest and the package never arrive over plain http nor from another origin.
TEST_F(AppUpdateTest, RedirectsOffTheChannelAreRefused) {
  FakeHttpServer plain;
  const std::string package = program("0.35.0");
  publish("0.35.0", package, "timestamp:1748772000 file:skarvel version:0.35.0");
  plain.otherwise(answer(200, "{}"));
  auto moved = [](std::string location) {
    ScriptedResponse r;
    r.status = 302;
    r.headers = {{"Location", std::move(location)}};
    return r;
  };
  // The manifest: to plain http, then to another port of the same host.
  for (const std::string& to : {plain.base_url() + "/latest.json", std::string("https://localhost:") +
                                                                       std::to_string(server.port()) + manifest_path()}) {
    server.on(manifest_path(), moved(to));
    Answer check = call("app_update_check");
    EXPECT_FALSE(check.ok) << to << ": " << check.json;
    EXPECT_NE(check.error.find("redirection refusée"), std::string::npos) << check.error;
  }
  // The package: the manifest is good, its package moved to plain http.
  publish("0.35.0", package, "timestamp:1748772000 file:skarvel version:0.35.0");
  server.on("/pkg/skarvel-0.35.0", moved(plain.base_url() + "/pkg"));
  ASSERT_TRUE(call("app_update_check").ok);
  Answer download = call("app_update_download");
  EXPECT_FALSE(download.ok);
  EXPECT_NE(download.error.find("redirection refusée"), std::string::npos) << download.error;
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_EQ(fs::read_file(target), program("0.34.3"));
  // The signed package may be handed to another https host (a mirror of the release host).
  server.on("/pkg/skarvel-0.35.0", moved("https://localhost:" + std::to_string(server.port()) + "/mirror/skarvel"));
  server.on("/mirror/skarvel", answer(200, package));
  ASSERT_TRUE(call("app_update_check").ok);
  Answer mirrored = call("app_update_download");
  EXPECT_TRUE(mirrored.ok) << mirrored.error;
}

TEST_F(AppUpdateTest, RejectedPackagesAreNeitherKeptNorInstalled) {
  const std::string package = program("0.35.0");
  testing::MinisignSigner other(root / "other-keys");
  struct Case {
    const char* name;
    std::string comment;
    std::string signature;  // empty: signed by the trusted key
    ScriptedResponse answer;
    std::string family;     // word the front end classifies by
  };
  const std::vector<Case> cases = {
      {"signed by another key", "version:0.35.0", other.sign_base64(package, "version:0.35.0"), {}, "signature"},
      {"altered after signing", "version:0.35.0", signer->sign_base64(package + "#", "version:0.35.0"), {},
       "signature"},
      {"old version under a new number", "timestamp:1 file:skarvel version:0.33.0", {}, {}, "signature"},
      {"no version in the trusted comment", "timestamp:1 file:skarvel", {}, {}, "signature"},
      {"truncated download", "version:0.35.0", {},
       ScriptedResponse{.headers = {{"Content-Length", std::to_string(package.size() + 100)}}, .trickle_bytes = 64},
       "error downloading"},
      {"error status", "version:0.35.0", {}, ScriptedResponse{}, "status code 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.family == "status code 404") {
      publish("0.35.0", package, c.comment, {}, c.signature);
      server.on("/pkg/skarvel-0.35.0", answer(404, "absent"));
    } else {
      publish("0.35.0", package, c.comment, c.answer, c.signature);
    }
    ASSERT_TRUE(call("app_update_check").ok);
    Answer download = call("app_update_download");
    EXPECT_FALSE(download.ok);
    EXPECT_NE(download.error.find(c.family), std::string::npos) << download.error;
    EXPECT_EQ(call("app_update_install").error, "aucune mise à jour téléchargée");
    EXPECT_EQ(run_program(target), "skarvel 0.34.3\n");
    platform.take();
  }
}

TEST_F(AppUpdateTest, CheckKeepsOrDropsThePackageByVersion) {
  publish("0.35.0", program("0.35.0"), "version:0.35.0");
  EXPECT_EQ(call("app_update_download").error, "aucune mise à jour à télécharger");
  ASSERT_TRUE(call("app_update_check").ok);
  ASSERT_TRUE(call("app_update_download").ok);
  platform.take();

  // Same version again: the package stays, the download answers without a transfer.
  ASSERT_TRUE(call("app_update_check").ok);
  server.clear_requests();
  EXPECT_TRUE(call("app_update_download").ok);
  EXPECT_EQ(server.request_count(), 0u);

  // A newer version drops it.
  publish("0.36.0", program("0.36.0"), "version:0.36.0");
  ASSERT_TRUE(call("app_update_check").ok);
  server.clear_requests();
  EXPECT_TRUE(call("app_update_download").ok);
  EXPECT_EQ(server.request_count(), 1u);

  // Only newer versions count: the running one or an older one is no update, and clears all.
  for (const char* v : {"0.34.3", "0.34.2", "0.34.3-rc.1"}) {
    SCOPED_TRACE(v);
    publish(v, program(v), std::string("version:") + v);
    Answer check = call("app_update_check");
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.json,
              "{\"available\":false,\"currentVersion\":\"0.34.3\",\"version\":null,\"notes\":null,\"date\":null}");
    EXPECT_EQ(call("app_update_install").error, "aucune mise à jour téléchargée");
  }
}

TEST_F(AppUpdateTest, ManifestFailuresAnswerTheUpdaterText) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::string family;
  };
  const std::vector<Case> cases = {
      {"missing", answer(404, "absent"), "status code 404"},
      {"not JSON", answer(200, "<html>"), "valid release JSON"},
      {"no entry for this platform",
       answer(200, R"({"version":"0.35.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})"),
       "was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on(manifest_path(), c.answer);
    Answer check = call("app_update_check");
    EXPECT_FALSE(check.ok);
    EXPECT_NE(check.error.find(c.family), std::string::npos) << check.error;
  }
}

}  // namespace
}  // namespace skarvel
