// Recorded tracks: the stored document's compact columns decoded, then written as GPX, KML or
// IGC.
#include "route_formats/formats.hpp"
#include "route_formats/json_number.hpp"
#include "route_formats/text_util.hpp"
#include "route_formats/xml_output.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace skarvel::route_formats {

namespace bj = boost::json;

namespace {

const char* const kBadTrack = "Trace de vol invalide ou vide.";
const char* const kBadTime = "Heure hors limites dans la trace.";
// Fix times from 1970 to the end of year 9999 (the formats' four-digit years); altitudes of
// the air below the Dead Sea shore to the top of a balloon's climb.
constexpr double kLastMs = 253402300799999.0;
constexpr double kLowestFt = -1500, kHighestFt = 150000;

const bj::array* column(const bj::object& points, std::string_view key) {
  const auto* v = points.if_contains(key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

std::string track_title(const Track& t) { return t.name.empty() ? std::string("Vol") : t.name; }

std::string write_gpx_track(const Track& t) {
  pugi::xml_document doc;
  auto gpx = gpx_root(doc);
  auto meta = gpx.append_child("metadata");
  text_child(meta, "name", track_title(t));
  text_child(meta, "time", iso_utc(t.fixes.front().t_ms));
  auto trk = gpx.append_child("trk");
  text_child(trk, "name", track_title(t));
  auto seg = trk.append_child("trkseg");
  for (const auto& f : t.fixes) {
    auto p = seg.append_child("trkpt");
    p.append_attribute("lat") = fixed(f.lat, 5).c_str();
    p.append_attribute("lon") = fixed(f.lon, 5).c_str();
    if (f.alt_ft) text_child(p, "ele", fixed(*f.alt_ft / kFeetPerMetre, 1));
    text_child(p, "time", iso_utc(f.t_ms));
  }
  return xml_text(doc);
}

std::string write_kml_track(const Track& t) {
  pugi::xml_document doc;
  auto d = kml_document(doc, track_title(t));
  // In the air as soon as one fix has an altitude: a fix without one takes its neighbours'
  // in time (a few 2-D fixes never lay the whole flight on the ground).
  std::vector<std::optional<double>> given;
  std::vector<double> when;
  for (const auto& f : t.fixes) given.push_back(f.alt_ft), when.push_back(static_cast<double>(f.t_ms));
  const auto alt = filled_gaps(given, when);
  std::string coords;
  for (std::size_t i = 0; i < t.fixes.size(); ++i) {
    const auto& f = t.fixes[i];
    if (!coords.empty()) coords += ' ';
    coords += fixed(f.lon, 5) + "," + fixed(f.lat, 5);
    if (alt) coords += "," + fixed((*alt)[i] / kFeetPerMetre, 1);
  }
  auto pm = kml_line(d, track_title(t), coords, alt.has_value());
  auto span = pm.append_child("TimeSpan");
  text_child(span, "begin", iso_utc(t.fixes.front().t_ms));
  text_child(span, "end", iso_utc(t.fixes.back().t_ms));
  return xml_text(doc);
}

// IGC texts are printable ASCII: accents dropped.
std::string igc_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (i + len > s.size()) break;
    const std::string folded = fold_upper_ascii(s.substr(i, len));
    const bool lower = c == 0xC3 && static_cast<unsigned char>(s[i + 1]) >= 0xA0;
    for (char f : folded) out += lower ? static_cast<char>(f + 32) : f;
    i += len;
  }
  return out;
}

std::string igc_angle(double v, int deg_digits, char pos, char neg) {
  const long long thousandths = std::llround(std::abs(v) * 60000.0);  // thousandths of a minute
  const long long deg = thousandths / 60000, rest = thousandths % 60000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld%05lld%c", deg_digits, deg, rest, v < 0 ? neg : pos);
  return buf;
}

std::tm utc_of(std::int64_t t_ms) {
  std::time_t t = static_cast<std::time_t>(t_ms >= 0 ? t_ms / 1000 : (t_ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string write_igc(const Track& t) {
  std::string out;
  auto line = [&](const std::string& l) { out += l + "\r\n"; };
  line("AXSKSKARVEL");
  const std::tm d = utc_of(t.fixes.front().t_ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "HFDTE%02d%02d%02d", d.tm_mday, d.tm_mon + 1, d.tm_year % 100);
  line(buf);
  line("HFFXA035");
  line("HFPLTPILOTINCHARGE:" + igc_text(t.pilot));
  line("HFGTYGLIDERTYPE:" + igc_text(t.aircraft));
  line("HFGIDGLIDERID:" + igc_text(t.registration));
  line("HFDTM100GPSDATUM:WGS-1984");
  line("HFFTYFRTYPE:SKARVEL");
  line("HFPRSPRESSALTSENSOR:NONE");
  for (const auto& f : t.fixes) {
    const std::tm tm = utc_of(f.t_ms);
    std::string b = "B";
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    b += buf;
    b += igc_angle(f.lat, 2, 'N', 'S');
    b += igc_angle(f.lon, 3, 'E', 'W');
    // No barometer here: pressure altitude 00000; a fix without altitude is a 2-D fix (V).
    // The GNSS altitude field holds five characters: -9999 to 99999 m.
    if (f.alt_ft) {
      const long long m = std::clamp<long long>(std::llround(*f.alt_ft / kFeetPerMetre), -9999, 99999);
      if (m < 0) std::snprintf(buf, sizeof buf, "A00000-%04lld", -m);
      else std::snprintf(buf, sizeof buf, "A00000%05lld", m);
    } else {
      std::snprintf(buf, sizeof buf, "V0000000000");
    }
    b += buf;
    line(b);
  }
  return out;
}

}  // namespace

Track track_of_document(const bj::object& doc) {
  Track t;
  if (const auto* n = doc.if_contains("name"); n && n->is_string()) t.name = std::string(n->as_string());
  const auto started = finite_number(doc.if_contains("startedAt"));
  const auto* pts = doc.if_contains("points");
  if (!started || !pts || !pts->is_object()) throw FormatError(kBadTrack);
  const auto& cols = pts->as_object();
  const auto *tc = column(cols, "t"), *lat = column(cols, "lat"), *lon = column(cols, "lon"), *alt = column(cols, "alt");
  if (!tc || !lat || !lon || lat->size() != tc->size() || lon->size() != tc->size() || (alt && alt->size() != tc->size()))
    throw FormatError(kBadTrack);
  if (*started < 0 || *started > kLastMs) throw FormatError(kBadTime);
  for (std::size_t i = 0; i < tc->size(); ++i) {
    const auto ts = finite_number(&(*tc)[i]);
    const auto la = finite_number(&(*lat)[i]);
    const auto lo = finite_number(&(*lon)[i]);
    if (!ts || !la || !lo) throw FormatError(kBadTrack);
    const double t_ms = *started + *ts * 1000;
    if (t_ms < 0 || t_ms > kLastMs) throw FormatError(kBadTime);
    TrackFix f;
    f.t_ms = static_cast<std::int64_t>(*started) + static_cast<std::int64_t>(std::llround(*ts * 1000));
    f.lat = *la / 100000.0;
    f.lon = *lo / 100000.0;
    if (std::abs(f.lat) > 90 || std::abs(f.lon) > 180) throw FormatError("Coordonnées hors limites dans la trace.");
    // An altitude no aircraft reaches is a fault of the fix: a 2-D fix, as without altitude.
    if (alt) f.alt_ft = finite_number(&(*alt)[i]);
    if (f.alt_ft && (*f.alt_ft < kLowestFt || *f.alt_ft > kHighestFt)) f.alt_ft.reset();
    t.fixes.push_back(f);
  }
  if (t.fixes.empty()) throw FormatError(kBadTrack);
  if (const auto* ev = doc.if_contains("events"); ev && ev->is_array()) {
    for (const auto& e : ev->as_array()) {
      if (!e.is_object()) continue;
      const auto* type = e.as_object().if_contains("type");
      const auto tm = finite_number(e.as_object().if_contains("tMs"));
      // An event outside the fixes' range of times is no event of this flight (and no integer).
      if (type && type->is_string() && tm && *tm >= 0 && *tm <= kLastMs)
        t.events.push_back({std::string(type->as_string()), static_cast<std::int64_t>(*tm)});
    }
  }
  return t;
}

std::string write_track(TrackFormat format, const Track& track) {
  if (track.fixes.empty()) throw FormatError(kBadTrack);
  switch (format) {
    case TrackFormat::Gpx: return write_gpx_track(track);
    case TrackFormat::Kml: return write_kml_track(track);
    case TrackFormat::Igc: return write_igc(track);
  }
  throw FormatError("Format de fichier inconnu.");
}

}  // namespace skarvel::route_formats
