// Readers of the route formats: GPX (route, track or waypoints), Garmin .fpl, .pln, KML.
#include "route_formats/formats.hpp"
#include "route_formats/nav_document.hpp"
#include "route_formats/text_util.hpp"
#include "route_formats/xml_input.hpp"

#include <cmath>
#include <map>
#include <queue>
#include <set>

namespace skarvel::route_formats {

namespace {

const char* const kBadCoordinates = "Coordonnées absentes ou hors limites dans le fichier.";

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Refuses a value beyond the limit instead of clamping it; the limit itself is allowed, so a
// latitude of 90 passes and 90.001 throws.
double coordinate(std::string_view text, double limit) {
  const auto v = parse_number(text);
  if (!v || std::abs(*v) > limit) throw FormatError(kBadCoordinates);
  return *v;
}

// Nothing for an unknown type, as distinct from an explicit User: gpx_point looks for a code in
// the name only when the type was not recognised.
std::optional<PointKind> kind_named(std::string_view t) {
  if (ieq(t, "AIRPORT")) return PointKind::Airport;
  if (ieq(t, "VOR")) return PointKind::Vor;
  if (ieq(t, "NDB")) return PointKind::Ndb;
  if (ieq(t, "INT") || ieq(t, "Intersection")) return PointKind::Intersection;
  if (ieq(t, "USER WAYPOINT") || ieq(t, "User")) return PointKind::User;
  return std::nullopt;
}

// A name that reads as an ICAO code (airfield LFPN, navaid PON): matched to the data later.
bool looks_like_code(std::string_view s) {
  // Only a candidate: "PARIS" and "12" pass as well as "LFPN", while lower-case "lfpn" does not.
  // The readers therefore set the identifier from it but leave the kind at User.
  if (s.size() < 2 || s.size() > 5) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// ---------------------------------------------------------------------------- GPX

RoutePoint gpx_point(const pugi::xml_node& n) {
  RoutePoint p;
  p.lat = coordinate(n.attribute("lat").value(), 90);
  p.lon = coordinate(n.attribute("lon").value(), 180);
  if (const auto ele = child_text(n, "ele"); !ele.empty()) {
    const auto m = parse_number(ele);
    if (!m) throw FormatError("Altitude illisible dans le fichier.");
    // GPX elevations are metres: 1000 becomes 3281 ft. A point without an elevation keeps alt_ft
    // unset, which is not the same as 0 ft.
    p.alt_ft = std::round(*m * kFeetPerMetre);
  }
  const std::string name = child_text(n, "name");
  std::string desc = child_text(n, "desc");
  if (desc.empty()) desc = child_text(n, "cmt");  // devices show the comment
  const auto kind = kind_named(child_text(n, "type"));
  // With a known type the name holds the code and the description the readable name: "LFPN" with
  // "Toussus" gives ident LFPN, name Toussus. Without a description the code serves as both.
  if (kind && *kind != PointKind::User) {
    p.kind = *kind;
    p.ident = name;
    p.name = desc.empty() ? name : desc;
  } else {
    // An explicit user waypoint never gets an identifier, even when its name looks like a code.
    // For an untyped one the kind stays User, which PlaceIndex::matching takes as any kind.
    if (!kind && looks_like_code(name)) p.ident = name;  // another planner's airfield or navaid
    p.name = name.empty() ? desc : name;
  }
  return p;
}

// Points standing on one another (a waypoint on a track vertex, a placemark on a line's
// vertex): a grid of cells a little larger than the tolerance, so that matching costs one
// look-up per vertex whatever the number of points.
class SamePlace {
 public:
  static constexpr double kTolDeg = 2e-6;
  // Callers add in increasing index order; find relies on it when it stops at the first match of a
  // cell.
  void add(double lat, double lon, std::size_t index) { cells_[cell(lat, lon)].push_back({lat, lon, index}); }
  /// The first added point (in order of addition) within the tolerance, or nothing.
  [[nodiscard]] std::optional<std::size_t> find(double lat, double lon) const {
    // Cells are twice the tolerance wide, so a point within tolerance lies in the same cell or one
    // of its eight neighbours. Looking in one cell alone would miss a pair split by a cell border.
    const auto [cy, cx] = cell(lat, lon);
    std::optional<std::size_t> best;
    for (long long dy = -1; dy <= 1; ++dy)
      for (long long dx = -1; dx <= 1; ++dx) {
        const auto it = cells_.find({cy + dy, cx + dx});
        if (it == cells_.end()) continue;
        for (const auto& e : it->second)  // in order of addition: the first match is the cell's earliest
          if (std::abs(e.lat - lat) < kTolDeg && std::abs(e.lon - lon) < kTolDeg) {
            // Neighbouring cells are visited by position, not by age, so the smallest index over
            // all nine decides.
            if (!best || e.index < *best) best = e.index;
            break;
          }
      }
    return best;
  }

 private:
  struct Entry {
    double lat, lon;
    std::size_t index;
  };
  static std::pair<long long, long long> cell(double lat, double lon) {
    // floor, unlike a plain cast, keeps the cells on either side of 0° the same width for negative
    // coordinates.
    return {static_cast<long long>(std::floor(lat / (2 * kTolDeg))), static_cast<long long>(std::floor(lon / (2 * kTolDeg)))};
  }
  std::map<std::pair<long long, long long>, std::vector<Entry>> cells_;
};

}  // namespace

// Turning points of a track: Douglas-Peucker on a local plane, 0.3 NM across, the segment that
// strays most split first, at most kMaxTurningPoints points kept beside the named ones: a
// zig-zag of 100,000 fixes costs a bounded number of passes and gives a route the editor can
// hold. Points given a name (from a waypoint at the same place) are always kept.
std::vector<RoutePoint> turning_points(const std::vector<RoutePoint>& pts) {
  if (pts.size() <= 2) return pts;
  const double lat0 = pts.front().lat * 3.14159265358979323846 / 180.0;
  // Scales longitude to NM with the first point's latitude: at 60° one degree of longitude counts
  // as 30 NM, one of latitude as 60. Using one factor throughout keeps straight lines straight in
  // the plane.
  const double coslat = std::cos(lat0);
  auto xy = [&](const RoutePoint& p) { return std::pair{p.lon * 60.0 * coslat, p.lat * 60.0}; };
  std::vector<char> keep(pts.size(), 0);
  keep.front() = keep.back() = 1;
  struct Span {
    double worst;
    std::size_t a, b, at;
    bool operator<(const Span& o) const { return worst < o.worst; }
  };
  // Finds the point between a and b that strays furthest from their chord. With nothing in
  // between, or nothing off the chord, worst stays 0 and the span is never split.
  auto span = [&](std::size_t a, std::size_t b) {
    const auto [ax, ay] = xy(pts[a]);
    const auto [bx, by] = xy(pts[b]);
    const double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
    Span s{0, a, b, a};
    for (std::size_t i = a + 1; i < b; ++i) {
      const auto [px, py] = xy(pts[i]);
      // The cross product divided by the chord length is the distance to the line. When both ends
      // coincide, as on a flight back to its start, there is no line and the distance from that
      // end is used instead.
      const double d = len > 1e-9 ? std::abs(dy * (px - ax) - dx * (py - ay)) / len : std::hypot(px - ax, py - ay);
      if (d > s.worst) s.worst = d, s.at = i;
    }
    return s;
  };
  std::priority_queue<Span> work;
  std::size_t from = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    // Named points and the last point are fixed ends. With names at 0 and 40 in a track of 101
    // points, the first spans are 0 to 40 and 40 to 100, so no later split can drop a named point.
    if (i + 1 < pts.size() && pts[i].name.empty()) continue;
    keep[i] = 1;
    work.push(span(from, i));
    from = i;
  }
  // Each pass keeps exactly one more point, so the limit bounds passes and added points alike.
  // When it is reached, the largest deviations have been dealt with first and smaller ones are
  // dropped.
  for (std::size_t added = 0; !work.empty() && added < kMaxTurningPoints; ++added) {
    const Span s = work.top();
    work.pop();
    if (s.worst <= 0.3) break;  // the worst span is within the tolerance: every other one too
    // A worst above 0 means that the point lies strictly between a and b, so both new spans are
    // shorter and the splitting must end.
    keep[s.at] = 1;
    work.push(span(s.a, s.at));
    work.push(span(s.at, s.b));
  }
  // Points were chosen by deviation, but are copied out in track order.
  std::vector<RoutePoint> out;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (keep[i]) out.push_back(pts[i]);
  return out;
}

namespace {

// Takes the first source that gives two points: a route, then a track reduced to its turning
// points, then the bare waypoint list. Waypoints are read before the tracks because they lend
// their names to track vertices.
Route read_gpx(std::string_view text) {
  pugi::xml_document doc;
  parse_xml(doc, text);
  const auto gpx = doc.document_element();
  if (local_name(gpx) != "gpx") throw FormatError("Ce fichier n’est pas un fichier GPX.");
  Route r;
  r.name = child_text(child(gpx, "metadata"), "name");
  for (auto rte = gpx.first_child(); rte && r.points.size() < 2; rte = rte.next_sibling()) {
    if (local_name(rte) != "rte") continue;
    // A route with fewer than two points is discarded when the next one starts, so points of two
    // routes are never mixed.
    r.points.clear();
    for (auto n = rte.first_child(); n; n = n.next_sibling())
      if (local_name(n) == "rtept") r.points.push_back(gpx_point(n));
    if (const auto name = child_text(rte, "name"); !name.empty()) r.name = name;
  }
  std::vector<RoutePoint> wpts;
  for (auto n = gpx.first_child(); n; n = n.next_sibling()) {
    if (local_name(n) != "wpt") continue;
    if (ieq(child_text(n, "type"), "ALTERNATE")) {
      auto a = gpx_point(n);
      // ALTERNATE is no kind that kind_named knows, so gpx_point treats the point as untyped:
      // "LFPN" became its identifier and makes it an airport here, while "Mon terrain" stays a
      // user point. If several are listed, the last one holds.
      a.kind = a.ident.empty() ? PointKind::User : PointKind::Airport;
      r.alternate = a;
    } else {
      wpts.push_back(gpx_point(n));
    }
  }
  if (r.points.size() < 2) {
    r.points.clear();
    for (auto trk = gpx.first_child(); trk && r.points.empty(); trk = trk.next_sibling()) {
      if (local_name(trk) != "trk") continue;
      std::vector<RoutePoint> all;
      for (auto seg = trk.first_child(); seg; seg = seg.next_sibling()) {
        if (local_name(seg) != "trkseg") continue;
        // All segments of a track are joined into one line, so a gap in the recording becomes a
        // straight leg.
        for (auto n = seg.first_child(); n; n = n.next_sibling())
          if (local_name(n) == "trkpt") all.push_back(gpx_point(n));
      }
      // A track vertex standing on a listed waypoint takes its name (a planner's route written
      // as a line and its points); any other vertex is a fix without a name.
      SamePlace on_wpt;
      for (std::size_t k = 0; k < wpts.size(); ++k) on_wpt.add(wpts[k].lat, wpts[k].lon, k);
      for (auto& p : all) {
        // Names of the track's own points are dropped first: turning_points keeps every named
        // point, so a file that names each fix would otherwise not be reduced at all.
        p.name.clear(), p.ident.clear(), p.kind = PointKind::User;
        if (const auto k = on_wpt.find(p.lat, p.lon)) {
          const auto& w = wpts[*k];
          // Position and altitude remain those of the track vertex; only the naming comes from the
          // waypoint.
          p.name = w.name, p.ident = w.ident, p.kind = w.kind;
        }
      }
      if (all.size() >= 2) {
        // The two ends are always kept, so this gives at least two points and the loop over tracks
        // stops.
        r.points = turning_points(all);
        if (const auto name = child_text(trk, "name"); !name.empty() && r.name.empty()) r.name = name;
      }
    }
  }
  // Last resort: the waypoints in file order. The alternate was kept out of this list and does not
  // become a leg.
  if (r.points.size() < 2) r.points = wpts;
  if (r.points.size() < 2) throw FormatError("Le fichier GPX ne contient ni route, ni trace, ni liste de points.");
  return r;
}

// ---------------------------------------------------------------------------- Garmin .fpl

Route read_fpl(std::string_view text) {
  pugi::xml_document doc;
  parse_xml(doc, text);
  const auto fp = doc.document_element();
  if (local_name(fp) != "flight-plan") throw FormatError("Ce fichier n’est pas un plan de vol Garmin (.fpl).");
  struct Entry {
    RoutePoint point;
    bool used = false;
  };
  std::vector<Entry> table;
  // The full key, such as "LFPN|AIRPORT|LF", tells homonyms apart; the bare identifier serves
  // route points whose type or country differs from the table. emplace keeps the first entry when
  // a key occurs twice.
  std::map<std::string, std::size_t> by_key, by_ident;
  for (auto w = child(child(fp, "waypoint-table"), "waypoint"); w; w = w.next_sibling()) {
    if (local_name(w) != "waypoint") continue;
    Entry e;
    auto& p = e.point;
    const std::string ident = child_text(w, "identifier");
    const std::string type = child_text(w, "type");
    p.lat = coordinate(child_text(w, "lat"), 90);
    p.lon = coordinate(child_text(w, "lon"), 180);
    p.kind = kind_named(type).value_or(PointKind::User);
    p.country = child_text(w, "country-code");
    const std::string comment = child_text(w, "comment");
    // A user waypoint's identifier is just a label, so ident stays empty and the label becomes the
    // name when there is no comment.
    if (p.kind != PointKind::User) p.ident = ident;
    p.name = comment.empty() ? ident : comment;
    by_key.emplace(ident + "|" + type + "|" + p.country, table.size());
    by_ident.emplace(ident, table.size());
    table.push_back(std::move(e));
  }
  Route r;
  const auto route = child(fp, "route");
  r.name = child_text(route, "route-name");
  for (auto rp = route.first_child(); rp; rp = rp.next_sibling()) {
    if (local_name(rp) != "route-point") continue;
    const std::string ident = child_text(rp, "waypoint-identifier");
    auto it = by_key.find(ident + "|" + child_text(rp, "waypoint-type") + "|" + child_text(rp, "waypoint-country-code"));
    if (it == by_key.end()) it = by_ident.find(ident);
    if (it == by_ident.end()) throw FormatError("Le plan de vol cite un point absent de sa table : " + ident + ".");
    table[it->second].used = true;
    // Copied, not moved: a route may cite the same waypoint twice, for instance when it returns to
    // its departure.
    r.points.push_back(table[it->second].point);
  }
  // An airport in the table that the route does not cite is taken as the alternate; with several,
  // the last one holds. This needs the used marks of the whole route, hence its place after the
  // loop.
  for (const auto& e : table)
    if (!e.used && e.point.kind == PointKind::Airport) r.alternate = e.point;
  if (r.points.size() < 2) throw FormatError("Le plan de vol ne contient pas de route d’au moins deux points.");
  return r;
}

// ---------------------------------------------------------------------------- .pln

// One "N48° 45' 6.84"" part: hemisphere, degrees, minutes, seconds.
double dms_part(std::string_view s, char pos, char neg, double limit) {
  // Worked through, N48° 45' 6.84" gives 48 + 45/60 + 6.84/3600 = 48.7519, and W1° 30' gives -1.5.
  // The hemisphere letter is required, in upper case, and it alone sets the sign.
  std::string t = trim_copy(s);
  if (t.empty() || (t[0] != pos && t[0] != neg)) throw FormatError(kBadCoordinates);
  const double sign = t[0] == neg ? -1 : 1;
  // Numbers in order, whatever separates them (°, ', ", spaces).
  std::vector<double> nums;
  std::string cur;
  // Starts after the hemisphere letter and runs one step past the end, where a made-up space
  // closes the last number.
  for (std::size_t i = 1; i <= t.size(); ++i) {
    const char c = i < t.size() ? t[i] : ' ';
    if ((c >= '0' && c <= '9') || c == '.') cur += c;
    else if (!cur.empty()) {
      const auto v = parse_number(cur);
      if (!v) throw FormatError(kBadCoordinates);
      nums.push_back(*v);
      cur.clear();
    }
  }
  // One number alone is accepted as decimal degrees, so N48.75 reads as 48.75.
  if (nums.empty() || nums.size() > 3) throw FormatError(kBadCoordinates);
  const double v = nums[0] + (nums.size() > 1 ? nums[1] / 60 : 0) + (nums.size() > 2 ? nums[2] / 3600 : 0);
  // The limit applies to the sum, not to the degrees alone: N90° 0' passes and N90° 1' throws.
  if ((nums.size() > 1 && nums[1] >= 60) || (nums.size() > 2 && nums[2] >= 60) || v > limit) throw FormatError(kBadCoordinates);
  return sign * v;
}

void world_position(std::string_view text, RoutePoint& p) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == ',') parts.push_back(cur), cur.clear();
    else cur += c;
  }
  parts.push_back(cur);
  if (parts.size() < 2) throw FormatError(kBadCoordinates);
  p.lat = dms_part(parts[0], 'N', 'S', 90);
  p.lon = dms_part(parts[1], 'E', 'W', 180);
  if (parts.size() >= 3) {
    const auto alt = parse_number(parts[2]);
    if (!alt) throw FormatError("Altitude illisible dans le fichier.");
    // The altitude is already in feet here, unlike in GPX and KML, so it is rounded without
    // conversion.
    p.alt_ft = std::round(*alt);
  }
}

