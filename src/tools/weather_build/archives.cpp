#include "tools/weather_build/archives.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "oaci_data/pmtiles_writer.hpp"
#include "tools/weather_build/contour.hpp"
#include "tools/weather_build/mvt.hpp"
#include "tools/weather_build/png.hpp"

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

constexpr double kMsToKt = 1.9438444924406;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxMercatorLat = 85.05112878;

// --- Tiles ---

double tile_lon(double x, int z) { return x / std::ldexp(1.0, z) * 360 - 180; }
double tile_lat(double y, int z) { return std::atan(std::sinh(kPi * (1 - 2 * y / std::ldexp(1.0, z)))) * 180 / kPi; }
double merc_y(double lat) {
  const double l = std::clamp(lat, -kMaxMercatorLat, kMaxMercatorLat) * kPi / 180;
  return (1 - std::asinh(std::tan(l)) / kPi) / 2;
}
double norm_lon(double lon) {
  double l = std::fmod(lon + 180, 360);
  if (l < 0) l += 360;
  return l - 180;
}

struct TileAddress {
  int z;
  std::uint32_t x, y;
};

std::vector<TileAddress> tiles_covering(const Region& b, int z) {
  const double n = std::ldexp(1.0, z);
  const int x0 = static_cast<int>(std::floor((b.west + 180) / 360 * n));
  const int x1 = static_cast<int>(std::floor((b.east + 180) / 360 * n - 1e-9));
  const int y0 = static_cast<int>(std::floor(merc_y(b.north) * n));
  const int y1 = static_cast<int>(std::floor(merc_y(b.south) * n - 1e-9));
  std::vector<TileAddress> out;
  const int last = static_cast<int>(n) - 1;
  for (int y = std::max(0, y0); y <= std::min(last, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(last, x1); ++x) out.push_back({z, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)});
  return out;
}

bool inside(const Region& b, double lat, double lon) {
  return lat >= b.south && lat <= b.north && lon >= b.west && lon <= b.east;
}

std::string archive(std::vector<pm::WriterTile> tiles, pm::TileType type, const Region& b, const std::string& meta) {
  pm::WriterOptions o;
  o.tile_type = type;
  o.tile_compression = type == pm::TileType::png ? oaci_data::pmtiles::Compression::none : oaci_data::pmtiles::Compression::gzip;
  o.metadata = meta;
  o.bounds = {b.west, b.south, b.east, b.north};
  return pm::write_archive(std::move(tiles), o);
}

std::string metadata(const std::string& name, const std::vector<std::string>& layers) {
  bj::object m;
  m["name"] = name;
  m["attribution"] = "Prévision numérique du modèle source (voir le manifest)";
  bj::array vl;
  for (const auto& l : layers) vl.push_back(bj::object{{"id", l}});
  if (!layers.empty()) m["vector_layers"] = std::move(vl);
  return json::write(m);
}

// --- Derived values ---

// Cloud base above ground (m) from the humidity of the pressure levels: the first height
// where the humidity cloud proxy (RH − 60) × 2.5 reaches 62.5 %, interpolated between levels.
// The fields of a column, looked up once.
struct Column {
  const Field *orog = nullptr, *z = nullptr, *sp = nullptr, *msl = nullptr;
  std::array<const Field*, std::size(kPressureLevels)> gh{}, r{};
  explicit Column(const FieldMap& f) : orog(find(f, "orog")), z(find(f, "z")), sp(find(f, "sp")), msl(find(f, "msl")) {
    for (std::size_t i = 0; i < gh.size(); ++i) {
      gh[i] = find(f, "gh@" + std::to_string(kPressureLevels[i]));
      r[i] = find(f, "r@" + std::to_string(kPressureLevels[i]));
    }
  }
};
float at(const Field* p, double lat, double lon) { return p ? p->at(lat, lon) : NAN; }

// Values of fields at the cells of one zone (rows from its north edge, columns from its west
// edge, one grid step apart): where each row and column falls in a field's lattice is worked
// out once per field and zone.
class ZoneSampler {
 public:
  struct Sample {
    const Field* field = nullptr;
    const Field::Axis* rows = nullptr;
    const Field::Axis* columns = nullptr;
    [[nodiscard]] float at(int r, int c) const noexcept { return field ? field->at(rows[r], columns[c]) : NAN; }
  };
  ZoneSampler(double north, double west, double step, int side) : north_(north), west_(west), step_(step), side_(side) {}
  Sample of(const Field* p) {
    if (!p || p->empty()) return {};
    auto [it, fresh] = axes_.try_emplace(p);
    if (fresh) {
      it->second.rows.resize(side_);
      it->second.columns.resize(side_);
      for (int i = 0; i < side_; ++i) {
        it->second.rows[i] = p->row_axis(north_ - i * step_);
        it->second.columns[i] = p->column_axis(west_ + i * step_);
      }
    }
    return {p, it->second.rows.data(), it->second.columns.data()};
  }

