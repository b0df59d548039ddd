// Writers of the route formats.
#include "route_formats/formats.hpp"
#include "route_formats/nav_document.hpp"
#include "route_formats/text_util.hpp"
#include "route_formats/xml_output.hpp"

#include <pugixml.hpp>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

namespace skarvel::route_formats {

namespace {

// Read at the moment of writing, so two exports of one route can differ in this field alone.
std::string now_utc() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  return iso_utc(ms);
}

const char* gpx_type(PointKind k) {
  switch (k) {
    case PointKind::Airport: return "AIRPORT";
    case PointKind::Vor: return "VOR";
    case PointKind::Ndb: return "NDB";
    case PointKind::Intersection: return "INT";
    case PointKind::User: break;
  }
  return "USER WAYPOINT";
}

// Falls back from name to ident to a number. Indexes start at 0 and the shown number at 1, so a
// point at index 2 with neither becomes "Point 3".
std::string display_name(const RoutePoint& p, std::size_t index) {
  if (!p.name.empty()) return p.name;
  if (!p.ident.empty()) return p.ident;
  return "Point " + std::to_string(index + 1);
}

// ---------------------------------------------------------------------------- GPX 1.1

void gpx_point(pugi::xml_node n, const RoutePoint& p, std::size_t index, const char* type) {
  n.append_attribute("lat") = fixed(p.lat, 6).c_str();
  n.append_attribute("lon") = fixed(p.lon, 6).c_str();
  // GPX wants metres and puts ele ahead of name. Without an altitude the element is left out,
  // since a 0 would read as sea level.
  if (p.alt_ft) text_child(n, "ele", fixed(*p.alt_ft / kFeetPerMetre, 2));
  // Avionics show <name>: the ICAO code of an airfield or navaid; its full name in <cmt>,
  // which devices show beside it, and in <desc> (GPX 1.1 order: name, cmt, desc).
  if (!p.ident.empty()) {
    text_child(n, "name", p.ident);
    if (!p.name.empty() && p.name != p.ident) {
      text_child(n, "cmt", p.name);
      text_child(n, "desc", p.name);
    }
  } else {
    text_child(n, "name", display_name(p, index));
  }
  text_child(n, "type", type);
}

// GPX 1.1 fixes the order of the root's children: metadata, then wpt, then rte. The two loops over
// the points therefore cannot be merged into one that appends both kinds as it goes.
std::string write_gpx(const Route& r) {
  pugi::xml_document doc;
  auto gpx = gpx_root(doc);
  gpx.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  gpx.append_attribute("xsi:schemaLocation") = "http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd";
  auto meta = gpx.append_child("metadata");
  if (!r.name.empty()) text_child(meta, "name", r.name);
  text_child(meta, "time", now_utc());
  // User points as waypoints too, for units that load waypoints and routes apart.
  std::set<std::pair<double, double>> seen;
  // i counts route points, not waypoints written, so an unnamed user point gets the same "Point n"
  // here and in the rte below.
  for (std::size_t i = 0; i < r.points.size(); ++i) {
    const auto& p = r.points[i];
    // The set holds exact coordinates and keeps the first of several user points at one place: a
    // turn passed twice gives one wpt but two rtept.
    if (p.kind != PointKind::User || !seen.insert({p.lat, p.lon}).second) continue;
    gpx_point(gpx.append_child("wpt"), p, i, "USER WAYPOINT");
  }
  if (r.alternate) gpx_point(gpx.append_child("wpt"), *r.alternate, 0, "ALTERNATE");
  auto rte = gpx.append_child("rte");
  if (!r.name.empty()) text_child(rte, "name", r.name);
  for (std::size_t i = 0; i < r.points.size(); ++i)
    gpx_point(rte.append_child("rtept"), r.points[i], i, gpx_type(r.points[i].kind));
  return xml_text(doc);
}

// ---------------------------------------------------------------------------- Garmin .fpl

struct FplWaypoint {
  std::string ident, type, country, comment;
  double lat, lon;
};

// Identifiers for user points: upper-case letters and digits of the name, at most 6, unique
// in the table (and distinct from every airfield or navaid code of the plan).
class UserIdents {
 public:
  // The codes are collected before an identifier is given out, the alternate's included; otherwise
  // an early user point could take a code that a later airfield needs.
  explicit UserIdents(const Route& r) {
    for (const auto& p : r.points)
      if (!p.ident.empty()) taken_.insert(p.ident);
    if (r.alternate && !r.alternate->ident.empty()) taken_.insert(r.alternate->ident);
  }
  std::string for_point(const RoutePoint& p, std::size_t index) {
    // The name counts along with the position: a user point met twice keeps one identifier, while
    // two names at one place get two.
    const auto key = std::make_tuple(p.lat, p.lon, p.name);
    if (auto it = given_.find(key); it != given_.end()) return it->second;
    std::string base;
    for (char c : fold_upper_ascii(p.name))
      if (c != ' ') base += c;
    if (base.empty()) base = "WPT";
    std::string id = base.substr(0, 6);
    // The number takes its room from the end of the base, to stay within 6 characters. Two
    // distinct points named "Étang du Nord" give ETANGD, then ETANG1; once ETANG9 is taken too,
    // the next is ETAN10.
    for (int k = 1; taken_.count(id); ++k) {
      const std::string suffix = std::to_string(k);
      id = base.substr(0, 6 - suffix.size()) + suffix;
    }
    taken_.insert(id);
    given_.emplace(key, id);
    return id;
  }

