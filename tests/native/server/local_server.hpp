// The local server of the server tests: one instance per test on a free port, with routes for
// each behaviour (answers, bodies and their limits, ranges of a file, header faults, a throwing handler).
#pragma once
#include "server/files.hpp"
#include "server/responses.hpp"
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace skarvel::server::testing {

using boost::asio::awaitable;

// Small enough for a test to exceed with a short body.
inline constexpr std::size_t kSmallLimit = 1024;
// 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
inline constexpr std::size_t kLargeLimit = 64u << 20;

class LocalServer : public ::testing::Test {
 protected:
  // Not static, unlike a plain table of routes, because some handlers use the fixture's file_ and
  // uploads_ through `this`.
  Router routes() {
    Router r;
    r.get("/hello", [](Request&) -> awaitable<Response> {
      auto res = Response::text(200, "bonjour");
      res.headers.emplace_back("X-Kind", "greeting");
      co_return res;
    });
    r.get("/file/:name", [](Request& req) -> awaitable<Response> {
      co_return Response::text(200, std::string(req.param("name")));
    });
    r.get("/echo-query", [](Request& req) -> awaitable<Response> {
      co_return Response::text(200, req.query + "|" + req.path);
    });
    Route upload;
    upload.pattern = "/upload";
    upload.body_limit = kSmallLimit;
    upload.methods.emplace_back("POST", [this](Request& req) -> awaitable<Response> {
      // Counts the calls, so a test can tell whether the handler ran at all and not only what was
      // answered.
      ++uploads_;
      co_return Response::text(200, std::to_string(req.body.size()));
    });
    r.add(std::move(upload));
    Route echo;
    echo.pattern = "/echo-body";
    echo.body_limit = kLargeLimit;
    echo.methods.emplace_back("POST", [](Request& req) -> awaitable<Response> {
      // Answers with the size, the first 64 bytes and, for longer bodies, the last 64, so a test
      // can check both ends of a large upload without getting it all back. For 100 bytes the two
      // pieces overlap by 28; for 64 or fewer the last part is empty.
      co_return Response::text(200, std::to_string(req.body.size()) + ":" + req.body.substr(0, 64) + ":" +
                                        (req.body.size() > 64 ? req.body.substr(req.body.size() - 64) : ""));
    });
    r.add(std::move(echo));
    Route plain;  // no declared limit
    plain.pattern = "/plain";
    plain.methods.emplace_back("POST", [](Request& req) -> awaitable<Response> {
      co_return Response::text(200, std::to_string(req.body.size()));
    });
    r.add(std::move(plain));
    Route data;
    data.pattern = "/oaci-data/:file";
    data.methods.emplace_back("GET", [this](Request& req) -> awaitable<Response> {
      // The size is read from disk on each request, so the range is worked out against the file as
      // it is then.
      co_return file_response(req, file_, std::filesystem::file_size(file_),
                              proxy_cors_headers("application/octet-stream"));
    });
    data.methods.emplace_back("OPTIONS", [](Request&) -> awaitable<Response> {
      co_return handle_cors_preflight();
    });
    r.add(std::move(data));
    r.get("/bad-name", [](Request&) -> awaitable<Response> {
      // A space is not allowed in an HTTP header name.
      co_return with_checked_headers(Response::text(200, "x"), {{"Bad Name", "v"}});
    });
    r.get("/bad-value", [](Request&) -> awaitable<Response> {
      // Written out as it stands, the CR LF would end this header and turn the rest into a second
      // one.
      std::string runtime_value = "a\r\nSet-Cookie: x=1";
      co_return with_checked_headers(Response::text(200, "x"), {{"X-Value", runtime_value}});
    });
    r.get("/raw-bad-value", [](Request&) -> awaitable<Response> {
      auto res = Response::text(200, "x");
      // Added straight to the response, so the two bytes outside ASCII get past
      // with_checked_headers and reach the server in a finished answer.
      res.headers.emplace_back("X-Value", "caf\xC3\xA9");  // not checked by the handler
      co_return res;
    });
    r.get("/typed", [](Request&) -> awaitable<Response> {
      co_return with_checked_headers(Response::text(200, "{}"), json_cors_headers());
    });
    r.get("/throws", [](Request&) -> awaitable<Response> {
      throw std::runtime_error("boom");
      // Never reached, but the co_return makes this lambda a coroutine. Without it the exception
      // would leave the call itself, before there was anything to await.
      co_return Response::empty(200);
    });
    return r;
  }

  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("skarvel-server-test-" + std::to_string(::getpid()) + ".bin");
    // Each byte is the digit of its own offset, so bytes 2-5 read "2345" and a wrong range is easy
    // to spot. The stream closes at the end of the statement, before the server starts.
    std::ofstream(file_, std::ios::binary) << "0123456789";
    ServerOptions o;
    // Port 0 asks the system for a free port, so tests need not agree on one.
    o.port = 0;
    server_ = std::make_unique<Server>(routes(), o);
    server_->start();
  }
  void TearDown() override { std::filesystem::remove(file_); }

  std::unique_ptr<Server> server_;
  std::filesystem::path file_;
  // Atomic because handlers may increment it on a server thread while the test thread reads it.
  std::atomic<int> uploads_{0};
};

}  // namespace skarvel::server::testing