Route read_pln(std::string_view text) {
  pugi::xml_document doc;
  parse_xml(doc, text);
  const auto root = doc.document_element();
  const auto fp = child(root, "FlightPlan.FlightPlan");
  if (local_name(root) != "SimBase.Document" || !fp) throw FormatError("Ce fichier n’est pas un plan de vol de simulateur (.pln).");
  Route r;
  r.name = child_text(fp, "Title");
  // A missing, unreadable or zero cruising altitude leaves cruise_ft unset and does not reject the
  // plan.
  if (const auto c = parse_number(child_text(fp, "CruisingAlt")); c && *c > 0) r.cruise_ft = *c;
  for (auto w = fp.first_child(); w; w = w.next_sibling()) {
    if (local_name(w) != "ATCWaypoint") continue;
    RoutePoint p;
    world_position(child_text(w, "WorldPosition"), p);
    const std::string id = trim_copy(w.attribute("id").value());
    p.kind = kind_named(child_text(w, "ATCWaypointType")).value_or(PointKind::User);
    const auto icao = child(w, "ICAO");
    const std::string ident = child_text(icao, "ICAOIdent");
    p.country = child_text(icao, "ICAORegion");
    // The ICAO block may lack the identifier; the waypoint's id then stands in for it.
    if (p.kind != PointKind::User) p.ident = ident.empty() ? id : ident;
    p.name = id;
    r.points.push_back(std::move(p));
  }
  // Must come before front() and back() below, which are undefined on an empty list.
  if (r.points.size() < 2) throw FormatError("Le plan de vol ne contient pas de route d’au moins deux points.");
  auto end_name = [&](RoutePoint& p, const char* key) {
    // Replaces the id set as the name in the loop with the airfield's full name. An end that is
    // not an airport keeps its own, and ident is untouched.
    if (const auto n = child_text(fp, key); !n.empty() && p.kind == PointKind::Airport) p.name = n;
  };
  end_name(r.points.front(), "DepartureName");
  end_name(r.points.back(), "DestinationName");
  return r;
}

