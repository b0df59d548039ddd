/*
 * Turns GeoJSON text into two tables, grown country polygons by two-letter code and bounding
 * rectangles by continent name, and answers lookups and point tests from them. The builders parse
 * the collection, read the code and geometry of each feature, and skip a feature they cannot use
 * instead of failing. Country polygons then go one at a time to buffer_country_polygons, while
 * continents only need their coordinates merged into rectangles. The public lookups share two
 * static tables filled on first use, and point tests compare a bounding rectangle before they walk
 * rings.
 */
#include "oaci_data/extents.hpp"

#include "oaci_data/natural_earth.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace skarvel::oaci_data {
namespace {

namespace bj = boost::json;

// ---- GeoJSON reading ---------------------------------------------------------------------

std::optional<LonLat> read_position(const bj::value& v) {
  const auto* a = v.if_array();
  if (!a || a->size() < 2) return std::nullopt;
  auto num = [](const bj::value& x) -> std::optional<double> {
    if (x.is_double()) return x.get_double();
    if (x.is_int64()) return static_cast<double>(x.get_int64());
    if (x.is_uint64()) return static_cast<double>(x.get_uint64());
    return std::nullopt;
  };
  auto lon = num((*a)[0]), lat = num((*a)[1]);
  if (!lon || !lat || !std::isfinite(*lon) || !std::isfinite(*lat)) return std::nullopt;
  return LonLat{*lon, *lat};
}

std::optional<Ring> read_ring_json(const bj::value& v) {
  const auto* a = v.if_array();
  if (!a) return std::nullopt;
  Ring ring;
  ring.reserve(a->size());
  for (const auto& p : *a) {
    auto pos = read_position(p);
    // One bad position rejects the ring, and through read_polygon and read_polygons the whole
    // geometry, so no partly read outline gets through.
    if (!pos) return std::nullopt;
    ring.push_back(*pos);
  }
  return ring;
}

std::optional<Polygon> read_polygon(const bj::value& v) {
  const auto* a = v.if_array();
  if (!a) return std::nullopt;
  Polygon poly;
  for (std::size_t i = 0; i < a->size(); ++i) {
    auto ring = read_ring_json((*a)[i]);
    if (!ring) return std::nullopt;
    // GeoJSON puts the exterior ring first and the holes after it. An empty array yields a polygon
    // with an empty exterior, for which buffer_country_polygons returns an empty list.
    if (i == 0) poly.exterior = std::move(*ring);
    else poly.holes.push_back(std::move(*ring));
  }
  return poly;
}

// Polygons of a Polygon or MultiPolygon geometry; nothing for another type or a bad geometry.
std::optional<std::vector<Polygon>> read_polygons(const bj::object& geometry) {
  const auto* type = geometry.if_contains("type");
  const auto* coords = geometry.if_contains("coordinates");
  if (!type || !type->is_string() || !coords) return std::nullopt;
  if (type->get_string() == "Polygon") {
    auto p = read_polygon(*coords);
    if (!p) return std::nullopt;
    return std::vector<Polygon>{std::move(*p)};
  }
  if (type->get_string() == "MultiPolygon") {
    const auto* a = coords->if_array();
    if (!a) return std::nullopt;
    std::vector<Polygon> out;
    for (const auto& pv : *a) {
      auto p = read_polygon(pv);
      if (!p) return std::nullopt;
      out.push_back(std::move(*p));
    }
    return out;
  }
  return std::nullopt;
}

// Merges every position found under `coords` (any nesting) into `rect`; false when one of
// them is not a position.
bool merge_positions(const bj::value& coords, std::optional<Rect>& rect) {
  const auto* a = coords.if_array();
  if (!a) return false;
  // The first element tells a position from a list: [[1,2],[3,0]] recurses into two positions and
  // gives the rectangle 1, 0, 3, 2. An empty array adds nothing and is no error.
  if (!a->empty() && !(*a)[0].is_array()) {
    auto p = read_position(coords);
    if (!p) return false;
    if (!rect) rect = Rect{p->lon, p->lat, p->lon, p->lat};
    else *rect = {std::min(rect->min_lon, p->lon), std::min(rect->min_lat, p->lat),
                  std::max(rect->max_lon, p->lon), std::max(rect->max_lat, p->lat)};
    return true;
  }
  for (const auto& x : *a)
    if (!merge_positions(x, rect)) return false;
  return true;
}

// The bounding rectangle of any geometry, or nothing when it does not convert or is empty.
std::optional<Rect> geometry_bounds(const bj::object& geometry) {
  const auto* type = geometry.if_contains("type");
  if (!type || !type->is_string()) return std::nullopt;
  std::optional<Rect> rect;
  if (type->get_string() == "GeometryCollection") {
    const auto* geoms = geometry.if_contains("geometries");
    if (!geoms || !geoms->is_array()) return std::nullopt;
    for (const auto& g : geoms->get_array()) {
      if (!g.is_object()) return std::nullopt;
      auto r = geometry_bounds(g.get_object());
      if (!r) continue;
      if (!rect) rect = r;
      else *rect = {std::min(rect->min_lon, r->min_lon), std::min(rect->min_lat, r->min_lat),
                    std::max(rect->max_lon, r->max_lon), std::max(rect->max_lat, r->max_lat)};
    }
    return rect;
  }
  const auto* coords = geometry.if_contains("coordinates");
  if (!coords || !merge_positions(*coords, rect)) return std::nullopt;
  return rect;
}

// The features of a FeatureCollection text, or nothing.
std::optional<bj::value> parse_collection(std::string_view text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* type = v.get_object().if_contains("type");
  const auto* features = v.get_object().if_contains("features");
  // The builders call at and get_array on the features with no check of their own, so they rely on
  // this test.
  if (!type || !type->is_string() || type->get_string() != "FeatureCollection" || !features ||
      !features->is_array())
    return std::nullopt;
  return v;
}

// Returns a pointer into the feature, valid only while the parsed document lives; a missing or
// null member gives a null pointer.
const bj::object* properties_of(const bj::value& feature) {
  const auto* f = feature.if_object();
  if (!f) return nullptr;
  const auto* p = f->if_contains("properties");
  return p ? p->if_object() : nullptr;
}

const bj::object* geometry_of(const bj::value& feature) {
  const auto* f = feature.if_object();
  if (!f) return nullptr;
  const auto* g = f->if_contains("geometry");
  return g ? g->if_object() : nullptr;
}

// The corners run counter-clockwise from the lower right, and the first is repeated to close the
// ring. square(-75.0, 18.4, 0.15) spans longitudes -75.15 to -74.85 and latitudes 18.25 to 18.55.
Polygon square(double x, double y, double half) {
  return {{{x + half, y - half}, {x + half, y + half}, {x - half, y + half}, {x - half, y - half}, {x + half, y - half}},
          {}};
}

// Only GI is tested for: whatever other code is passed gets the island squares, so a new code
// needs its own branch.
std::vector<Polygon> builtin_geometry(std::string_view code) {
  if (code == "GI") return {{{{-5.32, 36.08}, {-5.32, 36.16}, {-5.38, 36.16}, {-5.38, 36.08}, {-5.32, 36.08}}, {}}};
  static constexpr LonLat kIslands[] = {{-176.48, 0.19}, {-176.62, 0.81}, {-160.0, -0.37},
                                        {-169.53, 16.73}, {-162.4, 6.4},  {-177.38, 28.2},
                                        {-75.0, 18.4},    {-162.08, 5.88}, {166.62, 19.29}};
  std::vector<Polygon> out;
  for (const auto& p : kIslands) out.push_back(square(p.lon, p.lat, 0.15));
  return out;
}

std::string_view trim(std::string_view s) noexcept {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// ---- Point tests -------------------------------------------------------------------------

bool on_segment(LonLat p, LonLat a, LonLat b) noexcept {
  // The cross product is zero when p lies on the line through a and b, and the comparison is
  // exact. For a = (0,0) and b = (4,2), both (2,1) and (6,3) give 0, but (6,3) fails the range
  // test below.
  const double cross = (b.lon - a.lon) * (p.lat - a.lat) - (b.lat - a.lat) * (p.lon - a.lon);
  if (cross != 0) return false;
  return p.lon >= std::min(a.lon, b.lon) && p.lon <= std::max(a.lon, b.lon) &&
         p.lat >= std::min(a.lat, b.lat) && p.lat <= std::max(a.lat, b.lat);
}

bool on_ring(const Ring& ring, LonLat p) noexcept {
  for (std::size_t i = 0; i + 1 < ring.size(); ++i)
    if (on_segment(p, ring[i], ring[i + 1])) return true;
  return false;
}

// Crossing-number test; points on the ring are decided by on_ring beforehand.
bool strictly_inside(const Ring& ring, LonLat p) noexcept {
  bool inside = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const auto& a = ring[i];
    const auto& b = ring[j];
    // The strict comparison at both ends keeps a ring that passes through p's latitude at a vertex
    // from being counted twice, and skips horizontal edges, so the division is not by zero. In the
    // square from (0,0) to (2,2), the point (1,1) lies left of the side at x = 2 but not of that
    // at x = 0, so inside flips once.
    if ((a.lat > p.lat) != (b.lat > p.lat)) {
      double x = (b.lon - a.lon) * (p.lat - a.lat) / (b.lat - a.lat) + a.lon;
      if (p.lon < x) inside = !inside;
    }
  }
  // polygon_holds calls this for holes without an on_ring test first, so the test here is what
  // keeps a point on a hole's edge in the polygon.
  return inside && !on_ring(ring, p);
}

bool polygon_holds(const Polygon& poly, LonLat p) noexcept {
  if (poly.exterior.empty()) return false;
  if (on_ring(poly.exterior, p)) return true;
  if (!strictly_inside(poly.exterior, p)) return false;
  for (const auto& hole : poly.holes)
    if (!hole.empty() && strictly_inside(hole, p)) return false;
  return true;
}

}  // namespace

