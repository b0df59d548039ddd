// Airfields and navaids known to the program (the shipped airfield layer and the installed
// layers), looked up by identifier or by position, so that exported points carry their ICAO
// code and imported codes take their name and elevation from the data.
#pragma once
#include "route_formats/route_model.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skarvel::route_formats {

struct Place {
  std::string ident;  // upper-case ICAO code
  std::string name;
  PointKind kind = PointKind::Airport;
  std::string country;  // ICAO prefix ("LF"), or empty
  double lat = 0, lon = 0;
  std::optional<double> elevation_ft;
};

class PlaceIndex {
 public:
  /// Adds the points of a GeoJSON layer in the form of the program's layers: airfields carry
  /// `icaoCode`, navaids `identifier` and a numeric `type`. Unreadable text adds nothing.
  void add_geojson(std::string_view text) noexcept;
  void add(Place place);

  /// The first place of that identifier, whatever its kind and position, or null.
  [[nodiscard]] const Place* by_ident(std::string_view ident) const noexcept;
  /// The place a file's point names: that identifier, that kind (any kind for a user point,
  /// whose kind the file did not give), the nearest to the file's position within `max_nm`;
  /// null when none is that near (homonyms: VOR TOU and NDB TOU lie 13 NM apart).
  [[nodiscard]] const Place* matching(std::string_view ident, PointKind kind, double lat, double lon,
                                      double max_nm) const noexcept;
  /// The nearest place within `max_nm`, or null.
  [[nodiscard]] const Place* nearest(double lat, double lon, double max_nm) const noexcept;
  [[nodiscard]] std::size_t size() const noexcept { return places_.size(); }

 private:
  std::vector<Place> places_;
  std::unordered_multimap<std::string, std::size_t> by_ident_;
};

/// The places of the installed layers of `data_dir` (its *_apt.geojson and *_nav.geojson
/// files, when the folder exists), then of the shipped airfield layer `shipped`.
[[nodiscard]] PlaceIndex load_places(const std::filesystem::path& data_dir, std::string_view shipped);

}  // namespace skarvel::route_formats