// ---------------------------------------------------------------------------- KML

std::vector<RoutePoint> kml_coords(std::string_view text) {
  // Splits a coordinate list into points: tuples are separated by whitespace and hold longitude,
  // latitude and an optional altitude in metres. "2.1,48.7,100" gives latitude 48.7, longitude 2.1
  // and 328 ft.
  std::vector<RoutePoint> out;
  std::string tuple;
  auto flush = [&] {
    // Runs of spaces and line breaks call this with nothing collected, which must not count as a
    // bad point.
    if (tuple.empty()) return;
    std::vector<std::string> parts{""};
    for (char c : tuple) {
      if (c == ',') parts.emplace_back();
      else parts.back() += c;
    }
    if (parts.size() < 2) throw FormatError(kBadCoordinates);
    RoutePoint p;
    p.lon = coordinate(parts[0], 180);
    p.lat = coordinate(parts[1], 90);
    if (parts.size() > 2) {
      const auto m = parse_number(parts[2]);
      // An unreadable altitude is ignored here, while gpx_point rejects the file.
      if (m) p.alt_ft = std::round(*m * kFeetPerMetre);
    }
    out.push_back(p);
    tuple.clear();
  };
  for (char c : text) {
    // The cast matters where char is signed: bytes of a UTF-8 character would be negative and pass
    // for spaces.
    if (static_cast<unsigned char>(c) <= ' ') flush();
    else tuple += c;
  }
  // Closes the last tuple, which may have no whitespace after it.
  flush();
  return out;
}