std::optional<std::string> natural_earth_country_code(const bj::object* properties) {
  if (!properties) return std::nullopt;
  // The first key with a usable value wins; a value such as -99 fails the two-letter test and the
  // next key is tried.
  for (const char* key : {"ISO_A2_EH", "ISO_A2"}) {
    const auto* v = properties->if_contains(key);
    if (!v || !v->is_string()) continue;
    std::string code(v->get_string());
    for (auto& c : code)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z') return code;
  }
  return std::nullopt;
}

CountryExtents build_country_extents(std::string_view geojson) {
  std::map<std::string, std::vector<Polygon>, std::less<>> source;
  auto doc = parse_collection(geojson);
  // Unusable text returns before the built-in shapes are added, so the table is then empty rather
  // than holding just GI and UM.
  if (!doc) return {};
  {
    for (const auto& feature : doc->get_object().at("features").get_array()) {
      auto code = natural_earth_country_code(properties_of(feature));
      const auto* geometry = geometry_of(feature);
      if (!code || !geometry) continue;
      auto polygons = read_polygons(*geometry);
      if (!polygons) continue;
      auto& list = source[*code];
      for (auto& p : *polygons) list.push_back(std::move(p));
    }
  }
  // These are appended to what the source gave for the same code, not put in its place.
  for (const char* code : {"GI", "UM"}) {
    auto& list = source[code];
    for (auto& p : builtin_geometry(code)) list.push_back(std::move(p));
  }
  CountryExtents out;
  for (const auto& [code, polygons] : source) {
    Extent extent;
    // Polygons are grown one by one and not merged, so those of one country may overlap;
    // extent_holds needs only one match.
    for (const auto& p : polygons) {
      try {
        for (auto& grown : buffer_country_polygons(p)) extent.push_back(std::move(grown));
      } catch (const std::exception&) {
        // A polygon that cannot be buffered is left out; its country keeps the others.
      }
    }
    // A code with no polygon left gets no entry, which makes country_extent throw for it.
    if (!extent.empty()) out.emplace(code, std::move(extent));
  }
  return out;
}

