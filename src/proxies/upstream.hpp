// Pieces shared by the relays: status texts, upstream URLs, the handlers themselves.
#pragma once
#include "proxies/proxies.hpp"
#include "server/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <cstdint>
#include <optional>

namespace skarvel::proxies {

/// "HTTP " followed by the code, a space and its standard reason phrase ("<unknown status
/// code>" for a code without one).
[[nodiscard]] std::string http_status_text(int status);

/// `base` (scheme and host, a trailing slash tolerated) followed by `path`.
[[nodiscard]] std::string upstream_url(std::string_view base, std::string_view path);

/// A path parameter as an unsigned 32-bit decimal number, or nothing.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept;


/// Lets every kind of cancellation (terminal, partial, total) reach the calling coroutine's
/// operations: a relay whose browser went away drops its upstream requests.
boost::asio::awaitable<void> accept_cancellation();

/// Throws operation_aborted when the calling coroutine has been cancelled: a relay whose
/// browser went away ends there, without answer or log line.
boost::asio::awaitable<void> end_if_cancelled();

// The handlers. Each produces a complete answer and throws nothing on upstream failures.
boost::asio::awaitable<server::Response> handle_ign(const ProxyContext& ctx, const server::Request& req);
boost::asio::awaitable<server::Response> handle_sat(const ProxyContext& ctx, const server::Request& req);
boost::asio::awaitable<server::Response> handle_otm(const ProxyContext& ctx, const server::Request& req);
boost::asio::awaitable<server::Response> handle_ban(const ProxyContext& ctx, const server::Request& req);
boost::asio::awaitable<server::Response> handle_overpass(const ProxyContext& ctx, const server::Request& req);

}  // namespace skarvel::proxies