 private:
  struct Axes {
    std::vector<Field::Axis> rows, columns;
  };
  double north_, west_, step_;
  int side_;
  std::map<const Field*, Axes> axes_;
};

// The fields of a column at the cells of one zone.
struct ColumnSamples {
  ZoneSampler::Sample orog, z, sp, msl;
  std::array<ZoneSampler::Sample, std::size(kPressureLevels)> gh, r;
  ColumnSamples(const Column& f, ZoneSampler& s) : orog(s.of(f.orog)), z(s.of(f.z)), sp(s.of(f.sp)), msl(s.of(f.msl)) {
    for (std::size_t i = 0; i < gh.size(); ++i) {
      gh[i] = s.of(f.gh[i]);
      r[i] = s.of(f.r[i]);
    }
  }
};

float ceiling_agl_m(const ColumnSamples& f, int row, int column) {
  double ground = 0;
  const float orog = f.orog.at(row, column);
  const float z = f.z.at(row, column);
  const float sp = f.sp.at(row, column), msl = f.msl.at(row, column);
  if (std::isfinite(orog)) ground = orog;
  else if (std::isfinite(z)) ground = z;
  else if (std::isfinite(sp) && std::isfinite(msl) && msl > 0) ground = 44330.8 * (1 - std::pow(sp / msl, 0.190263));
  struct L {
    double h, cover;
  };
  std::array<L, std::size(kPressureLevels)> col;
  std::size_t n = 0;
  for (std::size_t i = 0; i < f.gh.size(); ++i) {
    const float h = f.gh[i].at(row, column);
    const float r = f.r[i].at(row, column);
    if (!std::isfinite(h) || !std::isfinite(r) || h < ground) continue;
    col[n++] = {h, std::clamp((r - 60.0) * 2.5, 0.0, 100.0)};
  }
  std::sort(col.begin(), col.begin() + n, [](const L& a, const L& b) { return a.h < b.h; });
  constexpr double kBroken = 62.5;
  for (std::size_t i = 0; i < n; ++i) {
    if (col[i].cover < kBroken) continue;
    double h = col[i].h;
    if (i > 0 && col[i - 1].cover < kBroken)
      h = col[i - 1].h + (kBroken - col[i - 1].cover) / (col[i].cover - col[i - 1].cover) * (col[i].h - col[i - 1].h);
    return static_cast<float>(std::max(0.0, h - ground));
  }
  return NAN;
}

// Logarithmic code of the precipitation rate: 1 = 0.05 mm/h .. 255 = 100 mm/h, 0 none.
std::uint8_t rate_code(double rate) {
  if (!(rate >= 0.05)) return 0;
  const double r = std::log(std::min(100.0, rate) / 0.05) / std::log(100 / 0.05);
  return static_cast<std::uint8_t>(std::clamp<long>(std::lround(1 + r * 254), 1, 255));
}

// Cloud shading of a cover (%): a bluish grey whose opacity grows with the cover.
std::array<std::uint8_t, 4> cloud_pixel(double cover) {
  if (!std::isfinite(cover) || cover <= 5) return {0, 0, 0, 0};
  const double density = std::clamp((cover - 5) / 95, 0.0, 1.0);
  const double t = std::clamp((cover - 5) / 12, 0.0, 1.0);
  const double fade = t * t * (3 - 2 * t);
  const int shade = static_cast<int>(std::lround(226 - 108 * std::pow(density, 0.75)));
  const int alpha = static_cast<int>(std::lround(235 * std::pow(density, 0.85) * fade));
  if (alpha == 0) return {0, 0, 0, 0};
  return {static_cast<std::uint8_t>(shade), static_cast<std::uint8_t>(shade),
          static_cast<std::uint8_t>(std::min(255, shade + 6)), static_cast<std::uint8_t>(alpha)};
}

void append_int_array(std::string& out, const std::vector<float>& v, double scale) {
  // Written into a buffer of the thread, then appended at once.
  thread_local std::vector<char> buf;
  if (buf.size() < v.size() * 22 + 2) buf.resize(v.size() * 22 + 2);
  char* p = buf.data();
  char* const end = buf.data() + buf.size();
  *p++ = '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) *p++ = ',';
    if (!std::isfinite(v[i])) {
      std::memcpy(p, "null", 4);
      p += 4;
      continue;
    }
    const long q = std::lround(v[i] / scale);
    p = std::to_chars(p, end, q).ptr;
  }
  *p++ = ']';
  out.append(buf.data(), static_cast<std::size_t>(p - buf.data()));
}

