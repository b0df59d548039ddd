/*
 * Helpers for the relay handlers: status and URL texts, strict number parsing and cancellation. A
 * handler calls accept_cancellation before its upstream request, then end_if_cancelled after a
 * failure, to tell a request that was dropped from one that failed.
 */
#include "proxies/upstream.hpp"

#include "core/http_status.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <charconv>
#include <cstdio>

namespace skarvel::proxies {

std::string http_status_text(int status) { return "HTTP " + http_status_code_text(status); }

std::string upstream_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Each path brings its own leading slash, hence the trimming above.
  std::string url(base);
  url += path;
  return url;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 4294967296 passes the digit test but overflows, so from_chars reports an error and it is
  // refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

boost::asio::awaitable<void> accept_cancellation() {
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::enable_total_cancellation());
}

boost::asio::awaitable<void> end_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace skarvel::proxies
