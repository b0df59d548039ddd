/*
 * Renders relief tiles on demand, keeps the results in a cache bounded by bytes and lets
 * simultaneous requests for one tile share a single render. A request looks in the cache, then
 * joins or opens an entry in the in-flight map and waits on its own channel. A separate task takes
 * a permit, renders through run_blocking, fills the cache and sends the outcome to the waiters.
 * The cache and the in-flight map each have their own mutex, never held across a co_await. A
 * generation number in each key separates renders from before and after an invalidation.
 */
#include "terrain/routes/relief_service.hpp"

#include "core/runtime.hpp"
#include "oaci_data/readers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace skarvel::terrain {

namespace asio = boost::asio;
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, RenderOutcome)>;

// The waiting requests of one render: each holds the receiving end of its own channel.
struct ReliefService::Waiters {
  std::vector<std::shared_ptr<OutcomeChannel>> channels;
};

namespace {

std::uint64_t pair_cost(const ReliefTilePair& p) { return p.terrarium.size() + p.hypsometric.size(); }

// Takes the key's waiters out of the in-flight map when the render task ends, however it
// ends; waiters never sent an outcome see their channel closed ("rendu du relief interrompu").
class FlightRelease {
 public:
  FlightRelease(std::mutex& m, std::unordered_map<ReliefTileKey, std::shared_ptr<ReliefService::Waiters>,
                                                  ReliefTileKeyHash>& map, ReliefTileKey key)
      : mutex_(m), map_(map), key_(key) {}
  // Does nothing after a normal delivery; if the task ends before that, it closes the channels so
  // that no waiter hangs.
  ~FlightRelease() { deliver(nullptr); }
  /// Removes the entry and sends `outcome` (when given) to every waiter, in order.
  void deliver(const RenderOutcome* outcome) noexcept {
    if (done_) return;
    done_ = true;
    // The waiters leave the map under the lock but are served outside it. A request that arrives
    // after the removal opens a new entry instead of joining a finished one.
    std::shared_ptr<ReliefService::Waiters> waiters;
    {
      std::lock_guard lock(mutex_);
      if (auto it = map_.find(key_); it != map_.end()) {
        waiters = std::move(it->second);
        map_.erase(it);
      }
    }
    if (!waiters) return;
    for (auto& ch : waiters->channels) {
      try {
        // Each waiter gets its own copy of the outcome; a send that fails closes the channel,
        // which the waiter sees as an interrupted render.
        if (!outcome || !ch->try_send(boost::system::error_code{}, RenderOutcome(*outcome))) ch->close();
      } catch (...) {
        ch->close();
      }
    }
  }

 private:
  std::mutex& mutex_;
  std::unordered_map<ReliefTileKey, std::shared_ptr<ReliefService::Waiters>, ReliefTileKeyHash>& map_;
  ReliefTileKey key_;
  bool done_ = false;
};

std::mutex g_reader_mutex;
std::function<std::vector<InstalledRelief>()> g_reader;

}  // namespace

// The service must be owned by a shared_ptr, because render_relief_tile_cached calls
// shared_from_this.
std::shared_ptr<ReliefService> ReliefService::create(ReliefServiceOptions options) {
  return std::shared_ptr<ReliefService>(new ReliefService(std::move(options)));
}

// The cache and the limiter read options_, not the moved-from parameter, so options_ must be
// declared before them.
ReliefService::ReliefService(ReliefServiceOptions options)
    : options_(std::move(options)), cache_(options_.cache_budget, pair_cost), limiter_(options_.permits) {}