Continents build_continents(std::string_view geojson) {
  Continents out;
  auto doc = parse_collection(geojson);
  if (!doc) return out;
  for (const auto& feature : doc->get_object().at("features").get_array()) {
    const auto* props = properties_of(feature);
    auto code = natural_earth_country_code(props);
    if (!code) continue;
    // props cannot be null here, because a null pointer would have given no code.
    const auto* cont = props->if_contains("CONTINENT");
    if (!cont || !cont->is_string()) continue;
    auto name = std::string(trim(cont->get_string()));
    if (name.empty() || name == "Seven seas (open ocean)") continue;
    // Recorded before the geometry is looked at, so a country can have a continent name whose
    // rectangle is absent.
    out.continent_of.emplace(*code, name);  // the first feature decides
    const auto* geometry = geometry_of(feature);
    if (!geometry) continue;
    auto rect = geometry_bounds(*geometry);
    if (!rect) continue;
    // The rectangle goes to this feature's own continent, even when an earlier feature has already
    // fixed another continent for the code.
    auto [it, inserted] = out.bounds.emplace(name, *rect);
    if (!inserted) {
      auto& r = it->second;
      r = {std::min(r.min_lon, rect->min_lon), std::min(r.min_lat, rect->min_lat),
           std::max(r.max_lon, rect->max_lon), std::max(r.max_lat, rect->max_lat)};
    }
  }
  return out;
}

