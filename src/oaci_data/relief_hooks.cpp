/*
 * Holds the registered cache invalidators and the world relief bytes behind one mutex.
 * Invalidation drops the shared archive readers first, then runs the callbacks.
 */
#include "oaci_data/relief_hooks.hpp"

#include "oaci_data/readers.hpp"

#include <openssl/sha.h>

#include <mutex>
#include <vector>

namespace skarvel::oaci_data {
namespace {
std::mutex g_hooks_mutex;
std::vector<std::function<void()>> g_invalidators;
std::span<const std::uint8_t> g_stream;
}  // namespace

void invalidate_relief_caches() noexcept {
  clear_pmtiles_readers();
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(g_hooks_mutex);
    // The callbacks run on a copy, outside the lock, so one that registers another invalidator
    // does not deadlock.
    copy = g_invalidators;
  }
  for (auto& fn : copy) {
    // A callback that throws must not stop the ones after it.
    try {
      fn();
    } catch (...) {
    }
  }
}

void add_relief_cache_invalidator(std::function<void()> fn) {
  std::lock_guard lock(g_hooks_mutex);
  g_invalidators.push_back(std::move(fn));
}

void set_world_relief_stream(std::span<const std::uint8_t> stream) noexcept {
  std::lock_guard lock(g_hooks_mutex);
  g_stream = stream;
}

const std::array<std::uint8_t, 32>& world_relief_digest() {
  // The first call fixes the digest for the process; a stream declared later does not change it.
  static const std::array<std::uint8_t, 32> digest = [] {
    std::span<const std::uint8_t> s;
    {
      std::lock_guard lock(g_hooks_mutex);
      s = g_stream;
    }
    std::array<std::uint8_t, 32> d{};
    SHA256(s.data(), s.size(), d.data());
    return d;
  }();
  return digest;
}

}  // namespace skarvel::oaci_data
