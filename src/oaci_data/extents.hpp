// Country and continent extents from the stored Natural Earth countries: each country's
// outline grown by 40 km and simplified (a list of polygons in degrees), and each continent's
// bounding rectangle.
#pragma once
#include <boost/json/fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::oaci_data {

struct LonLat {
  double lon = 0;
  double lat = 0;
  friend bool operator==(const LonLat&, const LonLat&) = default;
};
using Ring = std::vector<LonLat>;  // closed: the first point repeated last
struct Polygon {
  Ring exterior;
  std::vector<Ring> holes;
};
using Extent = std::vector<Polygon>;

/// Minimum longitude, minimum latitude, maximum longitude, maximum latitude.
struct Rect {
  double min_lon = 0, min_lat = 0, max_lon = 0, max_lat = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

using CountryExtents = std::map<std::string, Extent, std::less<>>;
struct Continents {
  std::map<std::string, std::string, std::less<>> continent_of;  // country code to name
  std::map<std::string, Rect, std::less<>> bounds;                // continent name to rectangle
};

/// The country code of a feature's properties: ISO_A2_EH, else ISO_A2, upper-cased, when it is
/// two letters A to Z; nothing otherwise (also for absent properties).
[[nodiscard]] std::optional<std::string> natural_earth_country_code(const boost::json::object* properties);

/// One polygon grown by 40000 m with round joins (at most 0.2 rad per arc segment) and
/// simplified at 2000 m, in a local metric projection centred on its exterior's bounding box.
/// Degenerate rings are dropped; a polygon the geometry library refuses gives an empty list.
[[nodiscard]] std::vector<Polygon> buffer_country_polygons(const Polygon& polygon);

/// The tables built from a GeoJSON FeatureCollection text (empty when it is unusable), with
/// the built-in geometries of GI and UM added to the countries.
[[nodiscard]] CountryExtents build_country_extents(std::string_view geojson);
[[nodiscard]] Continents build_continents(std::string_view geojson);

/// The process-wide tables from the stored text, each built once on first use.
[[nodiscard]] const CountryExtents& country_extents();
[[nodiscard]] const Continents& continents();

/// A copy of a country's extent. Throws std::runtime_error("emprise Natural Earth introuvable
/// pour {code}") when the code (matched byte for byte) has none.
[[nodiscard]] Extent country_extent(std::string_view code);

struct ContinentExtent {
  std::optional<std::string> name;
  std::optional<Rect> bounds;
};
[[nodiscard]] ContinentExtent continent_extent(std::string_view code);

/// The bounding rectangle of the points of the extent's exterior rings, or nothing when empty.
[[nodiscard]] std::optional<Rect> extent_bounds(const Extent& extent) noexcept;

/// True when the point lies in one of the polygons (on an exterior ring, or inside it and not
/// strictly inside a hole; a point on a hole's ring counts).
[[nodiscard]] bool extent_holds(const Extent& extent, LonLat point) noexcept;

/// Ordering of candidate countries for a point: a country whose extent holds the point comes
/// before one whose extent does not; otherwise byte order of the codes.
[[nodiscard]] bool compare_countries_by_extent(LonLat point, std::string_view a, std::string_view b);
/// The same over given tables (tests).
[[nodiscard]] bool compare_countries_by_extent(const CountryExtents& table, LonLat point, std::string_view a,
                                               std::string_view b);

}  // namespace skarvel::oaci_data
