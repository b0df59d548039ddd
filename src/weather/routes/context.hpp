// What the weather cache's fill, route and commands are given: the distribution base, the
// cache folder and the HTTP client (the program's process-wide ones, or a test's own).
#pragma once
#include "core/http_client.hpp"
#include "weather/cache_store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace skarvel {
struct Endpoints;
}

namespace skarvel::weather {

/// Largest request to the distribution: the first fetch of a new archive and each piece.
inline constexpr std::uint64_t kMaxPieceBytes = 4ull * 1024 * 1024;
/// Eviction budget after a new archive is created (evicted down to 80 %).
inline constexpr std::uint64_t kEvictionBudget = 512ull * 1024 * 1024;

struct WeatherCacheContext {
  /// The weather distribution base, ending "/weather/v1".
  std::string base_url;
  /// When set, the base in effect now (the pilot may change the address while the program runs).
  std::function<std::string()> current_base;
  std::function<std::optional<std::filesystem::path>()> cache_dir = weather_cache_dir;
  std::function<std::shared_ptr<HttpClient>()> client = shared_http_client;
  std::uint64_t eviction_budget = kEvictionBudget;
};

/// The weather distribution base of the program: the makers' distribution + "/weather/v1".
[[nodiscard]] std::string weather_base_url(const Endpoints& endpoints);

/// The program's context for these endpoints (process-wide cache folder and client).
[[nodiscard]] WeatherCacheContext program_context(const Endpoints& endpoints);

}  // namespace skarvel::weather
