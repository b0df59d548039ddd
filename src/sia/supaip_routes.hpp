// "/sia/supaip/:year/:seq" (a supplement's list entry with the text of its PDF, texts kept
// 24 hours) and "/sia/supaip-pdf/:year/:seq" (the PDF relayed).
#pragma once
#include "server/http.hpp"
#include "sia/sia.hpp"
#include "sia/supaip_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace skarvel::sia {

/// Extracted texts by PDF address: at most 40, each fresh for 86,399 whole seconds.
class SupAipTextCache {
 public:
  static constexpr std::chrono::seconds kLifetime{86'400};
  static constexpr std::size_t kCapacity = 40;
  /// The text of `url` when a fresh one is held.
  [[nodiscard]] std::optional<std::string> fresh(const std::string& url, std::chrono::steady_clock::time_point now) const;
  /// Evicts the oldest entry when full, then inserts or replaces `url`.
  void store(const std::string& url, std::string text, std::chrono::steady_clock::time_point now);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>, std::less<>> entries_;
};

/// {"error":"<message>"} with the JSON answer headers and `status`.
[[nodiscard]] server::Response supaip_error_response(int status, const std::string& message);

/// The PDF bytes, or a French message.
struct SupAipPdf {
  bool ok = false;
  std::string bytes;  // the PDF when ok, else the message
};

/// GET of the PDF on the SIA's site (https, redirects kept on the site), at most 30 MiB,
/// beginning with "%PDF". Throws only when the caller is cancelled.
boost::asio::awaitable<SupAipPdf> download_supaip_pdf(const SiaContext& ctx, const std::string& url);

boost::asio::awaitable<server::Response> handle_supaip_text(const SiaContext& ctx, SupAipListCache& list,
                                                            SupAipTextCache& texts, const server::Request& req);
boost::asio::awaitable<server::Response> handle_supaip_pdf(const SiaContext& ctx, SupAipListCache& list,
                                                           const server::Request& req);

}  // namespace skarvel::sia
