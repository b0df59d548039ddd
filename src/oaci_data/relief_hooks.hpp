// What the map-data installation needs of the relief renderer: forgetting its caches after
// the data changed, and the digest of the world relief stored in the program.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace skarvel::oaci_data {

/// Empties the open archive readers and runs every registered relief cache invalidator.
void invalidate_relief_caches() noexcept;
/// Registers a cache of the relief renderer to empty on invalidation (at start-up).
void add_relief_cache_invalidator(std::function<void()> fn);

/// Declares the world relief stream stored in the program (its compressed bytes), once at
/// start-up before the first status; the bytes must live for the process.
void set_world_relief_stream(std::span<const std::uint8_t> stream) noexcept;
/// SHA-256 of that stream (of no bytes while none is declared), computed once.
[[nodiscard]] const std::array<std::uint8_t, 32>& world_relief_digest();

}  // namespace skarvel::oaci_data
