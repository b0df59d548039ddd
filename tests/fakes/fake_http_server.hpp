// A scripted loopback HTTP/1.1 server for tests: it records every request it receives and
// answers from a script (per path, or a default), with optional delays and trickled bodies.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;    // before '?'
  std::string query;   // after '?', without it
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  int connection_id = 0;  // same id = same TCP connection (to check reuse)
  /// The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type etc.
  std::string body;
  std::chrono::milliseconds delay{0};  // before the status line is sent
  // When set, the body is sent in pieces of `trickle_bytes` every `trickle_interval`.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};
  bool close_without_answer = false;  // accept, read the request, close the socket
  bool hang = false;                  // accept, read the request, never answer
};

class FakeHttpServer {
 public:
  /// Starts listening on 127.0.0.1 with an ephemeral port, on threads of its own.
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  /// "http://127.0.0.1:<port>"
  std::string base_url() const;

  /// Answer for requests whose path equals `path` (query ignored).
  void on(const std::string& path, ScriptedResponse response);
  /// Answer computed per request (takes precedence over `on`).
  void on(const std::string& path, std::function<ScriptedResponse(const RecordedRequest&)> fn);
  /// Answer for paths with no script (default: 404 with an empty body).
  void otherwise(ScriptedResponse response);

  /// Everything received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace skarvel::fakes
