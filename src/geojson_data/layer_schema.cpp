/*
 * Checks that a layer file holds features the overlay can draw, and words the first fault in
 * French. check_layer_file works from the outside in: known key, FeatureCollection, then the type,
 * geometry and properties of each feature in turn. The key selects both the shape geometry_ok
 * accepts and the properties missing_property asks for. The helpers share no state, and the order
 * of the tests decides which fault is reported.
 */
#include "geojson_data/layer_schema.hpp"

#include "core/json.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/layer_reader.hpp"

#include <boost/json.hpp>

#include <array>
#include <cmath>

namespace skarvel::geojson_data {
namespace {

namespace bj = boost::json;

enum class Shape { point, area, line };

// The drawn form of each layer: airspaces are areas, VFR routes lines, every other layer points.
Shape shape_of(std::string_view key) {
  if (key == "asp") return Shape::area;
  if (key == "itv") return Shape::line;
  return Shape::point;
}

// Integers and decimals both pass; a number written as a string does not.
bool is_number(const bj::value& v) { return v.is_number() && std::isfinite(v.to_number<double>()); }

// A position [lon, lat, ...] with finite coordinates in range.
bool position_ok(const bj::value& v) {
  // Elements after the second are ignored, so [2.35, 48.85, 120] passes. The bounds are inclusive:
  // 180 and 90 are accepted, while a latitude of 90.1 is refused.
  const auto* a = v.if_array();
  if (!a || a->size() < 2 || !is_number((*a)[0]) || !is_number((*a)[1])) return false;
  const double lon = (*a)[0].to_number<double>(), lat = (*a)[1].to_number<double>();
  return lon >= -180 && lon <= 180 && lat >= -90 && lat <= 90;
}

// Nested arrays of positions `depth` levels deep, each level non-empty (depth 0: one position).
bool positions_ok(const bj::value& v, int depth, std::size_t min_leaf = 1) {
  if (depth == 0) return position_ok(v);
  const auto* a = v.if_array();
  // min_leaf applies only at depth 1, the array that holds the positions themselves. A Polygon
  // enters with depth 2 and 4: its outer array needs one ring or more, and each ring at least four
  // positions.
  if (!a || a->empty() || (depth == 1 && a->size() < min_leaf)) return false;
  for (const auto& item : *a)
    if (!positions_ok(item, depth - 1, min_leaf)) return false;
  return true;
}

bool geometry_ok(Shape shape, const bj::object& g) {
  const auto* type = g.if_contains("type");
  const auto* coords = g.if_contains("coordinates");
  if (!type || !type->is_string() || !coords) return false;
  const std::string_view t = type->get_string();
  switch (shape) {
    case Shape::point: return t == "Point" && positions_ok(*coords, 0);
    case Shape::line:
      return (t == "LineString" && positions_ok(*coords, 1, 2)) || (t == "MultiLineString" && positions_ok(*coords, 2, 2));
    case Shape::area:
      // Four positions make the smallest closed ring: a triangle whose first point is repeated at
      // the end.
      return (t == "Polygon" && positions_ok(*coords, 2, 4)) || (t == "MultiPolygon" && positions_ok(*coords, 3, 4));
  }
  return false;
}

bool text_member(const bj::object& p, std::string_view name) {
  const auto* v = p.if_contains(name);
  // An empty string counts as missing.
  return v && v->is_string() && !v->get_string().empty();
}

// An airspace limit as the overlay reads it: {value, unit, referenceDatum} with a numeric value.
bool limit_member(const bj::object& p, std::string_view name) {
  const auto* v = p.if_contains(name);
  const auto* o = v ? v->if_object() : nullptr;
  const auto* value = o ? o->if_contains("value") : nullptr;
  // Only value is examined; a limit without unit or referenceDatum still passes.
  return value && is_number(*value);
}

// The property the overlay cannot do without, or nothing when the feature has them all.
std::optional<std::string> missing_property(std::string_view key, const bj::object& p) {
  if (key == "asp") {
    if (!text_member(p, "name")) return "name";
    // Presence is enough here: the kind of value held by type is not looked at.
    if (!p.contains("type")) return "type";
    if (!limit_member(p, "lowerLimit")) return "lowerLimit";
    if (!limit_member(p, "upperLimit")) return "upperLimit";
    return std::nullopt;
  }
  if (key == "act") {
    const auto* sia = p.if_contains("sia");
    const auto* o = sia ? sia->if_object() : nullptr;
    if (!o || !text_member(*o, "kind")) return "sia.kind";
    return std::nullopt;
  }
  if (key == "apt" || key == "nav" || key == "rpp" || key == "itv") {
    if (!text_member(p, "name")) return "name";
    if (key == "nav" && !p.contains("type")) return "type";
  }
  // A key named in none of the branches above has no required property.
  return std::nullopt;
}

}  // namespace

std::string_view layer_geometry_kinds(std::string_view key) noexcept {
  // These texts must stay in step with the types geometry_ok accepts, since the fault message
  // quotes them.
  switch (shape_of(key)) {
    case Shape::area: return "Polygon ou MultiPolygon";
    case Shape::line: return "LineString ou MultiLineString";
    case Shape::point: break;
  }
  return "Point";
}

std::optional<std::string> check_layer_file(std::string_view key, std::string_view bytes) {
  // Must come first: shape_of answers point for a key it does not know, so a mistyped key would
  // otherwise be checked as a point layer.
  if (!find_layer(key)) return "couche inconnue « " + std::string(key) + " »";
  if (auto err = check_feature_collection(bytes)) return err;
  // check_feature_collection keeps no document, hence the second parse. Because it passed, the
  // root is known to be an object with a features array and the accesses below cannot fail.
  const bj::value root = json::parse(bytes);
  const auto& features = root.as_object().at("features").as_array();
  const Shape shape = shape_of(key);
  for (std::size_t i = 0; i < features.size(); ++i) {
    // Features are counted from 1 in the messages: index 0 is "entité 1". An empty array skips the
    // loop and is valid.
    const std::string where = "entité " + std::to_string(i + 1);
    const auto* f = features[i].if_object();
    const auto* type = f ? f->if_contains("type") : nullptr;
    if (!type || !type->is_string() || type->get_string() != "Feature") return where + " : type Feature attendu";
    const auto* g = f->if_contains("geometry");
    // A null geometry, which GeoJSON itself permits, is refused here because there would be
    // nothing to draw.
    if (!g || !g->is_object() || !geometry_ok(shape, g->get_object()))
      return where + " : géométrie " + std::string(layer_geometry_kinds(key)) +
             " attendue (coordonnées finies, longitude et latitude dans leurs bornes)";
    const auto* p = f->if_contains("properties");
    if (!p || !p->is_object()) return where + " : objet properties attendu";
    if (auto missing = missing_property(key, p->get_object())) return where + " : propriété « " + *missing + " » absente ou invalide";
  }
  return std::nullopt;
}

}  // namespace skarvel::geojson_data