 private:
  std::set<std::string> taken_;
  std::map<std::tuple<double, double, std::string>, std::string> given_;
};

std::string fpl_comment(const RoutePoint& p) {
  std::string c = fold_upper_ascii(p.name);
  // Folding has left one byte per character, so the cut cannot split one. It may land just after a
  // space, hence the trim that follows.
  if (c.size() > 25) c.resize(25);
  while (!c.empty() && c.back() == ' ') c.pop_back();
  return c;
}

// Fills the waypoint table before any XML is made, because the route section refers to its rows.
// route_refs keeps one row number per route point, in route order: a flight A, B, A has two rows
// and the references 0, 1, 0.
std::string write_fpl(const Route& r) {
  UserIdents idents(r);
  std::vector<FplWaypoint> table;
  std::vector<std::size_t> route_refs;
  auto entry_of = [&](const RoutePoint& p, std::size_t index) {
    FplWaypoint w;
    // A point of kind User gets a made-up identifier even when it has an ident. A point of another
    // kind without an ident gets one too, and the next line then types it as a user waypoint.
    w.ident = p.kind == PointKind::User || p.ident.empty() ? idents.for_point(p, index) : p.ident;
    w.type = p.ident.empty() ? "USER WAYPOINT" : gpx_type(p.kind);
    w.country = p.ident.empty() ? std::string() : p.country;
    w.comment = fpl_comment(p);
    w.lat = p.lat;
    w.lon = p.lon;
    for (std::size_t k = 0; k < table.size(); ++k)
      if (table[k].ident == w.ident && table[k].type == w.type) return k;
    table.push_back(w);
    return table.size() - 1;
  };
  // The route goes first, so the alternate either finds its row already there or adds the last
  // one.
  for (std::size_t i = 0; i < r.points.size(); ++i) route_refs.push_back(entry_of(r.points[i], i));
  // The alternate: in the waypoint table without being a route point (the format has no field
  // of its own for it).
  if (r.alternate && !r.alternate->ident.empty()) entry_of(*r.alternate, 0);

  pugi::xml_document doc;
  declare(doc);
  auto fp = doc.append_child("flight-plan");
  fp.append_attribute("xmlns") = "http://www8.garmin.com/xmlschemas/FlightPlan/v1";
  text_child(fp, "created", now_utc());
  auto wt = fp.append_child("waypoint-table");
  for (const auto& w : table) {
    auto n = wt.append_child("waypoint");
    text_child(n, "identifier", w.ident);
    text_child(n, "type", w.type);
    text_child(n, "country-code", w.country);
    text_child(n, "lat", fixed(w.lat, 6));
    text_child(n, "lon", fixed(w.lon, 6));
    text_child(n, "comment", w.comment);
  }
  auto route = fp.append_child("route");
  std::string rname = fold_upper_ascii(r.name);
  if (rname.size() > 25) rname.resize(25);
  while (!rname.empty() && rname.back() == ' ') rname.pop_back();
  text_child(route, "route-name", rname);
  text_child(route, "flight-plan-index", "1");
  for (auto k : route_refs) {
    auto n = route.append_child("route-point");
    text_child(n, "waypoint-identifier", table[k].ident);
    text_child(n, "waypoint-type", table[k].type);
    text_child(n, "waypoint-country-code", table[k].country);
  }
  return xml_text(doc);
}

// ---------------------------------------------------------------------------- .pln

// N48° 45' 6.84",E2° 6' 22.28",+000538.00
std::string dms(double v, char pos, char neg) {
  const char hemi = v < 0 ? neg : pos;
  // Rounds once, to whole hundredths of a second, then splits integers; rounding the seconds last
  // could print 60.00. For 48.7519 there are 17550684 hundredths: 48 degrees leave 270684, 45
  // minutes leave 684, printed as 6.84.
  long long hundredths = std::llround(std::abs(v) * 3600.0 * 100.0);
  const long long deg = hundredths / 360000;
  hundredths -= deg * 360000;
  const long long min = hundredths / 6000;
  hundredths -= min * 6000;
  return std::string(1, hemi) + std::to_string(deg) + "\xC2\xB0 " + std::to_string(min) + "' " +
         fixed(static_cast<double>(hundredths) / 100.0, 2) + "\"";
}

std::string world_position(double lat, double lon, std::optional<double> alt_ft) {
  const double a = alt_ft ? *alt_ft : 0.0;
  // The sign is written apart, so the padding works on the absolute value: 538 gives "538.00",
  // filled to nine characters as 000538.00 and then prefixed with +. A missing altitude is written
  // as 0.
  std::string alt = fixed(std::abs(a), 2);
  while (alt.size() < 9) alt.insert(alt.begin(), '0');
  return dms(lat, 'N', 'S') + "," + dms(lon, 'E', 'W') + "," + (a < 0 ? "-" : "+") + alt;
}

const char* pln_type(PointKind k) {
  switch (k) {
    case PointKind::Airport: return "Airport";
    case PointKind::Vor: return "VOR";
    case PointKind::Ndb: return "NDB";
    case PointKind::Intersection: return "Intersection";
    case PointKind::User: break;
  }
  return "User";
}

// Needs at least one point: departure and destination are the first and the last, taken without a
// test. With a single point they are the same one.
std::string write_pln(const Route& r) {
  pugi::xml_document doc;
  declare(doc);
  auto root = doc.append_child("SimBase.Document");
  root.append_attribute("Type") = "AceXML";
  root.append_attribute("version") = "1,0";
  text_child(root, "Descr", "AceXML Document");
  auto fp = root.append_child("FlightPlan.FlightPlan");
  const auto& dep = r.points.front();
  const auto& dst = r.points.back();
  text_child(fp, "Title", r.name.empty() ? display_name(dep, 0) + " - " + display_name(dst, r.points.size() - 1) : r.name);
  text_child(fp, "FPType", "VFR");
  // The planned cruise, raised to the highest altitude among the points: 4500 with a point at 5500
  // gives 5500. With neither, it is 0.
  double cruise = r.cruise_ft.value_or(0);
  for (const auto& p : r.points)
    if (p.alt_ft && *p.alt_ft > cruise) cruise = *p.alt_ft;
  text_child(fp, "CruisingAlt", fixed(std::round(cruise), 0));
  auto id_of = [](const RoutePoint& p, std::size_t i) { return p.ident.empty() ? display_name(p, i) : p.ident; };
  text_child(fp, "DepartureID", id_of(dep, 0));
  text_child(fp, "DepartureLLA", world_position(dep.lat, dep.lon, dep.alt_ft));
  text_child(fp, "DestinationID", id_of(dst, r.points.size() - 1));
  text_child(fp, "DestinationLLA", world_position(dst.lat, dst.lon, dst.alt_ft));
  text_child(fp, "Descr", id_of(dep, 0) + ", " + id_of(dst, r.points.size() - 1));
  text_child(fp, "DepartureName", display_name(dep, 0));
  text_child(fp, "DestinationName", display_name(dst, r.points.size() - 1));
  auto app = fp.append_child("AppVersion");
  text_child(app, "AppVersionMajor", "11");
  text_child(app, "AppVersionBuild", "282174");
  for (std::size_t i = 0; i < r.points.size(); ++i) {
    const auto& p = r.points[i];
    auto w = fp.append_child("ATCWaypoint");
    w.append_attribute("id") = xml_safe(id_of(p, i)).c_str();
    // Without an ident the ICAO element below is not written, so the point is given as User
    // whatever its kind.
    text_child(w, "ATCWaypointType", pln_type(p.ident.empty() ? PointKind::User : p.kind));
    text_child(w, "WorldPosition", world_position(p.lat, p.lon, p.alt_ft));
    if (!p.ident.empty()) {
      auto icao = w.append_child("ICAO");
      // Idents of navaids and intersections recur around the world and need the region to tell
      // them apart; an airport's code stands alone.
      if (p.kind != PointKind::Airport && !p.country.empty()) text_child(icao, "ICAORegion", p.country);
      text_child(icao, "ICAOIdent", p.ident);
    }
  }
  return xml_text(doc);
}

// ---------------------------------------------------------------------------- KML 2.2

// Altitudes in feet, or none for a line laid on the ground.
std::string kml_coordinates(const std::vector<RoutePoint>& pts, const std::vector<double>* alt_ft) {
  // KML wants longitude before latitude, and altitude in metres. alt_ft, when given, needs an
  // entry for each point. A space separates two points, so none may stand inside a point's
  // coordinates.
  std::string out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto& p = pts[i];
    if (!out.empty()) out += ' ';
    out += fixed(p.lon, 6) + "," + fixed(p.lat, 6);
    if (alt_ft) out += "," + fixed((*alt_ft)[i] / kFeetPerMetre, 1);
  }
  return out;
}