Route read_kml(std::string_view text) {
  pugi::xml_document doc;
  parse_xml(doc, text);
  if (local_name(doc.document_element()) != "kml") throw FormatError("Ce fichier n’est pas un fichier KML.");
  Route r;
  std::vector<std::pair<RoutePoint, std::string>> named;
  // Walks the tree with its own stack, so deeply nested folders cannot exhaust the call stack.
  // Children are pushed last to first and so come off in document order, which sets the order of
  // the points when there is no line.
  std::vector<pugi::xml_node> stack{doc.document_element()};
  while (!stack.empty()) {
    auto n = stack.back();
    stack.pop_back();
    for (auto c = n.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
    if (local_name(n) != "Placemark") continue;
    // The first line with any coordinates becomes the route; an empty one leaves points empty, so
    // the next line is tried.
    if (const auto ls = child(n, "LineString"); ls && r.points.empty()) {
      r.points = kml_coords(child_text(ls, "coordinates"));
      r.name = child_text(n, "name");
    } else if (const auto pt = child(n, "Point")) {
      const auto pts = kml_coords(child_text(pt, "coordinates"));
      if (!pts.empty()) named.emplace_back(pts.front(), child_text(n, "name"));
    }
  }
  // Without a usable line the point placemarks themselves are the route, each bringing its name;
  // with one, they only name the vertices they stand on.
  if (r.points.size() < 2) {
    r.points.clear();
    for (auto& [p, name] : named) r.points.push_back(p), r.points.back().name = name;
  } else {
    SamePlace on_placemark;
    for (std::size_t k = 0; k < named.size(); ++k) on_placemark.add(named[k].first.lat, named[k].first.lon, k);
    for (auto& p : r.points)
      if (const auto k = on_placemark.find(p.lat, p.lon); k && p.name.empty()) p.name = named[*k].second;
  }
  // Runs after both branches above, since the names it tests are set there. The kind stays User,
  // as KML gave none.
  for (auto& p : r.points)
    if (looks_like_code(p.name)) p.ident = p.name;
  if (r.points.size() < 2) throw FormatError("Le fichier KML ne contient pas de route d’au moins deux points.");
  return r;
}

}  // namespace

