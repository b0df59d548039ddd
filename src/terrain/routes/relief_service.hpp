// On-demand relief renders behind a cache: rendered tile pairs (128 MiB, least recently used
// out) keyed by the relief generation, one render shared by concurrent requests of a tile,
// at most 4 renders at once (fair), and the invalidation that installations rely on.
#pragma once
#include "terrain/byte_budget_lru.hpp"
#include "terrain/render.hpp"
#include "terrain/routes/render_limiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace skarvel::terrain {

struct ReliefTileKey {
  std::uint64_t generation = 0;
  std::uint8_t z = 0;
  std::uint32_t x = 0, y = 0;
  friend bool operator==(const ReliefTileKey&, const ReliefTileKey&) = default;
};
struct ReliefTileKeyHash {
  std::size_t operator()(const ReliefTileKey& k) const noexcept {
    std::uint64_t h = k.generation * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t(k.z) << 56) ^ (std::uint64_t(k.x) << 28) ^ k.y;
    return std::hash<std::uint64_t>{}(h);
  }
};

/// A render's result: the shared pair, or the error text.
using RenderOutcome = std::variant<std::shared_ptr<const ReliefTilePair>, std::string>;

inline constexpr std::uint64_t kRenderedCacheBudget = 128ull * 1024 * 1024;
inline constexpr std::size_t kRenderPermits = 4;

struct ReliefServiceOptions {
  RenderSources sources;
  /// The blocking render job; the default is render_relief_pair over `sources`.
  std::function<ReliefTilePair(const RenderSources&, std::uint32_t z, std::uint32_t x, std::uint32_t y)> render =
      render_relief_pair;
  std::size_t permits = kRenderPermits;
  std::uint64_t cache_budget = kRenderedCacheBudget;
};

class ReliefService : public std::enable_shared_from_this<ReliefService> {
 public:
  [[nodiscard]] static std::shared_ptr<ReliefService> create(ReliefServiceOptions options);

  /// The pair of tile (z, x, y) from the cache, else from the render in progress for it, else
  /// from a new render (detached: it outlives the request). Never throws; a failed render
  /// answers its text, a render that ended without an outcome "rendu du relief interrompu".
  [[nodiscard]] boost::asio::awaitable<RenderOutcome> render_relief_tile_cached(std::uint32_t z, std::uint32_t x,
                                                                               std::uint32_t y);

  /// Moves to a new generation and empties the DEM tile and rendered-tile caches. Renders in
  /// progress still answer their waiters but are not stored.
  void invalidate();

  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_.load(); }
  [[nodiscard]] const RenderSources& sources() const noexcept { return options_.sources; }
  [[nodiscard]] RenderLimiter& limiter() noexcept { return limiter_; }
  /// Render jobs started so far (tests).
  [[nodiscard]] std::uint64_t renders_started() const noexcept { return renders_started_.load(); }
  [[nodiscard]] std::size_t renders_in_flight() const;
  [[nodiscard]] std::uint64_t cached_bytes() const;

  struct Waiters;

 private:
  explicit ReliefService(ReliefServiceOptions options);
  static boost::asio::awaitable<void> render_task(std::shared_ptr<ReliefService> self, ReliefTileKey key);

  ReliefServiceOptions options_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> renders_started_{0};
  mutable std::mutex cache_mutex_;
  ByteBudgetLru<ReliefTileKey, ReliefTilePair, ReliefTileKeyHash> cache_;
  mutable std::mutex flight_mutex_;
  std::unordered_map<ReliefTileKey, std::shared_ptr<Waiters>, ReliefTileKeyHash> in_flight_;
  RenderLimiter limiter_;
};

/// Where the relief learns the installed countries (oaci-data.json); until it is set, none.
void set_installed_relief_reader(std::function<std::vector<InstalledRelief>()> reader);
/// The installed countries through that reader (an empty list on any problem).
[[nodiscard]] std::vector<InstalledRelief> read_installed_relief() noexcept;

/// The process-wide service over the data folder, built once (at data-folder set-up).
[[nodiscard]] const std::shared_ptr<ReliefService>& relief_service();

/// After an installation or a removal: no archive reader, decoded relief tile or rendered
/// tile from before the call is served afterwards.
void invalidate_relief_caches();

}  // namespace skarvel::terrain