asio::awaitable<RenderOutcome> ReliefService::render_relief_tile_cached(std::uint32_t z, std::uint32_t x,
                                                                        std::uint32_t y) {
  const ReliefTileKey key{generation_.load(), static_cast<std::uint8_t>(z), x, y};
  {
    std::lock_guard lock(cache_mutex_);
    if (auto hit = cache_.get(key)) co_return RenderOutcome(std::move(hit));
  }
  // Room for one outcome lets the task deliver before this request starts to receive.
  auto channel = std::make_shared<OutcomeChannel>(co_await asio::this_coro::executor, 1);
  bool starts = false;
  {
    std::lock_guard lock(flight_mutex_);
    // A new key gets a null pointer here, which marks the request that must start the render.
    // Three requests for one absent tile make one render and three channels.
    auto& waiters = in_flight_[key];
    if (!waiters) {
      waiters = std::make_shared<Waiters>();
      starts = true;
    }
    waiters->channels.push_back(channel);
  }
  if (starts) {
    renders_started_.fetch_add(1);
    // The task is spawned apart from the request, which only waits on its channel, so the other
    // waiters do not depend on the first one.
    asio::co_spawn(Runtime::get().executor(), render_task(shared_from_this(), key), asio::detached);
  }
  auto [ec, outcome] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return RenderOutcome(std::string("rendu du relief interrompu"));
  co_return outcome;
}

// The service lives as long as the task: `self` is held by the coroutine frame from the spawn.
asio::awaitable<void> ReliefService::render_task(std::shared_ptr<ReliefService> self, ReliefTileKey key) {
  ReliefService& s = *self;
  // Created before the first co_await so that every way out of the task releases the waiters.
  FlightRelease release(s.flight_mutex_, s.in_flight_, key);
  RenderOutcome outcome;
  bool permitted = false;
  try {
    co_await s.limiter_.acquire();
    permitted = true;
  } catch (const std::exception& e) {
    outcome = std::string("limiteur de rendu du relief: ") + e.what();
  }
  if (permitted) {
    try {
      auto pair = co_await run_blocking(
          [&s, z = key.z, x = key.x, y = key.y] { return s.options_.render(s.options_.sources, z, x, y); });
      outcome = std::make_shared<const ReliefTilePair>(std::move(pair));
    } catch (const std::exception& e) {
      outcome = std::string("rendu du relief: ") + e.what();
    } catch (...) {
      outcome = std::string("rendu du relief: erreur inconnue");
    }
    // Reached after success and failure alike, but only when a permit was taken.
    s.limiter_.release();
    // Errors are not cached, so a later request tries again. A pair from an older generation still
    // goes to its waiters but is not stored.
    if (auto* pair = std::get_if<std::shared_ptr<const ReliefTilePair>>(&outcome);
        pair && s.generation_.load() == key.generation) {
      std::lock_guard lock(s.cache_mutex_);
      s.cache_.put(key, *pair);
    }
  }
  // Delivery follows the cache write, so a request that comes once the entry is gone can find the
  // pair in the cache.
  release.deliver(&outcome);
}

void ReliefService::invalidate() {
  // The generation moves first, so new requests no longer match old keys; even a late store by a
  // running render stays out of their reach.
  generation_.fetch_add(1);
  if (options_.sources.dem) options_.sources.dem->clear();
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
}

// Counts tiles being rendered or waiting for a permit, not the requests waiting for them.
std::size_t ReliefService::renders_in_flight() const {
  std::lock_guard lock(flight_mutex_);
  return in_flight_.size();
}

std::uint64_t ReliefService::cached_bytes() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.used();
}

void set_installed_relief_reader(std::function<std::vector<InstalledRelief>()> reader) {
  std::lock_guard lock(g_reader_mutex);
  g_reader = std::move(reader);
}

std::vector<InstalledRelief> read_installed_relief() noexcept {
  std::function<std::vector<InstalledRelief>()> reader;
  {
    // The reader is copied under the lock and called outside it, so a slow reader does not block
    // its replacement.
    std::lock_guard lock(g_reader_mutex);
    reader = g_reader;
  }
  if (!reader) return {};
  try {
    return reader();
  } catch (...) {
    return {};
  }
}

const std::shared_ptr<ReliefService>& relief_service() {
  // Built once, on first use. The reader is looked up at each call, so it can be set after this.
  // `world` stays empty, which makes renders use world_relief().
  static const std::shared_ptr<ReliefService> service = [] {
    ReliefServiceOptions options;
    options.sources.installed = read_installed_relief;
    options.sources.dem = &dem_tile_cache();
    return ReliefService::create(std::move(options));
  }();
  return service;
}

// The archive readers are dropped too, because the routes look in the archives before they ask the
// service.
void invalidate_relief_caches() {
  relief_service()->invalidate();
  oaci_data::clear_pmtiles_readers();
}

}  // namespace skarvel::terrain
