// The shared HTTP client's own HTTP/1.1 path for http:// and https:// upstreams (Beast, TLS
// by OpenSSL with the certificate and name checked), with a keep-alive pool per runtime
// thread; everything it does not carry stays on curl (internal to the client).
#pragma once
#include "core/http_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::http_detail {

/// The parts of an http:// or https:// URL this path sends as it is.
struct PlainUrl {
  bool tls = false;       // https://
  std::string host;       // name or address, IPv6 without brackets
  std::uint16_t port = 80;
  std::string authority;  // Host header: "host" or "host:port" (brackets kept)
  std::string target;     // path and query
  std::string url;        // the URL as curl would report it (a bare authority gets "/")
};

/// The URL when it is http:// or https:// in a form sent without rewriting (lower-case
/// scheme, names or addresses, no user, fragment, dot segment or character that needs
/// encoding), else nothing.
[[nodiscard]] std::optional<PlainUrl> parse_plain_url(std::string_view url);

/// True when curl would send a request to `host` through a proxy named in the environment
/// for its scheme (or may: a no_proxy entry this check does not read sends the request to
/// curl too).
[[nodiscard]] bool proxy_may_apply(std::string_view host, bool tls = false);

/// The request goes on this path: http:// or https://, no proxy, no streaming, no body sent.
[[nodiscard]] std::optional<PlainUrl> plain_route(const HttpRequest& request);

/// 300, 301, 302, 303, 307 and 308: the statuses a redirect is followed on.
[[nodiscard]] bool is_redirect(int status);

/// The request head as curl sends it: Host, User-Agent and Accept unless the caller gives
/// them, then the caller's headers in order.
[[nodiscard]] std::string request_head(const HttpRequest& r, const PlainUrl& url, const HttpClientOptions& options);

/// Where the Location of `from` leads, as curl writes a URL, or nothing when it does not parse.
[[nodiscard]] std::optional<std::string> resolve_location(const std::string& from, const std::string& location);

/// Continues a request on curl (a redirect it does not carry), `max_redirects` left.
using CurlHandoff = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest request, long max_redirects)>;

/// The caller's cancellation of one request, touched on its pool's thread only.
struct PlainCancel {
  bool requested = false;
  void* exchange = nullptr;  // the request while it runs
};

/// The connections and running requests of one runtime thread: touched on that thread only.
class PlainPool : public std::enable_shared_from_this<PlainPool> {
 public:
  PlainPool(boost::asio::io_context& io, const HttpClientOptions& options, CurlHandoff handoff);
  ~PlainPool();
  PlainPool(const PlainPool&) = delete;
  PlainPool& operator=(const PlainPool&) = delete;

  boost::asio::io_context::executor_type executor() const noexcept;
  /// Performs `request` (checked by the caller) on the pool's thread. Throws HttpError;
  /// cancel(`cancel`) ends it with HttpError(Kind::Cancelled) and closes its connection.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request, PlainUrl url, std::shared_ptr<PlainCancel> cancel);
  /// Any thread; `ex` is the executor() of the request's pool (it may be gone by then).
  static void cancel(const boost::asio::io_context::executor_type& ex, std::shared_ptr<PlainCancel> cancel);
  /// Ends the running requests as cancelled ("client HTTP arrêté") and closes the idle
  /// connections; later requests end likewise. Blocks until done; not from the pool's thread.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace skarvel::http_detail
