// The shared HTTP client (http:// and https:// requests without a body on its own keep-alive
// pools, the rest on libcurl multi handles, both driven by the runtime's threads): one set of
// settings and connection pools for the proxies, downloads and online calls.
#pragma once
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel {

struct HttpClientOptions {
  std::string user_agent = "Mozilla/5.0 (compatible; Skarvel/1.0)";
  std::chrono::milliseconds connect_timeout{10'000};
  /// Time allowed without receiving anything (head or body); restarts on every piece.
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::seconds idle_connection_keep{90};
  long max_redirects = 10;
  /// Extra CA bundle (tests: the test CA); empty = the system's store.
  std::string ca_file;
  /// Number of libcurl multi handles and plain-HTTP pools, each with its own connections;
  /// 0 = one of each per runtime thread.
  std::size_t loops = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // set User-Agent here to override
  std::string body;
  /// Whole-request limit of the caller; none by default.
  std::optional<std::chrono::milliseconds> total_timeout;
  /// Cap on the received body; beyond it the request fails with HttpError::Kind::TooLarge.
  std::size_t max_body_bytes = 512u * 1024 * 1024;
  /// False: a redirect is answered as it is (status and Location) instead of being followed.
  bool follow_redirects = true;
  /// True: a redirect is followed only to an https address of the origin (scheme, host and
  /// port) of `url`; any other fails with HttpError(Kind::Protocol) before it is requested.
  /// Always so for an https `url`, unless https_only_redirects.
  bool same_origin_redirects = false;
  /// True: a redirect is followed only to an https address, of any host (checked downloads
  /// whose host hands them to a mirror); any other fails as above. An https `url` never
  /// follows a redirect to plain http, whatever the flags.
  bool https_only_redirects = false;
  /// Called with each piece of the body as it arrives (the body is then not kept). Runs on
  /// a runtime thread inside the client: keep it short. What it throws ends the request and reaches the caller.
  std::function<void(std::string_view)> on_data;
  /// With on_data: called once with the final status and headers before the first piece of
  /// the body (not at all for an empty body). What it throws ends the request likewise.
  std::function<void(int status, const std::vector<std::pair<std::string, std::string>>& headers)> on_head;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;        // raw bytes (empty when on_data was given)
  std::string final_url;   // after redirects
  /// The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  /// The body decoded to UTF-8 following the Content-Type charset (UTF-8 when none; a byte
  /// order mark wins), invalid sequences replaced by U+FFFD.
  std::string text() const&;
  /// The same, taking the body: a body that is already valid UTF-8 is moved, not copied.
  std::string text() &&;
};

/// A transport failure, with a French text naming the host (never the path or query) and
/// curl's own error text. Connect: refused, unresolved or TLS failure; Timeout: connect, read
/// or total time-out; TooLarge: body cap; Cancelled; Protocol: broken or truncated exchange,
/// refused redirect; Other: invalid request and the rest.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { Connect, Timeout, TooLarge, Cancelled, Protocol, Other };
  HttpError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class HttpClient {
 public:
  /// Throws std::runtime_error("impossible de créer le client HTTP") when libcurl cannot start.
  /// Its transfers run on the runtime (Runtime::get()).
  explicit HttpClient(HttpClientOptions options = {});
  /// Completes the requests still running as cancelled. Not from inside the client.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Performs one request. Any HTTP status is a response; transport failures throw HttpError.
  /// Cancellation (terminal, partial or total) through the awaiting coroutine's cancellation
  /// slot (a race's losers, a browser gone away) aborts the transfer, closes its connection
  /// and throws HttpError(Kind::Cancelled).
  boost::asio::awaitable<HttpResponse> send(HttpRequest request);

  const HttpClientOptions& options() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The process-wide client, built on first use with the default options. Throws
/// std::runtime_error("impossible de créer le client HTTP") when it cannot be built; the
/// next call tries again.
[[nodiscard]] std::shared_ptr<HttpClient> shared_http_client();

/// Test host only (the program never calls it): a CA bundle trusted besides the system's by
/// every client built from now on without a ca_file of its own, so that each https client
/// of the program (the shared one, the account's, the updater's) can be given a test CA.
void set_test_ca_file(std::string path);

/// Decodes bytes in the named charset (WHATWG labels) to UTF-8; a BOM wins over the label.
[[nodiscard]] std::string decode_to_utf8(std::string_view bytes, std::string_view charset_label);
/// The same; valid UTF-8 without a byte order mark is moved through unchanged.
[[nodiscard]] std::string decode_to_utf8(std::string&& bytes, std::string_view charset_label);

/// The charset parameter of a Content-Type value, lower-cased, or empty.
[[nodiscard]] std::string charset_of(std::string_view content_type);

}  // namespace skarvel
