/*
 * Turns the decoded fields of one valid time into PMTiles archives, one for each slot named by
 * time_slots. build_slot parses the slot name, picks the fields and hands them to a raster, point,
 * isobar or profile builder, then writes the bytes into the staging folder. The raster and point
 * builders walk the tiles of each zoom and leave the meaning of a value to a callback. A missing
 * field or value travels as NaN, and each callback decides what that looks like. The context and
 * the fields are only read here, and the slot names must stay the same in time_slots, build_slot
 * and the manifest code of build_weather.
 */
#include "tools/weather_build/archives.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "oaci_data/pmtiles_writer.hpp"
#include "tools/weather_build/contour.hpp"
#include "tools/weather_build/mvt.hpp"
#include "tools/weather_build/png.hpp"
#include "tools/weather_build/profile_archive.hpp"
#include "tools/weather_build/tiles.hpp"

#include <boost/json.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace skarvel::weather_build {
namespace {

namespace stdfs = std::filesystem;
namespace bj = boost::json;
namespace pm = oaci_data::pmtiles;
using namespace tiles;

// Knots in one metre per second: 10 m/s is 19.4 kt.
constexpr double kMsToKt = 1.9438444924406;

// NaN stands for an absent field as well as for a missing value, so callers need a single isfinite
// test.
float at(const Field* p, double lat, double lon) { return p ? p->at(lat, lon) : NAN; }

// Logarithmic code of the precipitation rate: 1 = 0.05 mm/h .. 255 = 100 mm/h, 0 none.
std::uint8_t rate_code(double rate) {
  // Written as a negated comparison so that NaN, which fails every comparison, also gives code 0.
  if (!(rate >= 0.05)) return 0;
  // Position of the rate on a log scale from 0.05 to 100, between 0 and 1. For 1 mm/h: log(20) /
  // log(2000) = 0.394, and 1 + 0.394 * 254 rounds to code 101.
  const double r = std::log(std::min(100.0, rate) / 0.05) / std::log(100 / 0.05);
  return static_cast<std::uint8_t>(std::clamp<long>(std::lround(1 + r * 254), 1, 255));
}

// Cloud shading of a cover (%): a bluish grey whose opacity grows with the cover.
std::array<std::uint8_t, 4> cloud_pixel(double cover) {
  // NaN and covers up to 5 % are fully transparent.
  if (!std::isfinite(cover) || cover <= 5) return {0, 0, 0, 0};
  const double density = std::clamp((cover - 5) / 95, 0.0, 1.0);
  // Smooth ramp from 5 to 17 % of cover, which multiplies the opacity so that thin cloud fades in
  // without a visible edge. A cover of 50 % is past the ramp and gives shade 164 and alpha 125;
  // 100 % gives shade 118 and alpha 235.
  const double t = std::clamp((cover - 5) / 12, 0.0, 1.0);
  const double fade = t * t * (3 - 2 * t);
  const int shade = static_cast<int>(std::lround(226 - 108 * std::pow(density, 0.75)));
  const int alpha = static_cast<int>(std::lround(235 * std::pow(density, 0.85) * fade));
  // Just above 5 % the opacity can round to 0 (a cover of 6 % does); such pixels become the same
  // all-zero value as clear sky.
  if (alpha == 0) return {0, 0, 0, 0};
  return {static_cast<std::uint8_t>(shade), static_cast<std::uint8_t>(shade),
          static_cast<std::uint8_t>(std::min(255, shade + 6)), static_cast<std::uint8_t>(alpha)};
}

// Raster tiles of one valid time (cloud shading or rain code): each pixel the colour of the
// field's value there (NaN without the field).
template <typename Pixel>
std::string raster_archive(const Context& cx, const Field* field, Pixel&& pixel, const std::string& name) {
  // An empty field is handled like an absent one: the pixels inside the bounds then get the
  // callback's answer to NaN.
  if (field && field->empty()) field = nullptr;
  std::vector<pm::WriterTile> tiles;
  // One buffer serves all the tiles. The loop below writes all four bytes of each pixel, so
  // nothing of the previous tile remains.
  std::vector<std::uint8_t> rgba(256 * 256 * 4);
  std::array<double, 256> lons;
  std::array<Field::Axis, 256> columns;
  for (int z = 0; z <= kRasterMaxZoom; ++z) {
    for (const auto& t : tiles_covering(cx.bounds, z)) {
      // Where each column falls, worked out once for the tile's rows.
      for (int px = 0; px < 256; ++px) {
        // The half pixel makes the sample fall at the pixel's centre; rows do the same below.
        lons[px] = tile_lon(t.x + (px + 0.5) / 256, z);
        if (field) columns[px] = field->column_axis(lons[px]);
      }
      for (int py = 0; py < 256; ++py) {
        const double lat = tile_lat(t.y + (py + 0.5) / 256, z);
        const Field::Axis row = field ? field->row_axis(lat) : Field::Axis{};
        const bool lat_in = lat >= cx.bounds.south && lat <= cx.bounds.north;
        std::uint8_t* out = rgba.data() + static_cast<std::size_t>(py) * 256 * 4;
        for (int px = 0; px < 256; ++px, out += 4) {
          std::array<std::uint8_t, 4> p{0, 0, 0, 0};
          // Outside the bounds a pixel stays at zero, alpha included, and the callback is not
          // asked. Inside, a missing value still goes through it: the rain callback answers with
          // code 0 and full alpha, so the two cases remain distinct.
          if (lat_in && lons[px] >= cx.bounds.west && lons[px] <= cx.bounds.east) p = pixel(field ? field->at(row, columns[px]) : NAN);
          std::copy(p.begin(), p.end(), out);
        }
      }
      tiles.push_back({static_cast<std::uint8_t>(z), t.x, t.y, encode_png_rgba(rgba.data(), 256, 256)});
    }
  }
  return archive(std::move(tiles), pm::TileType::png, cx.bounds, metadata(name, {}));
}

// Point features on a regular pattern of each tile (per_side × per_side), inside the bounds.
template <typename Make>
std::string point_archive(const Context& cx, int max_zoom, int per_side, const std::string& layer, Make&& make) {
  std::vector<pm::WriterTile> tiles;
  for (int z = 0; z <= max_zoom; ++z) {
    for (const auto& t : tiles_covering(cx.bounds, z)) {
      VectorLayer l{layer, {}};
      for (int j = 0; j < per_side; ++j) {
        for (int i = 0; i < per_side; ++i) {
          // Points sit at the centres of a per_side grid. With 8 per side they fall at 1/16, 3/16
          // ... 15/16 of the tile, so none lies on a border, neighbouring tiles do not repeat a
          // point, and the spacing stays 1/8 across the border.
          const double fx = (i + 0.5) / per_side, fy = (j + 0.5) / per_side;
          const double lat = tile_lat(t.y + fy, z), lon = tile_lon(t.x + fx, z);
          if (!inside(cx.bounds, lat, lon)) continue;
          VectorFeature feat;
          // The callback fills the properties, or returns false to drop the point, as the wind and
          // temperature callbacks do for missing values.
          if (!make(lat, lon, feat.properties)) continue;
          feat.coords.push_back({static_cast<std::int32_t>(std::lround(fx * kTileExtent)), static_cast<std::int32_t>(std::lround(fy * kTileExtent))});
          l.features.push_back(std::move(feat));
        }
      }
      // A tile without points is left out of the archive, unlike raster tiles, which are all
      // written.
      if (l.features.empty()) continue;
      tiles.push_back({static_cast<std::uint8_t>(z), t.x, t.y, encode_tile({l})});
    }
  }
  return archive(std::move(tiles), pm::TileType::mvt, cx.bounds, metadata(layer, {layer}));
}

// Traces the lines and finds the pressure centres once on the whole field, then cuts them to each
// tile of each zoom. The time must hold an "msl" field: at() throws without it.
std::string isobar_archive(const Context& cx, const TimeInput& in) {
  const Field& msl = in.fields.at("msl");
  const auto lines = isolines(msl, kIsobarIntervalHpa);
  const auto centres = pressure_centres(msl, 2.5, 1.0);
  std::vector<pm::WriterTile> tiles;
  for (int z = 0; z <= kIsobarMaxZoom; ++z) {
    const double n = std::ldexp(1.0, z);
    for (const auto& t : tiles_covering(cx.bounds, z)) {
      // Both are in tile units. Lines run 256 units past the tile's edge so that strokes meet
      // across neighbouring tiles, and points closer than 6 units to the last one kept are thinned
      // out.
      constexpr double kBuffer = 256, kMinStep = 6;
      auto project = [&](const GeoPoint& p) {
        // Position in the whole map, scaled to n tiles a side and taken relative to this tile. At
        // zoom 1, longitude 0 is at 1 tile from the left: x is 0 in tile 1 and kTileExtent in tile
        // 0. Points outside the tile give negative or larger values.
        return std::pair<double, double>{((norm_lon(p.lon) + 180) / 360 * n - t.x) * kTileExtent, (merc_y(p.lat) * n - t.y) * kTileExtent};
      };
      auto in_box = [&](std::pair<double, double> a) {
        return a.first >= -kBuffer && a.first <= kTileExtent + kBuffer && a.second >= -kBuffer && a.second <= kTileExtent + kBuffer;
      };
      VectorLayer lines_layer{"isobars", {}}, centres_layer{"pressure_centers", {}};
      for (const auto& line : lines) {
        VectorFeature cur;
        // Closes the current piece of the line. A piece of fewer than two points cannot be drawn
        // and is dropped; cur is reset in both cases, which also makes it usable again after the
        // move.
        auto flush = [&] {
          if (cur.coords.size() >= 2) {
            char label[16];
            std::snprintf(label, sizeof label, "%d", static_cast<int>(std::lround(line.value)));
            cur.kind = VectorFeature::Kind::line;
            cur.properties = {{"pressureHpa", line.value}, {"label", std::string(label)}};
            lines_layer.features.push_back(std::move(cur));
          }
          cur = VectorFeature{};
        };
        std::pair<double, double> prev{};
        for (std::size_t i = 0; i < line.points.size(); ++i) {
          const auto p = project(line.points[i]);
          // Consecutive points more than half the world apart have crossed the 180° meridian.
          // Joining them would draw a stroke across the whole map, so the line is cut there.
          const bool jump = i > 0 && std::abs(p.first - prev.first) > kTileExtent * n / 2;
          // A point outside the box is kept when its neighbour on either side is inside, so that
          // the line reaches beyond the box's edge instead of stopping short of it.
          const bool keep = in_box(p) || (i > 0 && in_box(prev)) ||
                            (i + 1 < line.points.size() && in_box(project(line.points[i + 1])));
          if (jump || !keep) flush();
          if (keep && !jump) {
            const std::pair<std::int32_t, std::int32_t> q{static_cast<std::int32_t>(std::lround(p.first)), static_cast<std::int32_t>(std::lround(p.second))};
            const bool last = i + 1 == line.points.size();
            // The distance is taken from the last point kept, so a run of tiny steps still adds up
            // to a new point. The first point of a piece and the last of the line escape the
            // thinning.
            if (cur.coords.empty() || last ||
                std::hypot(q.first - cur.coords.back().first, q.second - cur.coords.back().second) >= kMinStep) {
              // Rounding can bring two points onto the same unit; a repeat would make a segment of
              // zero length.
              if (cur.coords.empty() || q != cur.coords.back()) cur.coords.push_back(q);
            }
          }
          prev = p;
        }
        flush();
      }
      for (const auto& c : centres) {
        const auto p = project(c.at);
        // Centres take no buffer and the upper edges are excluded, so one lying on a border
        // belongs to a single tile and its label is not drawn twice.
        if (p.first < 0 || p.first >= kTileExtent || p.second < 0 || p.second >= kTileExtent) continue;
        VectorFeature feat;
        feat.coords.push_back({static_cast<std::int32_t>(std::lround(p.first)), static_cast<std::int32_t>(std::lround(p.second))});
        feat.properties = {{"kind", std::string(c.high ? "H" : "L")},
                           {"pressureHpa", std::round(c.value)},
                           {"prominenceHpa", std::round(c.prominence * 10) / 10}};
        centres_layer.features.push_back(std::move(feat));
      }
      if (lines_layer.features.empty() && centres_layer.features.empty()) continue;
      tiles.push_back({static_cast<std::uint8_t>(z), t.x, t.y, encode_tile({lines_layer, centres_layer})});
    }
  }
  return archive(std::move(tiles), pm::TileType::mvt, cx.bounds, metadata("isobars", {"isobars", "pressure_centers"}));
}

bool wind_props(const Field* u, const Field* v, double lat, double lon, std::vector<std::pair<std::string, PropertyValue>>& props) {
  const float uu = at(u, lat, lon), vv = at(v, lat, lon);
  if (!std::isfinite(uu) || !std::isfinite(vv)) return false;
  const double speed = std::hypot(uu, vv) * kMsToKt;
  // Direction the wind comes from, clockwise from north, hence both signs reversed. With u = 10
  // and v = 0 the air moves east: atan2 gives -90°, and adding 360 makes 270, a west wind.
  double dir = std::fmod(std::atan2(-uu, -vv) * 180 / kPi + 360, 360);
  // Rounding can turn 359.6 into 360; the second fmod brings it back to 0.
  dir = std::fmod(std::round(dir), 360);
  props = {{"speedKt", std::round(speed * 10) / 10}, {"directionDeg", dir}};
  return true;
}

}  // namespace

