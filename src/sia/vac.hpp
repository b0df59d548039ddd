// The current eAIP base from SOFIA's Atlas VAC link (kept 6 hours), "/sia/vac-link" and the
// chart relay "/sia/vac/:icao".
#pragma once
#include "server/http.hpp"
#include "sia/sia.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel::sia {

/// One slot: the eAIP base and when it was stored. Fresh for 21,599 whole seconds.
class VacLinkCache {
 public:
  static constexpr std::chrono::seconds kLifetime{21'600};
  /// The base when the slot holds a fresh one.
  [[nodiscard]] std::optional<std::string> fresh(std::chrono::steady_clock::time_point now) const;
  void store(std::string base, std::chrono::steady_clock::time_point now);

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> slot_;
};

/// The eAIP base, or a French message.
struct VacLink {
  bool ok = false;
  std::string text;
};

/// True when `url` is an absolute https address on the origin of `allowed_origin` (same
/// host, same port, no user information). noexcept.
[[nodiscard]] bool is_allowed_chart_url(std::string_view url, std::string_view allowed_origin) noexcept;

/// The eAIP base from the cache, else from SOFIA. Throws only when the caller is cancelled.
boost::asio::awaitable<VacLink> fetch_vac_link(const SiaContext& ctx, VacLinkCache& cache);

boost::asio::awaitable<server::Response> handle_vac_link(const SiaContext& ctx, VacLinkCache& cache,
                                                         const server::Request& req);
boost::asio::awaitable<server::Response> handle_vac_pdf(const SiaContext& ctx, VacLinkCache& cache,
                                                        const server::Request& req);

}  // namespace skarvel::sia