Route read_route(RouteFormat format, std::string_view text) {
  Route r;
  switch (format) {
    case RouteFormat::Gpx: r = read_gpx(text); break;
    case RouteFormat::Fpl: r = read_fpl(text); break;
    case RouteFormat::Pln: r = read_pln(text); break;
    case RouteFormat::Kml: r = read_kml(text); break;
  }
  // The one check shared by the four formats; a reader's result is not returned before it has
  // passed.
  check_route(r);
  return r;
}

std::optional<RouteFormat> sniff_route_format(std::string_view text) noexcept {
  // Searches a window instead of testing the start, because an XML declaration or comments may
  // precede the root element. A shorter text is taken whole: substr throws only for a start past
  // the end.
  const std::string_view head = text.substr(0, 4096);
  // The search is case-sensitive and finds unprefixed tags only. Should two of them occur in the
  // window, the order of these tests decides, not their position.
  if (head.find("<gpx") != std::string_view::npos) return RouteFormat::Gpx;
  if (head.find("<flight-plan") != std::string_view::npos) return RouteFormat::Fpl;
  if (head.find("<SimBase.Document") != std::string_view::npos) return RouteFormat::Pln;
  if (head.find("<kml") != std::string_view::npos) return RouteFormat::Kml;
  return std::nullopt;
}

}  // namespace skarvel::route_formats
