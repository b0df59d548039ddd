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
#include <string_view>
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
  // When set, the head is sent at once and the body in pieces of `trickle_bytes`, each one
  // after a wait of `trickle_interval`. A Content-Length header in `headers` replaces the
  // computed one (a larger value makes a truncated body; the connection is then closed);
  // "Transfer-Encoding: chunked" in `headers` sends the body as chunks.
  // A "Connection: close" header closes the connection after the answer.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};
  /// When set, the body is this part of a shared text instead of `body` (large files served
  /// without a copy per request).
  std::shared_ptr<const std::string> shared_body{};
  std::size_t shared_offset = 0, shared_length = 0;
  /// When set, sent as it is in place of the status line, headers and body (any framing).
  std::string raw{};
  /// Closes the connection after the answer without saying so (no "Connection: close").
  bool close_after = false;
  bool close_without_answer = false;  // accept, read the request, close the socket
  bool hang = false;                  // accept, read the request, never answer
};

/// A file of an object store served with byte ranges (see ranged_answer).
struct RangedResource {
  std::string content;
  std::string etag;           // sent as ETag when not empty
  bool ignore_range = false;  // answer 200 with the whole content, as a server without ranges
  std::size_t short_by = 0;   // bytes left out at the end of a ranged body (its headers unchanged)
};

/// The answer of an object store to `req` for `resource`: without Range, or with
/// `ignore_range`, 200 and the whole content; for one range "bytes=a-b", "bytes=a-" or
/// "bytes=-n" within the content, 206 with Content-Range "bytes a-b/size"; past the end, 416
/// with Content-Range "bytes */size". Accept-Ranges "bytes" and the ETag on every answer.
ScriptedResponse ranged_answer(const RecordedRequest& req, const RangedResource& resource);

struct FakeHttpServerOptions {
  /// Serve HTTPS with a certificate for 127.0.0.1 and localhost, signed by a test CA made
  /// at start (see ca_file()).
  bool tls = false;
};

class FakeHttpServer {
 public:
  /// Starts listening on 127.0.0.1 with an ephemeral port, on threads of its own.
  FakeHttpServer();
  explicit FakeHttpServer(FakeHttpServerOptions options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  /// "http://127.0.0.1:<port>" ("https://..." with TLS)
  std::string base_url() const;
  /// PEM file of the test CA (HttpClientOptions::ca_file); empty without TLS. Removed with
  /// the server.
  std::string ca_file() const;

  /// Answer for requests whose path equals `path` (query ignored).
  void on(const std::string& path, ScriptedResponse response);
  /// Answer computed per request (takes precedence over `on`).
  void on(const std::string& path, std::function<ScriptedResponse(const RecordedRequest&)> fn);
  /// Serves `resource` at `path` with byte ranges (ranged_answer); a later call replaces it.
  void serve_ranges(const std::string& path, RangedResource resource);
  /// Answer for paths with no script (default: 404 with an empty body).
  void otherwise(ScriptedResponse response);

  /// Everything received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

  /// Connections accepted so far, and those that have ended (closed by either side).
  std::size_t connections_accepted() const;
  std::size_t connections_closed() const;
  /// The most requests answered at the same time so far (from request read to answer written).
  std::size_t max_concurrent_answers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace skarvel::fakes
