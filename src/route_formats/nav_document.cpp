/*
 * Converts between the JSON navigation document and a Route, in both directions. Reading goes
 * through read_nav_file, which deciphers the text if it carries the header, then
 * route_of_navigation, which checks the points, names them from the place index and turns the
 * vertical plan into one altitude per point. Writing goes through navigation_of_route, which turns
 * the altitudes back into constraints. match_imported may move points, so it has to run before the
 * writing, which stores positions and distances. Both directions rely on check_route and on the
 * same constraint ids.
 */
#include "route_formats/nav_document.hpp"
#include "route_formats/json_number.hpp"

#include "core/json.hpp"

#include <boost/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace skarvel::route_formats {

namespace bj = boost::json;

namespace {

// Values of the build shared by every installation (the front end's navFileKey.js).
constexpr std::string_view kHeader = "SKARVEL_ENC_V1:";
// Passphrase, salt and iteration count together determine the AES key: change one and files
// enciphered with the present values no longer open.
constexpr std::string_view kPassphrase = "Skarvel.NavFile/2024";
constexpr std::string_view kSalt = "skarvel-nav-v1.";
constexpr int kIterations = 100000;
// The decoded bytes are the IV, then the ciphertext, then the tag, so the ciphertext is 28 bytes
// shorter than the whole.
constexpr std::size_t kIvBytes = 12, kTagBytes = 16;

// Ids that give a constraint its role. route_of_navigation finds the start and end altitudes by
// them, whatever their distance, so the writer must use the same ones.
constexpr const char* kStartId = "route_start_altitude";
constexpr const char* kEndId = "route_end_altitude";
constexpr const char* kInitialId = "route_initial_segment_altitude";

// How far a file's point may lie from the place of its identifier: other databases round
// positions or place an airfield's reference point elsewhere, never by miles.
constexpr double kMatchNm = 3.0;

const char* const kInvalidNav = "Fichier de navigation invalide ou corrompu.";

// Strict standard Base64 (alphabet, '=' padding, no white space).
std::vector<unsigned char> base64_decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Whole groups of four also keep the index `s[i + k]` below within the text.
  if (s.size() % 4 != 0) throw FormatError(kInvalidNav);
  std::vector<unsigned char> out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      // Padding is accepted only as the third or fourth character of the last group; elsewhere '='
      // has no value and is refused.
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Nothing but padding may follow padding: "QQ=Q" fails here.
      if (pad) throw FormatError(kInvalidNav);
      v[k] = value(c);
      if (v[k] < 0) throw FormatError(kInvalidNav);
    }
    // Four 6-bit values make 24 bits, less one byte per '='. "QUI=" gives 16, 20, 8, 0, that is
    // 0x414200, and yields the two bytes 0x41 and 0x42.
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<unsigned char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

std::string decipher(std::string_view base64) {
  const auto bytes = base64_decode(base64);
  if (bytes.size() < kIvBytes + kTagBytes) throw FormatError(kInvalidNav);
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(kPassphrase.data(), static_cast<int>(kPassphrase.size()),
                        reinterpret_cast<const unsigned char*>(kSalt.data()), static_cast<int>(kSalt.size()),
                        kIterations, EVP_sha256(), sizeof key, key) != 1)
    throw FormatError(kInvalidNav);
  const std::size_t cipher_len = bytes.size() - kIvBytes - kTagBytes;
  std::string plain(cipher_len, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The order matters: cipher first, then the IV length, and only then the key and the IV, which
  // is read with that length. Each later step runs only if those before it succeeded.
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kIvBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, bytes.data()) == 1;
  int len = 0, fin = 0;
  ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                               bytes.data() + kIvBytes, static_cast<int>(cipher_len)) == 1;
  // The expected tag has to be set before the final call, which compares it with the one computed
  // over the ciphertext. Until that succeeds the plain text is unverified, so it is returned only
  // after `ok` has been tested.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                 const_cast<unsigned char*>(bytes.data() + bytes.size() - kTagBytes)) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  // Freed before the throw below, so that a failure does not leak the context.
  if (ctx) EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw FormatError(kInvalidNav);
  plain.resize(static_cast<std::size_t>(len + fin));
  return plain;
}

