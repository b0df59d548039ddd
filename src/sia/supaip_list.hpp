// The SIA's list of AIP supplements in force: one row parser, the page parser and the
// lookup of one supplement, with the parsed list kept 3 hours in memory.
#pragma once
#include "sia/sia.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace skarvel::sia {

struct SupAipEntry {
  std::uint32_t seq = 0;
  std::uint32_t year = 0;  // 2000 to 2099
  std::string number;      // "045/26"
  std::string title;
  std::string valid_from;
  std::string valid_to;
  bool ifr = false;
  bool vfr = false;
  bool airac = false;
  std::string url;  // always "https://..."

  bool operator==(const SupAipEntry&) const = default;
};

/// A failed lookup: 404 (not in the list) or 502 (the site or its page), with its French text.
struct SupAipError {
  int status = 502;
  std::string message;
};

using SupAipLookup = std::variant<SupAipEntry, SupAipError>;

/// "045/26": `seq` zero-padded to 3 digits, "/", the year modulo 100 on 2 digits.
[[nodiscard]] std::string supaip_number(std::uint32_t seq, std::uint32_t year);

/// A year of 99 or less stands for 2000 + year. noexcept.
[[nodiscard]] constexpr std::uint32_t normalise_supaip_year(std::uint32_t year) noexcept {
  return year <= 99 ? 2000 + year : year;
}

/// The entry's members as JSON, in their fixed order, without the closing brace (callers
/// may append members). Append "}" to close it.
void append_supaip_entry_members(std::string& out, const SupAipEntry& e);

/// One row of the list page (the text after a row marker); nothing when the row is not a
/// usable supplement.
[[nodiscard]] std::optional<SupAipEntry> parse_supaip_row(std::string_view row);

/// Every usable row of the decoded page, in page order.
[[nodiscard]] std::vector<SupAipEntry> parse_supaip_page(std::string_view page);

/// One slot: the last parsed list and when it was parsed. Fresh for 10,799 whole seconds.
class SupAipListCache {
 public:
  static constexpr std::chrono::seconds kLifetime{10'800};
  /// A copy of the list when the slot holds a fresh one.
  [[nodiscard]] std::optional<std::vector<SupAipEntry>> fresh(std::chrono::steady_clock::time_point now) const;
  void store(std::vector<SupAipEntry> list, std::chrono::steady_clock::time_point now);

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::vector<SupAipEntry>, std::chrono::steady_clock::time_point>> slot_;
};

/// The entry of supplement `seq` of `year` (2 or 4 digits), from the cached list or from the
/// site's list page. Logs nothing. Throws only when the caller is cancelled.
boost::asio::awaitable<SupAipLookup> find_supaip_entry(const SiaContext& ctx, SupAipListCache& cache,
                                                       std::uint32_t year, std::uint32_t seq);

}  // namespace skarvel::sia
