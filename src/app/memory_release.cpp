/*
 * Runs a detached task that waits, releases the resident pages of four embedded data blocks, trims
 * the heap, and waits again for as long as the timer works.
 */
#include "app/memory_release.hpp"

#include "core/resident.hpp"
#include "core/runtime.hpp"
#include "frontend_embed/airfields/airfields.hpp"
#include "frontend_embed/frontend_files.hpp"
#include "oaci_data/natural_earth.hpp"
#include "terrain/world_relief.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace skarvel {

namespace {

// The page, the map and the data warm-up are done well within the first pass's delay.
constexpr std::chrono::seconds kFirstPass{15};
constexpr std::chrono::seconds kEveryPass{60};

void release_once() noexcept {
  release_resident_pages(frontend::all_bytes());
  release_resident_pages(airfields::shipped_file().data);
  release_resident_pages(terrain::world_relief_stream());
  release_resident_pages(oaci_data::natural_earth_countries_geojson());
  trim_heap();
}

asio::awaitable<void> release_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Each wait counts from the end of the pass before it, so passes fall at about 15, 75 and 135
  // seconds after the loop starts.
  for (auto delay = kFirstPass;; delay = kEveryPass) {
    timer.expires_after(delay);
    boost::system::error_code ec;
    // The error lands in ec instead of being thrown, so a cancelled wait ends the loop quietly.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    release_once();
  }
}

}  // namespace

void start_memory_release() {
  asio::co_spawn(Runtime::get().executor(), release_loop(), asio::detached);
}

}  // namespace skarvel