// A missing key, a value of another type and a blank string all give an empty string, so callers
// need only test for empty.
std::string trimmed_text(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return {};
  std::string_view s = v->as_string();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// One level of the vertical plan, placed by its distance along the route from the departure.
struct Constraint {
  std::string id;
  double distance_nm;
  double altitude_ft;
};

// Distance from the first point to each point: legs of 10 and 15 NM give 0, 10, 25. Callers take
// the last element as the route length, so they need at least one point.
std::vector<double> cumulative_nm(const std::vector<RoutePoint>& pts) {
  std::vector<double> out(pts.size(), 0.0);
  for (std::size_t i = 1; i < pts.size(); ++i)
    out[i] = out[i - 1] + distance_nm(pts[i - 1].lat, pts[i - 1].lon, pts[i].lat, pts[i].lon);
  return out;
}

// Copies the identity only. Position, name and altitude are left to the callers, which treat them
// differently.
void give_place(RoutePoint& p, const Place& place) {
  p.ident = place.ident;
  p.kind = place.kind;
  p.country = place.country;
}

// UTC, as the final Z says. The clock is cut to whole seconds, so the milliseconds are written as
// zeros.
std::string now_iso() {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

}  // namespace

bj::object read_nav_file(std::string_view text) {
  std::string json = text.starts_with(kHeader) ? decipher(text.substr(kHeader.size())) : std::string(text);
  bj::value v;
  try {
    v = json::parse(json);
  } catch (const std::exception&) {
    throw FormatError(kInvalidNav);
  }
  // Accepts a single navigation or a list of them; of a list, the first object is taken and the
  // others are ignored.
  if (v.is_object()) return v.as_object();
  if (!v.is_array()) throw FormatError(kInvalidNav);
  for (auto& e : v.as_array())
    if (e.is_object()) return e.as_object();
  throw FormatError("Le fichier ne contient aucune navigation.");
}

void check_route(const Route& route) {
  if (route.points.size() < 2) throw FormatError("Le fichier ne contient pas de route d’au moins deux points.");
  auto check = [](const RoutePoint& p) {
    // The explicit finite test is needed because NaN compares false with both bounds and would
    // pass the range checks. The bounds themselves are allowed.
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || p.lat < -90 || p.lat > 90 || p.lon < -180 || p.lon > 180)
      throw FormatError("Coordonnées hors limites dans le fichier.");
    if (p.alt_ft && (!std::isfinite(*p.alt_ft) || *p.alt_ft < -2000 || *p.alt_ft > 70000))
      throw FormatError("Altitude hors limites dans le fichier.");
  };
  for (const auto& p : route.points) check(p);
  if (route.alternate) check(*route.alternate);
  if (route.cruise_ft && (!std::isfinite(*route.cruise_ft) || *route.cruise_ft <= 0 || *route.cruise_ft > 70000))
    throw FormatError("Altitude de croisière hors limites dans le fichier.");
}