const Field* find(const FieldMap& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() || it->second.empty() ? nullptr : &it->second;
}

// The archives of one valid time, by slot: "profile", "cloud", "precipitation",
// "wind:<level>", "temperature", "isobars", in the order they are listed.
std::vector<std::string> time_slots(const Context& cx) {
  std::vector<std::string> slots{"profile"};
  // Cloud and precipitation go together even if the run has fields for only one of them, since the
  // manifest describes both for each valid time.
  if (cx.has_weather) slots.insert(slots.end(), {"cloud", "precipitation"});
  for (const auto& level : cx.wind_levels) slots.push_back("wind:" + level);
  if (cx.has_temperature) slots.push_back("temperature");
  if (cx.has_isobars) slots.push_back("isobars");
  return slots;
}

// One archive of one valid time, written to the staging folder.
BuiltArchive build_slot(const Context& cx, const TimeInput& in, const std::string& slot) {
  const std::string vt = std::to_string(in.valid_time);
  std::string key, bytes;
  if (slot == "profile") {
    key = "/profile/";
    bytes = profile_archive(cx, in);
  } else if (slot == "cloud") {
    key = "/cloud/";
    bytes = raster_archive(cx, find(in.fields, "tcc"), [](float cover) { return cloud_pixel(cover); }, "cloud");
  } else if (slot == "precipitation") {
    key = "/precipitation/";
    // The red channel carries the rate code, not a colour. Alpha stays at 255 so that
    // premultiplying by it leaves the code unchanged.
    bytes = raster_archive(cx, &in.rate, [](float rate) -> std::array<std::uint8_t, 4> { return {rate_code(rate), 0, 0, 255}; },
                           "precipitation");
  } else if (slot.starts_with("wind:")) {
    const std::string level = slot.substr(5);
    const bool surface = level == "surface";
    // Drops the three letters of "hPa": "850hPa" gives "850", and the fields are "u@850" and
    // "v@850".
    const std::string p = surface ? "" : level.substr(0, level.size() - 3);
    const Field* u = find(in.fields, surface ? "10u" : "u@" + p);
    const Field* v = find(in.fields, surface ? "10v" : "v@" + p);
    key = "/wind/" + level + "/";
    bytes = point_archive(cx, kWindMaxZoom, 8, "wind", [&](double la, double lo, auto& props) { return wind_props(u, v, la, lo, props); });
  } else if (slot == "temperature") {
    const Field* t2 = find(in.fields, "2t");
    key = "/temperature/";
    bytes = point_archive(cx, kTemperatureMaxZoom, 4, "temperature", [&](double la, double lo, auto& props) {
      const float t = at(t2, la, lo);
      if (!std::isfinite(t)) return false;
      // Stored in tenths as a whole number: 12.34 becomes 123.
      props = {{"tempC10", std::round(t * 10.0)}};
      return true;
    });
  } else {
    // This branch takes whatever name is left, so a new slot needs its own branch before it.
    key = "/isobars/";
    bytes = isobar_archive(cx, in);
  }
  key = cx.prefix + key + vt + ".pmtiles";
  // The staging path is the key without the prefix and its slash: "runs/R/P/cloud/T.pmtiles" goes
  // to "cloud/T.pmtiles" under staging. Once build_weather renames that folder to the prefix's
  // path, the key points at the file.
  const stdfs::path target = cx.staging / key.substr(cx.prefix.size() + 1);
  fs::write_file_atomic(target, bytes);
  return {key, bytes.size()};
}
}  // namespace skarvel::weather_build
