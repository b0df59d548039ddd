// The origin guard, answered by a real server: exact Host and Origin bytes as sent.
#include "raw_client.hpp"
#include "server/guard.hpp"
#include "server/responses.hpp"
#include "server/server.hpp"

#include <gtest/gtest.h>

namespace skarvel::server {
namespace {

using testing::RawClient;

// Each test gets its own server with one plain route and one data route that also answers OPTIONS.
// The requests name port 14300 although the server listens on another port chosen by the system,
// so the admitted rows also show that the guard does not compare the two.
class OriginGuard : public ::testing::Test {
 protected:
  // Static because the handlers capture nothing from the fixture.
  static Router routes() {
    Router r;
    r.get("/ban", [](Request&) -> boost::asio::awaitable<Response> { co_return Response::text(200, "ok"); });
    Route data;
    data.pattern = "/oaci-data/:file";
    data.methods.emplace_back("GET", [](Request&) -> boost::asio::awaitable<Response> {
      co_return Response::text(200, "data");
    });
    // Gives an admitted preflight a handler to reach, so its 204 differs from the guard's 403.
    data.methods.emplace_back("OPTIONS", [](Request&) -> boost::asio::awaitable<Response> {
      co_return handle_cors_preflight();
    });
    r.add(std::move(data));
    return r;
  }
  void SetUp() override {
    ServerOptions o;
    // Port 0 lets the system pick a free port; the tests read the real one from server_->port().
    o.port = 0;
    server_ = std::make_unique<Server>(routes(), o);
    server_->start();
  }
  std::unique_ptr<Server> server_;
};

struct Case {
  const char* name;
  // Kept as raw text so that a row can leave out Host, send it twice or carry bytes outside ASCII.
  std::string request;  // the whole request, as sent
  int status;
};

// Each line in `headers` must bring its own CRLF, because the one added here is the blank line
// that ends the header block. An empty string gives "GET /ban HTTP/1.1\r\n\r\n", the request used
// for the missing Host.
std::string with_headers(const std::string& line, const std::string& headers) {
  return line + " HTTP/1.1\r\n" + headers + "\r\n";
}
std::string get_ban(const std::string& headers) { return with_headers("GET /ban", headers); }
// The Host is one the guard admits, so the Origin alone decides the answer.
std::string from_origin(const std::string& origin) {
  return get_ban("Host: localhost:14300\r\nOrigin: " + origin + "\r\n");
}

// Host and Origin follow different rules. The Host's port is ignored, even "abc", while an
// Origin's port must be digits, though "99999999" passes because its range is not checked. Names
// are matched exactly in both, so upper case is refused. The IPv6 loopback is admitted in brackets
// as a Host but refused as an Origin. A missing Origin is admitted, an empty one is not.
TEST_F(OriginGuard, HostAndOriginTable) {
  const std::vector<Case> cases = {
      // Host
      {"host 127.0.0.1:14300", get_ban("Host: 127.0.0.1:14300\r\n"), 200},
      {"host 127.0.0.1", get_ban("Host: 127.0.0.1\r\n"), 200},
      {"host localhost", get_ban("Host: localhost\r\n"), 200},
      {"host localhost:14300", get_ban("Host: localhost:14300\r\n"), 200},
      {"host [::1]:14300", get_ban("Host: [::1]:14300\r\n"), 200},
      {"host [::1 unclosed", get_ban("Host: [::1\r\n"), 200},
      {"host port never examined", get_ban("Host: localhost:abc\r\n"), 200},
      {"host ::1 unbracketed", get_ban("Host: ::1\r\n"), 403},
      {"host upper case", get_ban("Host: LOCALHOST:14300\r\n"), 403},
      {"host trailing dot", get_ban("Host: localhost.:14300\r\n"), 403},
      {"host other loopback address", get_ban("Host: 127.0.0.2:14300\r\n"), 403},
      {"host short loopback form", get_ban("Host: 127.1:14300\r\n"), 403},
      {"host mapped loopback", get_ban("Host: [::ffff:127.0.0.1]:14300\r\n"), 403},
      {"host foreign name", get_ban("Host: evil.example:14300\r\n"), 403},
      {"host localhost suffix", get_ban("Host: localhost.evil.example\r\n"), 403},
      {"host empty", get_ban("Host: \r\n"), 403},
      {"host missing", get_ban(""), 403},
      {"host not ascii", get_ban("Host: loc\xC3\xA0lhost\r\n"), 403},
      {"host first wins", get_ban("Host: localhost\r\nHost: evil.example\r\n"), 200},
      {"host first loses", get_ban("Host: evil.example\r\nHost: localhost\r\n"), 403},
      // Origin
      {"no origin", get_ban("Host: localhost:14300\r\n"), 200},
      {"origin vite port", from_origin("http://localhost:5173"), 200},
      {"origin our port", from_origin("http://127.0.0.1:14300"), 200},
      {"origin 127.0.0.1", from_origin("http://127.0.0.1"), 200},
      {"origin localhost", from_origin("http://localhost"), 200},
      {"origin port not range-checked", from_origin("http://localhost:99999999"), 200},
      {"origin webview scheme", from_origin("skarvel-app://localhost"), 200},
      {"origin webview http", from_origin("http://skarvel-app.localhost"), 200},
      {"origin webview https", from_origin("https://skarvel-app.localhost"), 200},
      {"origin no digits", from_origin("http://localhost:"), 403},
      {"origin trailing slash", from_origin("http://localhost:14300/"), 403},
      {"origin port with letter", from_origin("http://localhost:80a"), 403},
      {"origin https loopback", from_origin("https://localhost"), 403},
      {"origin https loopback port", from_origin("https://127.0.0.1:14300"), 403},
      {"origin null", from_origin("null"), 403},
      {"origin upper case", from_origin("http://LOCALHOST"), 403},
      {"origin ipv6 loopback", from_origin("http://[::1]:14300"), 403},
      {"origin webview with path", from_origin("skarvel-app://localhost/"), 403},
      {"origin foreign site", from_origin("https://evil.example"), 403},
      {"origin empty", from_origin(""), 403},
      {"origin not ascii", from_origin("http://localhost:1\xC3\xA9"), 403},
      // The guard stands in front of routing and body limits.
      {"refused unknown path", with_headers("GET /nowhere", "Host: evil.example\r\n"), 403},
      {"admitted unknown path", with_headers("GET /nowhere", "Host: localhost\r\n"), 404},
      {"refused wrong method", with_headers("POST /ban", "Host: localhost\r\nOrigin: https://evil.example\r\n"), 403},
      {"refused preflight",
       with_headers("OPTIONS /oaci-data/x.pmtiles",
                    "Host: localhost\r\nOrigin: https://evil.example\r\nAccess-Control-Request-Method: GET\r\n"),
       403},
      {"webview preflight",
       with_headers("OPTIONS /oaci-data/x.pmtiles",
                    "Host: 127.0.0.1:14300\r\nOrigin: skarvel-app://localhost\r\n"
                    "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: range\r\n"),
       204},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each row, so an answer that closes its connection cannot disturb the
    // next row.
    RawClient client(server_->port());
    auto a = client.send(c.request);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a.body, "origine refusée");
      // The exact list shows that a refusal carries no Access-Control header, so a browser keeps
      // the answer from the foreign page.
      EXPECT_EQ(a.header_names(), (std::vector<std::string>{"Content-Type", "Content-Length"}));
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // An unknown path that passes the guard gets the router's empty 404, which sets it apart from
    // the guard's text.
    if (c.status == 404) {
      EXPECT_EQ(a.body, "");
    }
  }
  // This call also ends the capture begun before the loop, so the two must stay paired.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // refusals are not logged
}

// This fixture has no /pdf-staging route, so a 403 rather than a 404 shows that the guard answered
// before routing.
TEST_F(OriginGuard, RefusedBodyIsNeverRead) {
  // A foreign page posting a large body learns nothing and the handler never runs.
  RawClient client(server_->port());
  std::string body(2 * 1024 * 1024, 'x');
  // Content-Length is taken from the body itself, 2097152 bytes, so the request is well formed and
  // the Origin is the reason for the refusal.
  auto a = client.send(with_headers("POST /pdf-staging",
                                    "Host: localhost\r\nOrigin: https://evil.example\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n") +
                       body);
  EXPECT_EQ(a.status, 403);
}

}  // namespace
}  // namespace skarvel::server
