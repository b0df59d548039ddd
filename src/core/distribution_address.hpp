// The distributions' base addresses: the makers' built-in origin (Endpoints::distribution),
// or the self-hosted one the pilot chose in the data panel (kept in the database, loaded at
// start-up). The map data lives under "<origin>/oaci/v1", the weather under "<origin>/weather/v1".
#pragma once
#include "core/endpoints.hpp"

#include <string>
#include <string_view>

namespace skarvel {

enum class DistributionKind { map, weather };

/// The origin in effect for `kind`: the pilot's address when set, else the built-in one.
[[nodiscard]] std::string distribution_origin(const Endpoints& endpoints, DistributionKind kind);
/// The pilot's address, or empty for the built-in one.
[[nodiscard]] std::string distribution_address(DistributionKind kind);
/// Sets (empty: clears) the pilot's address. Thread-safe.
void set_distribution_address(DistributionKind kind, std::string address);

/// A pilot's address made canonical: "https://" followed by a host (and an optional port and
/// path), without user info, query or fragment, final slashes removed. Throws
/// std::runtime_error with the French sentence to show.
[[nodiscard]] std::string normalize_distribution_address(std::string_view text);

}  // namespace skarvel