std::string write_kml(const Route& r) {
  pugi::xml_document doc;
  auto d = kml_document(doc, r.name.empty() ? std::string("Route") : r.name);
  // The line is in the air as soon as one point has an altitude; a point without one takes
  // its neighbours' along the route.
  std::vector<std::optional<double>> given;
  for (const auto& p : r.points) given.push_back(p.alt_ft);
  // Cumulative distance in nautical miles, one value per point from 0 on, so that altitude gaps
  // are filled in proportion to the way covered and not to the number of points.
  std::vector<double> along{0.0};
  for (std::size_t i = 1; i < r.points.size(); ++i)
    along.push_back(along.back() + distance_nm(r.points[i - 1].lat, r.points[i - 1].lon, r.points[i].lat, r.points[i].lon));
  // Holds no value when no point has an altitude: the coordinates then have no third number, and
  // the last argument of kml_line is false.
  const auto line_alt = filled_gaps(given, along);
  kml_line(d, r.name.empty() ? std::string("Route") : r.name, kml_coordinates(r.points, line_alt ? &*line_alt : nullptr),
           line_alt.has_value());
  auto placemark = [&](const RoutePoint& p, std::size_t i, const std::string& label) {
    auto pm = d.append_child("Placemark");
    text_child(pm, "name", label);
    if (!p.ident.empty() && p.name != p.ident) text_child(pm, "description", p.name);
    auto pt = pm.append_child("Point");
    // A marker uses only its own altitude: a point without one stays on the ground even where the
    // line passes above it on a value taken from its neighbours.
    const bool abs = p.alt_ft.has_value();
    text_child(pt, "altitudeMode", abs ? "absolute" : "clampToGround");
    const std::vector<double> alt{p.alt_ft.value_or(0)};
    text_child(pt, "coordinates", kml_coordinates({p}, abs ? &alt : nullptr));
  };
  for (std::size_t i = 0; i < r.points.size(); ++i) {
    const auto& p = r.points[i];
    placemark(p, i, p.ident.empty() ? display_name(p, i) : p.ident);
  }
  if (r.alternate) {
    const auto& a = *r.alternate;
    placemark(a, 0, (a.ident.empty() ? display_name(a, 0) : a.ident) + " (dégagement)");
  }
  return xml_text(doc);
}

}  // namespace

