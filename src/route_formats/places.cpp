/*
 * Builds an in-memory index of airfields and navaids from GeoJSON layers and answers look-ups by
 * identifier or by position. load_places feeds the installed files, then the shipped layer, to
 * add_geojson, which turns each usable feature into a Place and hands it to add, where an earlier
 * duplicate wins. Places sit in a vector in order of addition, and a multimap holds their
 * positions by identifier. The look-ups return pointers into that vector, so a later add can leave
 * them dangling: finish loading before keeping one.
 */
#include "route_formats/places.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <cmath>

namespace skarvel::route_formats {

namespace bj = boost::json;

namespace {

// Removes whitespace anywhere, not just at the ends: " lf pn" gives "LFPN". Layer identifiers and
// queries both pass through it, which makes look-ups ignore case.
std::string upper_trim(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string text_of(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A parsed JSON number has one of three types: 48 is held as an int64 and 48.5 as a double, so
// testing for double alone would lose whole-degree coordinates.
std::optional<double> number_of(const bj::value* v) {
  if (!v) return std::nullopt;
  if (v->is_double()) return v->as_double();
  if (v->is_int64()) return static_cast<double>(v->as_int64());
  if (v->is_uint64()) return static_cast<double>(v->as_uint64());
  return std::nullopt;
}

// Elevation of a layer's record {value, unit}: unit 1 is feet, 0 metres.
std::optional<double> elevation_ft(const bj::object& props) {
  const auto* e = props.if_contains("elevation");
  if (!e || !e->is_object()) return std::nullopt;
  const auto value = number_of(e->as_object().if_contains("value"));
  if (!value) return std::nullopt;
  const auto unit = number_of(e->as_object().if_contains("unit"));
  // A missing unit counts as feet: value 100 with unit 0 gives about 328 ft, and without a unit
  // 100 ft.
  return unit && *unit == 0 ? *value * kFeetPerMetre : *value;
}

// ICAO prefix of a navaid's country (ISO code): the neighbours a French VFR flight meets.
std::string icao_prefix_of_country(std::string_view iso) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"FR", "LF"}, {"BE", "EB"}, {"LU", "EL"}, {"CH", "LS"}, {"DE", "ED"}, {"ES", "LE"}, {"IT", "LI"},
      {"GB", "EG"}, {"NL", "EH"}, {"AD", "LE"}, {"MC", "LN"}, {"AT", "LO"}, {"PT", "LP"}, {"IE", "EI"}};
  for (const auto& [a, b] : table)
    if (a == iso) return std::string(b);
  return {};
}

// openAIP navaid types: 2 NDB, 3 to 8 the VOR family; DME and TACAN alone are not waypoints.
std::optional<PointKind> navaid_kind(double type) {
  if (!(type >= 0 && type <= 100)) return std::nullopt;  // no cast of a value no int holds
  const int t = static_cast<int>(type);
  if (t == 2) return PointKind::Ndb;
  if (t >= 3 && t <= 8) return PointKind::Vor;
  return std::nullopt;
}

}  // namespace

void PlaceIndex::add(Place place) {
  // No place enters the index without an identifier. It is stored as given, so a direct caller
  // must pass it in upper case without spaces, or the look-ups, which normalise their query, miss
  // it.
  if (place.ident.empty()) return;
  // The same place in two layers (an installed country and the shipped airfields): the first
  // layer keeps it. Homonyms of another kind or far away are other places.
  const auto [from, to] = by_ident_.equal_range(place.ident);
  for (auto it = from; it != to; ++it) {
    const Place& other = places_[it->second];
    // The earlier record is kept whole: an elevation it lacks is not filled in from the later one.
    if (other.kind == place.kind && distance_nm(other.lat, other.lon, place.lat, place.lon) < 5.0) return;
  }
  // The size is read before push_back, so it is the new element's index. An index, unlike a
  // pointer, stays valid when the vector grows.
  by_ident_.emplace(place.ident, places_.size());
  places_.push_back(std::move(place));
}

