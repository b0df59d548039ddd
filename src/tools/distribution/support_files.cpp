/*
 * Derives four GeoJSON layers from an OpenStreetMap extract. osmium first reduces the extract to
 * the wanted tags and exports it as GeoJSON in the staging folder; one pass then sorts the
 * features by geometry type and tags into summits, railways and urban areas, noting the big places
 * on the way. Urban areas are graded in a second pass, since a city that makes one of them large
 * may come later in the export.
 */
#include "tools/distribution/support_files.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace skarvel::distribution {
namespace {

namespace bj = boost::json;

// A place of at least this population makes the urban areas around it "large".
constexpr double kLargePopulation = 100000;
// Urban areas smaller than this (m²) are left out.
constexpr double kMinUrbanArea = 50000;

// An absent property and one that is not a string both give an empty string, so callers test only
// for emptiness.
std::string str(const bj::object& props, std::string_view key) {
  if (const auto* v = props.if_contains(key); v && v->is_string()) return std::string(v->get_string());
  return {};
}

// Area in m² of a ring (equirectangular around its first point).
double ring_area(const bj::array& ring) {
  // A closed GeoJSON ring has at least four positions, a triangle with its first point repeated;
  // anything shorter has no area.
  if (ring.size() < 4) return 0;
  const double lat0 = ring[0].as_array()[1].to_number<double>() * M_PI / 180;
  double a = 0;
  // Shoelace sum in square degrees. It stops one short of the end because the last position
  // repeats the first and so closes the ring.
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const auto& p = ring[i].as_array();
    const auto& q = ring[i + 1].as_array();
    a += p[0].to_number<double>() * q[1].to_number<double>() - q[0].to_number<double>() * p[1].to_number<double>();
  }
  // Metres in a degree of latitude; a degree of longitude is shorter by cos(lat0). A square of
  // 0.01° starting at 60° north gives 0.0001 × 111320² × 0.5, about 619,600 m².
  const double m = 111320.0;
  return std::abs(a) / 2 * m * m * std::cos(lat0);
}

double polygon_area(const bj::value& geometry) {
  const auto& g = geometry.as_object();
  const std::string type(g.at("type").as_string());
  double a = 0;
  auto poly = [&](const bj::array& rings) {
    // The first ring is the outline and the following ones are holes, taken away from it.
    // ring_area drops the sign, so the direction in which rings are drawn does not matter.
    for (std::size_t i = 0; i < rings.size(); ++i) a += (i == 0 ? 1 : -1) * ring_area(rings[i].as_array());
  };
  if (type == "Polygon") poly(g.at("coordinates").as_array());
  if (type == "MultiPolygon")
    for (const auto& p : g.at("coordinates").as_array()) poly(p.as_array());
  return a;
}

// Starts inside out, so that the first point grown into it sets all four sides.
struct Bbox {
  double w = 180, s = 90, e = -180, n = -90;
};
void grow(Bbox& b, const bj::value& v) {
  const auto& a = v.as_array();
  // An array that begins with a number is a position; any other is a list to descend into. The
  // same function thus handles the different nesting of Polygon and MultiPolygon.
  if (!a.empty() && a[0].is_number()) {
    const double x = a[0].to_number<double>(), y = a[1].to_number<double>();
    b.w = std::min(b.w, x), b.e = std::max(b.e, x), b.s = std::min(b.s, y), b.n = std::max(b.n, y);
    return;
  }
  for (const auto& c : a) grow(b, c);
}

bj::object feature(bj::object props, bj::value geometry) {
  return bj::object{{"type", "Feature"}, {"properties", std::move(props)}, {"geometry", std::move(geometry)}};
}

void write_collection(const stdfs::path& p, bj::array features) {
  fs::write_file_atomic(p, json::write(bj::object{{"type", "FeatureCollection"}, {"features", std::move(features)}}));
}

}  // namespace