// Initialisation of a function-local static is thread-safe, and is tried again on the next call if
// it throws.
const CountryExtents& country_extents() {
  static const CountryExtents table = build_country_extents(natural_earth_countries_geojson());
  return table;
}

const Continents& continents() {
  static const Continents table = build_continents(natural_earth_countries_geojson());
  return table;
}

Extent country_extent(std::string_view code) {
  const auto& table = country_extents();
  auto it = table.find(code);
  if (it == table.end()) throw std::runtime_error("emprise Natural Earth introuvable pour " + std::string(code));
  return it->second;
}

ContinentExtent continent_extent(std::string_view code) {
  const auto& t = continents();
  ContinentExtent out;
  auto it = t.continent_of.find(code);
  // An unknown code is not an error here, unlike in country_extent: both members stay empty.
  if (it == t.continent_of.end()) return out;
  out.name = it->second;
  if (auto b = t.bounds.find(it->second); b != t.bounds.end()) out.bounds = b->second;
  return out;
}

std::optional<Rect> extent_bounds(const Extent& extent) noexcept {
  std::optional<Rect> r;
  for (const auto& poly : extent)
    for (const auto& p : poly.exterior) {
      if (!r) r = Rect{p.lon, p.lat, p.lon, p.lat};
      else *r = {std::min(r->min_lon, p.lon), std::min(r->min_lat, p.lat), std::max(r->max_lon, p.lon),
                 std::max(r->max_lat, p.lat)};
    }
  return r;
}

bool extent_holds(const Extent& extent, LonLat point) noexcept {
  // The rectangle is computed anew on each call by walking the exterior points; an extent without
  // points gives none and holds nothing.
  auto r = extent_bounds(extent);
  if (!r || point.lon < r->min_lon || point.lon > r->max_lon || point.lat < r->min_lat || point.lat > r->max_lat)
    return false;
  return std::any_of(extent.begin(), extent.end(), [&](const Polygon& p) { return polygon_holds(p, point); });
}

// Usable as a sort comparison, since equal codes give false. If FR holds the point and BE does
// not, FR comes first although BE is lower in byte order. A code missing from the table counts as
// not holding the point.
bool compare_countries_by_extent(const CountryExtents& table, LonLat point, std::string_view a,
                                 std::string_view b) {
  auto holds = [&](std::string_view code) {
    auto it = table.find(code);
    return it != table.end() && extent_holds(it->second, point);
  };
  const bool ha = holds(a), hb = holds(b);
  if (ha != hb) return ha;
  return a < b;
}

bool compare_countries_by_extent(LonLat point, std::string_view a, std::string_view b) {
  return compare_countries_by_extent(country_extents(), point, a, b);
}

}  // namespace skarvel::oaci_data