Route route_of_navigation(const bj::object& doc, const PlaceIndex& places) {
  Route route;
  route.name = trimmed_text(doc, "name");
  const auto* pts = doc.if_contains("points");
  if (pts && pts->is_array()) {
    for (const auto& v : pts->as_array()) {
      if (!v.is_object()) continue;
      const auto lat = finite_number(v.as_object().if_contains("lat"));
      const auto lon = finite_number(v.as_object().if_contains("lng"));
      // A point without two usable coordinates is dropped and the rest kept; check_route then
      // refuses the route if fewer than two remain.
      if (!lat || !lon) continue;
      RoutePoint p;
      p.lat = *lat;
      p.lon = *lon;
      p.name = trimmed_text(v.as_object(), "name");
      route.points.push_back(std::move(p));
    }
  }
  auto flag = [&](std::string_view key) {
    const auto* v = doc.if_contains(key);
    // Only a JSON true counts: 1 or "true" reads as false.
    return v && v->is_bool() && v->as_bool();
  };
  route.departure_is_airport = flag("departureIsAirport");
  route.arrival_is_airport = flag("arrivalIsAirport");
  if (const auto* alt = doc.if_contains("alternateAirport"); alt && alt->is_object()) {
    const auto lat = finite_number(alt->as_object().if_contains("lat"));
    const auto lon = finite_number(alt->as_object().if_contains("lng"));
    if (lat && lon) {
      RoutePoint a;
      a.lat = *lat;
      a.lon = *lon;
      route.alternate = a;
    }
  }
  // From here on there are at least two points, so the first and last are distinct and
  // `cum.back()` exists.
  check_route(route);

  // Identifiers: an airfield end within 0.5 NM of a known airfield; any other point standing on
  // a known place (the editor puts a point clicked on a symbol at its very position).
  const std::size_t n = route.points.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto& p = route.points[i];
    const bool end_airfield = (i == 0 && route.departure_is_airport) || (i == n - 1 && route.arrival_is_airport);
    // An airfield end may have been placed anywhere on the field, hence the wide radius; 0.01 NM
    // is about 18 m.
    const Place* place = places.nearest(p.lat, p.lon, end_airfield ? 0.5 : 0.01);
    if (place && (!end_airfield || place->kind == PointKind::Airport)) give_place(p, *place);
    // A name given in the file wins over the name of the place.
    if (p.name.empty() && place) p.name = place->name;
  }
  if (route.alternate) {
    auto& a = *route.alternate;
    // The document is read for the alternate's position alone, so its name and altitude come from
    // the airfield found there, or a generic name stands in.
    if (const Place* place = places.nearest(a.lat, a.lon, 0.5); place && place->kind == PointKind::Airport) {
      give_place(a, *place);
      a.name = place->name;
      a.alt_ft = place->elevation_ft;
    } else {
      a.name = "Dégagement";
    }
  }

  // Planned altitude at each point: the level of the vertical plan there, that is the altitude
  // of the last constraint at or before the point; the ends take the start and end constraints.
  std::vector<Constraint> cs;
  if (const auto* plan = doc.if_contains("verticalPlan"); plan && plan->is_object()) {
    if (const auto* list = plan->as_object().if_contains("constraints"); list && list->is_array()) {
      for (const auto& c : list->as_array()) {
        if (!c.is_object()) continue;
        const auto d = finite_number(c.as_object().if_contains("distanceNm"));
        const auto a = finite_number(c.as_object().if_contains("altitudeFt"));
        if (!d || !a) continue;
        const auto* id = c.as_object().if_contains("id");
        cs.push_back({id && id->is_string() ? std::string(id->as_string()) : std::string(), *d, std::round(*a)});
      }
    }
  }
  // The search below stops at the first constraint beyond the point, so it needs them by distance.
  // The id settles equal distances.
  std::stable_sort(cs.begin(), cs.end(), [](const Constraint& a, const Constraint& b) {
    return a.distance_nm < b.distance_nm || (a.distance_nm == b.distance_nm && a.id < b.id);
  });
  const auto cum = cumulative_nm(route.points);
  const double length = cum.back();
  // Lets a constraint stored slightly beyond a point still count as being at it: 0.02 NM up to a
  // route of 20 NM, then a thousandth of the length, so 0.3 NM for 300 NM.
  const double tol = std::max(0.02, length * 0.001);
  auto find_id = [&](const char* id) -> const Constraint* {
    for (const auto& c : cs)
      if (c.id == id) return &c;
    return nullptr;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Constraint* use = nullptr;
    if (i == 0) use = find_id(kStartId);
    if (i == n - 1) use = find_id(kEndId);
    // Take points at 0, 20 and 50 NM, with a start constraint of 1500 ft, 3000 ft at 20 NM and no
    // end constraint: the points get 1500, 3000 and 3000. A point with no constraint at or before
    // it keeps no altitude.
    if (!use) {
      for (const auto& c : cs) {
        if (c.distance_nm > cum[i] + tol) break;
        // A point lying within the tolerance of the arrival must not take the arrival's altitude.
        if (c.id == kEndId && i != n - 1) continue;
        use = &c;
      }
    }
    if (use) route.points[i].alt_ft = use->altitude_ft;
  }
  return route;
}