std::string zone_id(double south, double west) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%c%03d", south < 0 ? 'S' : 'N', static_cast<int>(std::lround(std::abs(south))),
                west < 0 ? 'W' : 'E', static_cast<int>(std::lround(std::abs(west))));
  return buf;
}

// The zone grids (JSON tiles) of one valid time.
std::string profile_archive(const Context& cx, const TimeInput& in) {
  const FieldMap& f = in.fields;
  const Column column(f);
  const int side = static_cast<int>(std::lround(kZoneSizeDeg / cx.step)) + 1;
  const std::size_t cells = static_cast<std::size_t>(side) * side;
  std::vector<pm::WriterTile> tiles;
  for (double s = cx.zones.south; s < cx.zones.north - 1e-9; s += kZoneSizeDeg) {
    for (double w = cx.zones.west; w < cx.zones.east - 1e-9; w += kZoneSizeDeg) {
      const double north = s + kZoneSizeDeg;
      ZoneSampler sampler(north, w, cx.step, side);
      auto grid_of = [&](auto&& value) {
        std::vector<float> v(cells);
        for (int r = 0; r < side; ++r)
          for (int c = 0; c < side; ++c) v[static_cast<std::size_t>(r) * side + c] = value(r, c);
        return v;
      };
      auto sample_grid = [&](const Field* p) {
        const ZoneSampler::Sample sample = sampler.of(p);
        return grid_of([&](int r, int c) { return sample.at(r, c); });
      };
      auto field_grid = [&](const std::string& name) { return sample_grid(find(f, name)); };
      const ColumnSamples column_samples(column, sampler);
      // Written in a buffer of the thread kept from zone to zone, then copied at its size.
      thread_local std::string doc;
      doc.clear();
      doc.reserve(cells * (10 + 3 + 5 * std::size(kPressureLevels)) * 6);
      {
        json::ObjectWriter o(doc);
        o.uint("schemaVersion", 1).str("format", "skarvel-weather-profile-tile").str("runId", cx.run_id);
        const std::string id = zone_id(s, w);
        o.str("zoneId", id);
        json::append_number(o.key("validTime"), static_cast<double>(in.valid_time));
        o.str("runAt", cx.run_at);
        {
          std::string& g = o.key("grid");
          json::ObjectWriter go(g);
          json::append_number(go.key("north"), north);
          json::append_number(go.key("west"), w);
          json::append_number(go.key("stepDeg"), cx.step);
          go.uint("width", side).uint("height", side);
        }
        {
          json::ObjectWriter so(o.key("surface"));
          append_int_array(so.key("temperatureC"), field_grid("2t"), 0.1);
          append_int_array(so.key("uWindMs"), field_grid("10u"), 0.1);
          append_int_array(so.key("vWindMs"), field_grid("10v"), 0.1);
          append_int_array(so.key("cloudCoverPct"), field_grid("tcc"), 1);
          append_int_array(so.key("precipitationRateMmH"), sample_grid(&in.rate), 0.01);
          append_int_array(so.key("ceilingAglM"), grid_of([&](int r, int c) { return ceiling_agl_m(column_samples, r, c); }), 1);
          append_int_array(so.key("meanSeaLevelPressureHpa"), field_grid("msl"), 0.1);
        }
        {
          json::ObjectWriter co(o.key("cloudLayers"));
          append_int_array(co.key("lowCloudCoverPct"), field_grid("lcc"), 1);
          append_int_array(co.key("mediumCloudCoverPct"), field_grid("mcc"), 1);
          append_int_array(co.key("highCloudCoverPct"), field_grid("hcc"), 1);
        }
        {
          json::ObjectWriter po(o.key("pressure"));
          const std::pair<const char*, std::pair<const char*, double>> names[] = {
              {"temperatureC", {"t", 0.1}}, {"uWindMs", {"u", 0.1}}, {"vWindMs", {"v", 0.1}},
              {"relativeHumidityPct", {"r", 1}}, {"geopotentialHeightM", {"gh", 1}}};
          for (const auto& [key, src] : names) {
            std::vector<float> all;
            all.reserve(cells * std::size(kPressureLevels));
            for (int p : kPressureLevels) {
              auto g = field_grid(std::string(src.first) + "@" + std::to_string(p));
              all.insert(all.end(), g.begin(), g.end());
            }
            append_int_array(po.key(key), all, src.second);
          }
        }
      }
      tiles.push_back({static_cast<std::uint8_t>(cx.profile_zoom),
                       static_cast<std::uint32_t>(std::lround((w - cx.zones.west) / kZoneSizeDeg)),
                       static_cast<std::uint32_t>(std::lround((s - cx.zones.south) / kZoneSizeDeg)), doc});
    }
  }
  return archive(std::move(tiles), pm::TileType::unknown, cx.zones, metadata("profile", {}));
}

