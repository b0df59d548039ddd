// Routes and tracks as the exchange formats see them: ordered points with identifiers, names
// and altitudes, and recorded fixes. Degrees, feet and milliseconds inside; units of each
// format at its edge.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvel::route_formats {

/// An input the formats cannot take: the what() text is one French sentence for the pilot.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class PointKind { User, Airport, Vor, Ndb, Intersection };

struct RoutePoint {
  double lat = 0, lon = 0;
  std::string name;              // as the pilot named it (may be empty)
  std::string ident;             // ICAO code of an airfield or navaid; empty for a user point
  PointKind kind = PointKind::User;
  std::string country;           // two-letter ICAO prefix ("LF") when known
  std::optional<double> alt_ft;  // planned altitude at the point
};

struct Route {
  std::string name;
  std::vector<RoutePoint> points;
  std::optional<RoutePoint> alternate;
  bool departure_is_airport = false, arrival_is_airport = false;
  std::optional<double> cruise_ft;  // a plan's cruising altitude, for a file that gives only that
};

struct TrackFix {
  std::int64_t t_ms = 0;
  double lat = 0, lon = 0;
  std::optional<double> alt_ft;
};

struct TrackEvent {
  std::string type;  // offBlock, takeoff, landing, onBlock
  std::int64_t t_ms = 0;
};

struct Track {
  std::string name;
  std::string aircraft;      // aircraft model, when known
  std::string registration;
  std::string pilot;
  std::vector<TrackFix> fixes;
  std::vector<TrackEvent> events;
};

constexpr double kFeetPerMetre = 1.0 / 0.3048;
constexpr double kEarthRadiusNm = 3440.065;

/// Great-circle distance in NM (haversine on the sphere of the route editor).
[[nodiscard]] double distance_nm(double lat1, double lon1, double lat2, double lon2) noexcept;

}  // namespace skarvel::route_formats
