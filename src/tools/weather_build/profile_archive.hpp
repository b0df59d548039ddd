// The point profiles of one valid time: the zone grids of every field a profile reads (surface,
// cloud layers, pressure levels, the cloud base worked out from the humidity), as JSON tiles.
#pragma once
#include "tools/weather_build/archives.hpp"

#include <string>

namespace skarvel::weather_build {

/// The profile archive of one valid time (one JSON tile per zone of the run).
[[nodiscard]] std::string profile_archive(const Context& cx, const TimeInput& in);

}  // namespace skarvel::weather_build