// Raster tiles of one valid time (cloud shading or rain code): each pixel the colour of the
// field's value there (NaN without the field).
template <typename Pixel>
std::string raster_archive(const Context& cx, const Field* field, Pixel&& pixel, const std::string& name) {
  if (field && field->empty()) field = nullptr;
  std::vector<pm::WriterTile> tiles;
  std::vector<std::uint8_t> rgba(256 * 256 * 4);
  std::array<double, 256> lons;
  std::array<Field::Axis, 256> columns;
  for (int z = 0; z <= kRasterMaxZoom; ++z) {
    for (const auto& t : tiles_covering(cx.bounds, z)) {
      // Where each column falls, worked out once for the tile's rows.
      for (int px = 0; px < 256; ++px) {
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
          const double fx = (i + 0.5) / per_side, fy = (j + 0.5) / per_side;
          const double lat = tile_lat(t.y + fy, z), lon = tile_lon(t.x + fx, z);
          if (!inside(cx.bounds, lat, lon)) continue;
          VectorFeature feat;
          if (!make(lat, lon, feat.properties)) continue;
          feat.coords.push_back({static_cast<std::int32_t>(std::lround(fx * kTileExtent)), static_cast<std::int32_t>(std::lround(fy * kTileExtent))});
          l.features.push_back(std::move(feat));
        }
      }
      if (l.features.empty()) continue;
      tiles.push_back({static_cast<std::uint8_t>(z), t.x, t.y, encode_tile({l})});
    }
  }
  return archive(std::move(tiles), pm::TileType::mvt, cx.bounds, metadata(layer, {layer}));
}

std::string isobar_archive(const Context& cx, const TimeInput& in) {
  const Field& msl = in.fields.at("msl");
  const auto lines = isolines(msl, kIsobarIntervalHpa);
  const auto centres = pressure_centres(msl, 2.5, 1.0);
  std::vector<pm::WriterTile> tiles;
  for (int z = 0; z <= kIsobarMaxZoom; ++z) {
    const double n = std::ldexp(1.0, z);
    for (const auto& t : tiles_covering(cx.bounds, z)) {
      constexpr double kBuffer = 256, kMinStep = 6;
      auto project = [&](const GeoPoint& p) {
        return std::pair<double, double>{((norm_lon(p.lon) + 180) / 360 * n - t.x) * kTileExtent, (merc_y(p.lat) * n - t.y) * kTileExtent};
      };
      auto in_box = [&](std::pair<double, double> a) {
        return a.first >= -kBuffer && a.first <= kTileExtent + kBuffer && a.second >= -kBuffer && a.second <= kTileExtent + kBuffer;
      };
      VectorLayer lines_layer{"isobars", {}}, centres_layer{"pressure_centers", {}};
      for (const auto& line : lines) {
        VectorFeature cur;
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
          const bool jump = i > 0 && std::abs(p.first - prev.first) > kTileExtent * n / 2;
          const bool keep = in_box(p) || (i > 0 && in_box(prev)) ||
                            (i + 1 < line.points.size() && in_box(project(line.points[i + 1])));
          if (jump || !keep) flush();
          if (keep && !jump) {
            const std::pair<std::int32_t, std::int32_t> q{static_cast<std::int32_t>(std::lround(p.first)), static_cast<std::int32_t>(std::lround(p.second))};
            const bool last = i + 1 == line.points.size();
            if (cur.coords.empty() || last ||
                std::hypot(q.first - cur.coords.back().first, q.second - cur.coords.back().second) >= kMinStep) {
              if (cur.coords.empty() || q != cur.coords.back()) cur.coords.push_back(q);
            }
          }
          prev = p;
        }
        flush();
      }
      for (const auto& c : centres) {
        const auto p = project(c.at);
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
  double dir = std::fmod(std::atan2(-uu, -vv) * 180 / kPi + 360, 360);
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
    bytes = raster_archive(cx, &in.rate, [](float rate) -> std::array<std::uint8_t, 4> { return {rate_code(rate), 0, 0, 255}; },
                           "precipitation");
  } else if (slot.starts_with("wind:")) {
    const std::string level = slot.substr(5);
    const bool surface = level == "surface";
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
      props = {{"tempC10", std::round(t * 10.0)}};
      return true;
    });
  } else {
    key = "/isobars/";
    bytes = isobar_archive(cx, in);
  }
  key = cx.prefix + key + vt + ".pmtiles";
  const stdfs::path target = cx.staging / key.substr(cx.prefix.size() + 1);
  fs::write_file_atomic(target, bytes);
  return {key, bytes.size()};
}
}  // namespace skarvel::weather_build
