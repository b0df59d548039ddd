// The world relief stored inside the program: NOAA ETOPO5 converted at build time into the
// gzip MDEM1 stream, decoded once per process on first use.
#pragma once
#include "terrain/relief_format.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

namespace skarvel::terrain {

/// The stored gzip stream, as embedded.
[[nodiscard]] std::string_view world_relief_stream() noexcept;

/// The decoded grid or its decoding error, the same answer for the whole process. The first
/// caller decodes; concurrent first callers wait for it.
[[nodiscard]] const std::variant<WorldRelief, std::string>& world_relief();

/// SHA-256 of the stored stream (not decoded), computed once per process.
[[nodiscard]] const std::array<std::uint8_t, 32>& world_relief_digest();

}  // namespace skarvel::terrain
