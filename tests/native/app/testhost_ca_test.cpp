// The test host's endpoints file gives the fakes' test CA to every https client of the
// program: the SIA routes (shared client) and the updater reach TLS fakes through it.
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "tests/fakes/fake_http_server.hpp"
#include "tests/native/app/testhost_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>

namespace skarvel {
namespace {

namespace stdfs = std::filesystem;
using namespace testhost_process;
using fakes::FakeHttpServer;
using fakes::ScriptedResponse;

// The host's exit status and standard error when it stops on its own (-1: still running
// after a generous bound).
std::pair<int, std::string> run_until_exit(const stdfs::path& endpoints) {
  int err[2];
  // Close-on-exec drops the child's original pipe ends when the host starts; the copy made on
  // descriptor 2 stays open and carries its standard error.
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::execl(SKARVEL_TESTHOST, SKARVEL_TESTHOST, "--port", "0", "--server-port", "0", "--endpoints",
            endpoints.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string said;
  int status = -1;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    pollfd p{err[0], POLLIN, 0};
    // The 200 ms wait paces the loop, so a silent child is still checked for its exit about five
    // times a second.
    if (::poll(&p, 1, 200) > 0) {
      char buf[512];
      const ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n > 0) said.append(buf, static_cast<std::size_t>(n));
    }
    int ws = 0;
    if (::waitpid(pid, &ws, WNOHANG) == pid) {
      // Death by signal is reported as 128, which cannot be mistaken for the expected status 2 or
      // for 127, the sign that the exec failed.
      status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
      break;
    }
  }
  // Still -1 means the loop ran out and the child has not been reaped, so its pid is still ours to
  // signal. After a successful waitpid it must not be signalled, since the number may be reused.
  if (status == -1) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(err[0]);
  return {status, said};
}

// Covers misspelt keys, a value that is not text, and both names of the CA key given together.
// Each must end the host with status 2 and a message pointing at the faulty key.
TEST(TestHostEndpoints, AnUnknownKeyStopsTheHostAndIsNamed) {
  struct Case {
    const char* file;
    const char* said;
  };
  const Case cases[] = {
      {R"({"sofia":"https://127.0.0.1:1","updaterCaFle":"/tmp/ca.pem"})", "endpoints: clé inconnue updaterCaFle"},
      {R"({"distributon":"http://127.0.0.1:1"})", "endpoints: clé inconnue distributon"},
      {R"({"sofia":7})", "endpoints: texte attendu pour sofia"},
      {R"({"caFile":"/a.pem","updaterCaFile":"/b.pem"})", "caFile et updaterCaFile"},
  };
  // The process id in the folder name keeps test processes running at the same time apart.
  const stdfs::path root = stdfs::temp_directory_path() / ("skarvel-testhost-keys-" + std::to_string(::getpid()));
  stdfs::create_directories(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the host reads it.
    std::ofstream(root / "endpoints.json") << c.file;
    const auto [status, said] = run_until_exit(root / "endpoints.json");
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  stdfs::remove_all(root);
}

// "updaterCaFile", the key's former name, still names the test CA.
class OneTestCa : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(CaKeys, OneTestCa, testing::Values("caFile", "updaterCaFile"));

TEST_P(OneTestCa, ReachesEveryHttpsClient) {
  FakeHttpServer tls(fakes::FakeHttpServerOptions{.tls = true});
  // The page served at /sofia links to a file below this address. The host must cut
  // /Atlas-VAC/FR/VACProduitPartie.htm off the link and report what remains as eaipBase.
  const std::string eaip = tls.base_url() + "/media/dvd/eAIP_27_NOV_2025";
  tls.on("/sofia", ScriptedResponse{200, {{"Content-Type", "text/html"}},
                                    "<div id=\"Message\">" + eaip + "/Atlas-VAC/FR/VACProduitPartie.htm</div>"});
  boost::json::object platforms;  // an older release: nothing to offer
  // Several architectures are listed so that the manifest has an entry for the machine running the
  // test.
  for (const char* p : {"linux-x86_64", "linux-aarch64", "linux-i686", "linux-armv7", "linux-unknown"})
    platforms[p] = boost::json::object{{"url", tls.base_url() + "/pkg"}, {"signature", "s"}};
  // The manifest's path depends on the host's target and architecture, so it is served by this
  // fallback and not scripted by path.
  tls.otherwise(ScriptedResponse{200, {{"Content-Type", "application/json"}},
                                 json::write(boost::json::object{{"version", "0.0.1"}, {"platforms", platforms}})});

  const stdfs::path root = stdfs::temp_directory_path() / ("skarvel-testhost-ca-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  boost::json::object endpoints{{"sofia", tls.base_url()},
                                {"eaip", tls.base_url()},
                                {"updaterEndpoint", tls.base_url() + "/app/v1/{{target}}-{{arch}}/latest.json"},
                                {GetParam(), tls.ca_file()}};
  std::ofstream(root / "endpoints.json") << json::write(endpoints);
  // The host receives this port as an argument, and the vac-link request below needs the same
  // number.
  const std::uint16_t server_port = free_port();
  {
    // The inner block ends the host before the folders are removed: its destructor sends SIGTERM
    // and waits for the process.
    TestHost host(root, root / "endpoints.json", server_port);
    const std::string base = host.ready();
    // An empty address means the host never announced itself, and the requests below would have
    // nowhere to go.
    ASSERT_FALSE(base.empty());

    HttpRequest link;  // the SIA routes: the shared client
    link.url = "http://127.0.0.1:" + std::to_string(server_port) + "/sia/vac-link";
    link.headers = {{"Origin", "skarvel-app://localhost"}};
    auto answer = send(std::move(link));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("\"eaipBase\":\"" + eaip + "\""), std::string::npos) << answer.body;

    HttpRequest check;  // the updater's own client
    check.method = "POST";
    check.url = base + "/__ipc/app_update_check";
    check.headers = {{"Content-Type", "application/json"}};
    check.body = "{}";
    auto checked = send(std::move(check));
    EXPECT_EQ(checked.status, 200);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test and the rest of the body is left free.
    EXPECT_EQ(checked.body.rfind("{\"ok\":{\"available\":false", 0), 0u) << checked.body;
  }
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace skarvel
