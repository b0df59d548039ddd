// METAR and TAF of a batch of aerodromes from the NOAA Aviation Weather Center data API.
#pragma once
#include "core/http_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::weather {

/// Most distinct identifiers in one batch.
inline constexpr std::size_t kMaxNoaaIds = 250;

/// The data API base (its path ends "/api/data") and the HTTP client.
struct NoaaContext {
  std::string base_url;
  std::function<std::shared_ptr<HttpClient>()> client = shared_http_client;
};

/// A failure of a NOAA request or of its identifiers. text() is the French text whole (what()
/// stops at a NUL that a quoted identifier may hold).
class NoaaError : public std::runtime_error {
 public:
  explicit NoaaError(std::string text) : std::runtime_error(text), text_(std::move(text)) {}
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

/// Both answers as the data API gave them.
struct MetarTafResult {
  boost::json::value metars;
  boost::json::value tafs;
};

/// Trimmed, upper-cased, 4 ASCII letters or digits each, duplicates dropped in order of first
/// appearance, 1 to 250 of them. Throws NoaaError.
[[nodiscard]] std::vector<std::string> normalize_noaa_ids(const std::vector<std::string>& ids);

/// One GET of base/kind ("metar" or "taf") for the checked identifiers; status 204 answers
/// an empty array. Throws NoaaError.
[[nodiscard]] boost::asio::awaitable<boost::json::value> fetch_noaa_reports(const NoaaContext& ctx,
                                                                            std::string kind,
                                                                            std::vector<std::string> ids);

/// Checks the identifiers, then the METAR request, then the TAF one; either failing fails the
/// whole. Throws NoaaError.
[[nodiscard]] boost::asio::awaitable<MetarTafResult> noaa_metar_taf(const NoaaContext& ctx,
                                                                    std::vector<std::string> ids);

/// {"metars":...,"tafs":...} in that order.
[[nodiscard]] std::string metar_taf_json(const MetarTafResult& result);

}  // namespace skarvel::weather