void match_imported(Route& route, const PlaceIndex& places) {
  const std::size_t n = route.points.size();
  // Returns whether the point was matched to an airfield. Without a match the point is left
  // untouched.
  auto match = [&](RoutePoint& p, bool end) {
    // Identifier, kind and distance: a file's VOR is never moved onto the NDB of the same
    // code; with nothing of that kind near, the file's own point stays.
    const Place* place = p.ident.empty() ? nullptr : places.matching(p.ident, p.kind, p.lat, p.lon, kMatchNm);
    if (!place) return false;
    give_place(p, *place);
    p.lat = place->lat;
    p.lon = place->lon;
    p.name = place->name;
    // Only the ends and the alternate take the field elevation; an airfield overflown on the way
    // keeps the altitude planned in the file.
    if (end && place->kind == PointKind::Airport && place->elevation_ft) p.alt_ft = std::round(*place->elevation_ft);
    return place->kind == PointKind::Airport;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const bool airport = match(route.points[i], i == 0 || i == n - 1);
    // The file's own kind is enough, even when the index has no such airfield. The flags are only
    // ever raised here, so one already set stays set.
    if (i == 0 && (airport || route.points[i].kind == PointKind::Airport)) route.departure_is_airport = true;
    if (i == n - 1 && (airport || route.points[i].kind == PointKind::Airport)) route.arrival_is_airport = true;
  }
  if (route.alternate) match(*route.alternate, true);
}

bj::object navigation_of_route(const Route& route) {
  // Must come first: the code below takes the front and back points without testing for an empty
  // route.
  check_route(route);
  bj::object doc;
  doc["name"] = route.name.empty() ? std::string("Navigation importée") : route.name;
  doc["date"] = now_iso();
  bj::array pts;
  for (const auto& p : route.points) {
    bj::object o;
    o["lat"] = p.lat;
    o["lng"] = p.lon;
    const std::string name = !p.name.empty() ? p.name : p.ident;
    if (!name.empty()) o["name"] = name;
    pts.push_back(std::move(o));
  }
  doc["points"] = std::move(pts);
  doc["hdgPositions"] = bj::object();

  // Vertical plan: the ends' altitudes, then a manual constraint at every point that gives one,
  // an altitude equal to the previous point's included (a level held to that point).
  const auto cum = cumulative_nm(route.points);
  const std::size_t n = route.points.size();
  bj::array cs;
  // Calls go in order of distance, so the list is written sorted. The `manual` key is left out for
  // the two ends rather than set to false.
  auto add = [&](const std::string& id, double d, double a, bool manual) {
    bj::object c;
    c["id"] = id;
    c["distanceNm"] = d;
    c["altitudeFt"] = std::round(a);
    if (manual) c["manual"] = true;
    cs.push_back(std::move(c));
  };
  if (route.points.front().alt_ft) add(kStartId, 0, *route.points.front().alt_ft, false);
  std::optional<double> level;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const auto& a = route.points[i].alt_ft;
    if (!a) continue;
    // The first altitude between the ends gets the initial segment's id, later ones an id built
    // from their index, which keeps them distinct. With altitudes at points 2 and 3 only, point 2
    // gets the initial id and point 3 "vc_import_3".
    add(level ? "vc_import_" + std::to_string(i) : std::string(kInitialId), cum[i], *a, true);
    level = a;
  }
  // The cruise altitude serves only when no point between the ends has its own. It is set at the
  // first of those points or, with two points only, halfway: 20 NM along a 40 NM route.
  if (!level && route.cruise_ft && n >= 2) add(kInitialId, n == 2 ? cum.back() / 2 : cum[1], *route.cruise_ft, true);
  if (route.points.back().alt_ft) add(kEndId, cum.back(), *route.points.back().alt_ft, false);
  bj::object plan;
  plan["constraints"] = std::move(cs);
  plan["alternateConstraint"] = nullptr;
  doc["verticalPlan"] = std::move(plan);
  doc["aircraftId"] = nullptr;
  doc["plannedDepartureAt"] = nullptr;
  doc["useForecastWind"] = false;
  doc["departureIsAirport"] = route.departure_is_airport;
  doc["arrivalIsAirport"] = route.arrival_is_airport;
  if (route.alternate) {
    // The position is enough: route_of_navigation looks the airfield up again from it.
    bj::object a;
    a["lat"] = route.alternate->lat;
    a["lng"] = route.alternate->lon;
    doc["alternateAirport"] = std::move(a);
  } else {
    doc["alternateAirport"] = nullptr;
  }
  doc["alternateHdgPosition"] = nullptr;
  doc["center"] = nullptr;
  doc["zoom"] = nullptr;
  doc["annotations"] = bj::array();
  doc["airspaceCards"] = bj::array();
  return doc;
}

std::string navigation_file_text(const Route& route) {
  // A list of one, in plain JSON without the header, which read_nav_file accepts.
  bj::array list;
  list.push_back(navigation_of_route(route));
  return json::write(list);
}

}  // namespace skarvel::route_formats