// Features are added as they are read, so an exception midway, such as a failed allocation, keeps
// the places already added.
void PlaceIndex::add_geojson(std::string_view text) noexcept {
  try {
    bj::error_code ec;
    auto root = bj::parse(text, ec);
    if (ec || !root.is_object()) return;
    const auto* features = root.as_object().if_contains("features");
    if (!features || !features->is_array()) return;
    for (const auto& f : features->as_array()) {
      if (!f.is_object()) continue;
      const auto* geom = f.as_object().if_contains("geometry");
      const auto* props = f.as_object().if_contains("properties");
      if (!geom || !geom->is_object() || !props || !props->is_object()) continue;
      const auto* coords = geom->as_object().if_contains("coordinates");
      if (!coords || !coords->is_array() || coords->as_array().size() < 2) continue;
      // GeoJSON puts longitude first. A line or polygon has arrays here instead of numbers, so the
      // feature is skipped.
      const auto lon = number_of(&coords->as_array()[0]);
      const auto lat = number_of(&coords->as_array()[1]);
      if (!lat || !lon) continue;
      const auto& p = props->as_object();
      Place place;
      place.lat = *lat;
      place.lon = *lon;
      place.name = text_of(p, "name");
      place.elevation_ft = elevation_ft(p);
      const std::string icao = upper_trim(text_of(p, "icaoCode"));
      if (!icao.empty()) {
        place.ident = icao;
        place.kind = PointKind::Airport;
        place.country = icao.size() >= 2 ? icao.substr(0, 2) : std::string();
      } else if (const auto type = number_of(p.if_contains("type")); type && p.contains("identifier")) {
        const auto kind = navaid_kind(*type);
        if (!kind) continue;
        place.ident = upper_trim(text_of(p, "identifier"));
        place.kind = *kind;
        place.country = icao_prefix_of_country(upper_trim(text_of(p, "country")));
      } else {
        continue;
      }
      add(std::move(place));
    }
  } catch (...) {
  }
}

const Place* PlaceIndex::by_ident(std::string_view ident) const noexcept {
  const auto [from, to] = by_ident_.equal_range(upper_trim(ident));
  const Place* first = nullptr;
  // equal_range gives homonyms in no fixed order. Elements of one vector compare by address in
  // order of addition, so the lowest address is the first place added.
  for (auto it = from; it != to; ++it)
    if (!first || &places_[it->second] < first) first = &places_[it->second];
  return first;
}

const Place* PlaceIndex::matching(std::string_view ident, PointKind kind, double lat, double lon,
                                  double max_nm) const noexcept {
  const auto [from, to] = by_ident_.equal_range(upper_trim(ident));
  const Place* best = nullptr;
  // Starting at the limit makes it both the cut-off and the first distance to beat; a place
  // exactly at max_nm still counts.
  double best_nm = max_nm;
  for (auto it = from; it != to; ++it) {
    const Place& p = places_[it->second];
    if (kind != PointKind::User && p.kind != kind) continue;
    const double d = distance_nm(lat, lon, p.lat, p.lon);
    if (d <= best_nm) {
      best_nm = d;
      best = &p;
    }
  }
  return best;
}

const Place* PlaceIndex::nearest(double lat, double lon, double max_nm) const noexcept {
  const Place* best = nullptr;
  double best_nm = max_nm;
  for (const auto& p : places_) {
    // One degree of latitude is about 60 NM, so a place further north or south than that is
    // skipped without trigonometry. This holds for a max_nm of up to 60.
    if (std::abs(p.lat - lat) > 1.0) continue;
    const double d = distance_nm(lat, lon, p.lat, p.lon);
    if (d <= best_nm) {
      best_nm = d;
      best = &p;
    }
  }
  return best;
}

PlaceIndex load_places(const std::filesystem::path& data_dir, std::string_view shipped) {
  PlaceIndex index;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // With ec, a folder that cannot be opened gives an empty range, leaving just the shipped layer.
  // file_size returns the largest value on failure, so an unknown size fails the 256 MiB limit
  // too.
  for (const auto& e : std::filesystem::directory_iterator(data_dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && (name.ends_with("_apt.geojson") || name.ends_with("_nav.geojson")) &&
        e.file_size(ec) < (256u << 20))
      files.push_back(e.path());
  }
  // Directory order is unspecified; sorting fixes which layer wins a duplicate in add.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    index.add_geojson(text.str());
  }
  // Added last, so that an installed record wins over the shipped one.
  index.add_geojson(shipped);
  return index;
}

double distance_nm(double lat1, double lon1, double lat2, double lon2) noexcept {
  constexpr double rad = 3.14159265358979323846 / 180.0;
  const double dlat = (lat2 - lat1) * rad, dlon = (lon2 - lon1) * rad;
  // One degree of latitude gives 3440.065 × π / 180, about 60.04 NM. Longitudes 179 and -179 need
  // no special case: the squared sine of half their difference equals that of 1°.
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return kEarthRadiusNm * 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

}  // namespace skarvel::route_formats