SupportFiles build_support_files(const stdfs::path& osm, const std::string& lc, const stdfs::path& staging,
                                 const stdfs::path& log) {
  step("agglomérations, sommets et voies ferrées (osmium)");
  const stdfs::path filtered = staging / "support.osm.pbf", exported = staging / "support.geojson";
  // n, w and r select nodes, ways and relations; land use needs relations too, for areas with
  // holes or several parts. tags-filter also keeps the objects that the matches refer to, whatever
  // their tags, so the loop below tests the tags again.
  if (run_program({"osmium", "tags-filter", "--overwrite", "-o", filtered.string(), osm.string(), "n/natural=peak",
                   "n/place=city,town", "w/railway=rail", "wr/landuse=residential,commercial,industrial,retail"},
                  log) != 0)
    throw Failure("osmium n'a pas pu extraire les agglomérations, sommets et voies ferrées.", last_log_line(log));
  if (run_program({"osmium", "export", "--overwrite", "-f", "geojson", "-o", exported.string(), filtered.string()}, log) != 0)
    throw Failure("osmium n'a pas pu exporter les agglomérations, sommets et voies ferrées.", last_log_line(log));
  bj::value doc;
  try {
    doc = json::parse(fs::read_file(exported));
  } catch (const std::exception& e) {
    throw Failure("L'export GeoJSON d'osmium est illisible.", e.what());
  }

  struct Place {
    double lon, lat;
  };
  std::vector<Place> big_places;
  // Properties and geometry of the urban areas, held back until big_places is complete.
  std::vector<std::pair<bj::object, bj::value>> urban;
  bj::array peaks, railways, large, medium;
  for (const auto& f : doc.at("features").as_array()) {
    const auto& props = f.at("properties").as_object();
    const auto& geom = f.at("geometry");
    const std::string type(geom.at("type").as_string());
    const std::string name = str(props, "name"), name_fr = str(props, "name:fr");
    if (type == "Point" && str(props, "natural") == "peak") {
      bj::object p;
      if (!name.empty()) p["name"] = name;
      if (!name_fr.empty()) p["name:fr"] = name_fr;
      char* end = nullptr;
      const std::string ele = str(props, "ele");
      const double e = std::strtod(ele.c_str(), &end);
      // Kept only when the whole text is a finite number: "1234.6" gives 1235, while "1234 m"
      // leaves the summit without elevation. isfinite is needed because strtod also reads "inf"
      // and "nan".
      if (!ele.empty() && end && *end == '\0' && std::isfinite(e)) p["elevation"] = std::lround(e);
      peaks.push_back(feature(std::move(p), geom));
    } else if (type == "Point" && !str(props, "place").empty()) {
      // A missing population reads as 0. A place tagged city counts whatever its population, a
      // town only from the threshold: 120,000 counts, 80,000 does not.
      const double pop = std::atof(str(props, "population").c_str());
      if (pop >= kLargePopulation || str(props, "place") == "city")
        big_places.push_back({geom.at("coordinates").as_array()[0].to_number<double>(),
                              geom.at("coordinates").as_array()[1].to_number<double>()});
    } else if (type == "LineString" || type == "MultiLineString") {
      if (str(props, "railway") != "rail") continue;
      bj::object p{{"kind", "rail"}};
      if (!name.empty()) p["name"] = name;
      const std::string usage = str(props, "usage");
      if (!usage.empty()) p["usage"] = usage;
      railways.push_back(feature(std::move(p), geom));
    } else if (type == "Polygon" || type == "MultiPolygon") {
      const double area = polygon_area(geom);
      if (area < kMinUrbanArea) continue;
      urban.emplace_back(bj::object{{"kind", str(props, "landuse")}, {"area", std::lround(area)}}, geom);
    }
  }
  // An urban area is large when a city (or a place of 100,000 or more) lies within 0.05° of it.
  for (auto& [props, geom] : urban) {
    Bbox b;
    grow(b, geom.at("coordinates"));
    const bool near = std::any_of(big_places.begin(), big_places.end(), [&](const Place& p) {
      // Compares with the bounding box, not the outline. For a box of 2.10 to 2.20 east and 48.80
      // to 48.90 north, a city at 2.24, 48.93 is within the margin and makes the area large.
      return p.lon >= b.w - 0.05 && p.lon <= b.e + 0.05 && p.lat >= b.s - 0.05 && p.lat <= b.n + 0.05;
    });
    (near ? large : medium).push_back(feature(std::move(props), std::move(geom)));
  }
  SupportFiles out{staging / (lc + "_agglomerations_large.geojson"), staging / (lc + "_agglomerations.geojson"),
                   staging / (lc + "_sommets.geojson"), staging / (lc + "_voies_ferrees.geojson")};
  // Counted before the arrays are moved into write_collection below, after which their sizes would
  // mean nothing.
  std::cerr << "  " << large.size() << " grandes et " << medium.size() << " autres zones urbaines, " << peaks.size()
            << " sommets, " << railways.size() << " voies ferrées\n";
  write_collection(out.agglomerations_large, std::move(large));
  write_collection(out.agglomerations, std::move(medium));
  write_collection(out.peaks, std::move(peaks));
  write_collection(out.railways, std::move(railways));
  return out;
}

}  // namespace skarvel::distribution