// check_route comes ahead of the switch because the writers do not call it themselves; write_pln,
// for one, takes the first and last points directly.
std::string write_route(RouteFormat format, const Route& route) {
  check_route(route);
  switch (format) {
    case RouteFormat::Gpx: return write_gpx(route);
    case RouteFormat::Fpl: return write_fpl(route);
    case RouteFormat::Pln: return write_pln(route);
    case RouteFormat::Kml: return write_kml(route);
  }
  throw FormatError("Format de fichier inconnu.");
}

// Matches lower-case names exactly. An unknown name gives an empty result and not an exception,
// which lets route_import go on to sniff the content.
std::optional<RouteFormat> route_format_named(std::string_view n) noexcept {
  if (n == "gpx") return RouteFormat::Gpx;
  if (n == "fpl") return RouteFormat::Fpl;
  if (n == "pln") return RouteFormat::Pln;
  if (n == "kml") return RouteFormat::Kml;
  return std::nullopt;
}

std::optional<TrackFormat> track_format_named(std::string_view n) noexcept {
  if (n == "gpx") return TrackFormat::Gpx;
  if (n == "kml") return TrackFormat::Kml;
  if (n == "igc") return TrackFormat::Igc;
  return std::nullopt;
}

// The view refers to a string literal, so it stays valid across the waits in the export
// coroutines.
std::string_view extension_of(RouteFormat f) noexcept {
  switch (f) {
    case RouteFormat::Gpx: return "gpx";
    case RouteFormat::Fpl: return "fpl";
    case RouteFormat::Pln: return "pln";
    case RouteFormat::Kml: return "kml";
  }
  return "";
}

std::string_view extension_of(TrackFormat f) noexcept {
  switch (f) {
    case TrackFormat::Gpx: return "gpx";
    case TrackFormat::Kml: return "kml";
    case TrackFormat::Igc: return "igc";
  }
  return "";
}

// Works on bytes: in UTF-8 an accented letter becomes two underscores, so "Été 1" with gpx gives
// __t___1.gpx. Dots and slashes in the name are replaced too. An empty name gives route.gpx.
std::string file_name_for(std::string_view name, std::string_view extension) {
  std::string out;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out += keep ? c : '_';
  }
  if (out.empty()) out = "route";
  return out + "." + std::string(extension);
}

}  // namespace skarvel::route_formats
