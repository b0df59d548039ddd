// The simulator's position datagram: "XGPS<name>,<lon>,<lat>,<alt m>,<track °>,<speed m/s>".
// Pure: no state, no I/O, no allocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace skarvel::simulation {

/// One accepted position, in the datagram's units: degrees, metres, degrees in [0, 360),
/// metres per second.
struct SimulationPosition {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double track = 0;
  double speed = 0;
};

/// Plausible bounds of a simulated aircraft: below the lowest shore on Earth (-430 m) with a
/// margin, above any aircraft's ceiling, faster than any aircraft near the ground.
inline constexpr double kMinAltitudeM = -500.0;
inline constexpr double kMaxAltitudeM = 30000.0;
inline constexpr double kMaxSpeedMps = 600.0;

/// The position of one datagram, or nothing when any field breaks the format (invalid UTF-8,
/// wrong prefix or field count, a number that is not finite or out of range, an altitude or
/// a speed no aircraft can have). noexcept.
[[nodiscard]] std::optional<SimulationPosition> parse_xgps_datagram(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace skarvel::simulation
