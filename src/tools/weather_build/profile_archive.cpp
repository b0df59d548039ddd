/*
 * Builds one JSON document per zone of the run for a single valid time and packs them all into one
 * PMTiles archive. A sampler made for each zone works out where its rows and columns fall in every
 * field used, and all grids of that zone read through it. Values pass from the fields into
 * row-major float grids, then into integer arrays, where a value that is not finite becomes null.
 * The ceiling is the one grid computed here, cell by cell, from ground height, level heights and
 * humidity. The text buffers belong to the thread and are reused from zone to zone.
 */
#include "tools/weather_build/profile_archive.hpp"

#include "core/json.hpp"
#include "tools/weather_build/tiles.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace skarvel::weather_build {
namespace {

namespace bj = boost::json;
namespace pm = oaci_data::pmtiles;
using namespace tiles;

// Cloud base above ground (m) from the humidity of the pressure levels: the first height
// where the humidity cloud proxy (RH − 60) × 2.5 reaches 62.5 %, interpolated between levels.
// The fields of a column, looked up once.
struct Column {
  const Field *orog = nullptr, *z = nullptr, *sp = nullptr, *msl = nullptr;
  // Index i means the same pressure level in both arrays; ceiling_agl_m pairs height and humidity
  // by it.
  std::array<const Field*, std::size(kPressureLevels)> gh{}, r{};
  explicit Column(const FieldMap& f) : orog(find(f, "orog")), z(find(f, "z")), sp(find(f, "sp")), msl(find(f, "msl")) {
    for (std::size_t i = 0; i < gh.size(); ++i) {
      gh[i] = find(f, "gh@" + std::to_string(kPressureLevels[i]));
      r[i] = find(f, "r@" + std::to_string(kPressureLevels[i]));
    }
  }
};

// Values of fields at the cells of one zone (rows from its north edge, columns from its west
// edge, one grid step apart): where each row and column falls in a field's lattice is worked
// out once per field and zone.
class ZoneSampler {
 public:
  // A view into the axes held by the ZoneSampler, so it must not outlive it. With a null field
  // every cell reads as NaN, which lets an absent field go through the same code and end up as
  // nulls.
  struct Sample {
    const Field* field = nullptr;
    const Field::Axis* rows = nullptr;
    const Field::Axis* columns = nullptr;
    [[nodiscard]] float at(int r, int c) const noexcept { return field ? field->at(rows[r], columns[c]) : NAN; }
  };
  ZoneSampler(double north, double west, double step, int side) : north_(north), west_(west), step_(step), side_(side) {}
  // The axes are cached under the field's address. Map nodes do not move when others are inserted,
  // so samples handed out earlier stay valid while more fields are added.
  Sample of(const Field* p) {
    if (!p || p->empty()) return {};
    auto [it, fresh] = axes_.try_emplace(p);
    if (fresh) {
      it->second.rows.resize(side_);
      it->second.columns.resize(side_);
      for (int i = 0; i < side_; ++i) {
        // Row 0 is the north edge, so latitude falls as i grows while longitude rises.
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

// Height of the cloud base above ground at one cell, or NaN when no usable level reaches the
// threshold. Ground comes from the first finite source: orog, then z, then the ratio of surface to
// sea level pressure. A ratio of 0.9 gives about 880 m. With none of them ground stays 0, and the
// result is then relative to height zero.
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
    // Levels under the ground are dropped along with incomplete ones. This also keeps NaN heights
    // out of the sort, whose comparison would not be a valid ordering with them.
    if (!std::isfinite(h) || !std::isfinite(r) || h < ground) continue;
    // A humidity of 60 % or less gives 0, 85 % gives exactly 62.5, and 100 % gives 100.
    col[n++] = {h, std::clamp((r - 60.0) * 2.5, 0.0, 100.0)};
  }
  // Interpolation takes entry i - 1 as the next level down, so the column must rise whatever the
  // order of kPressureLevels.
  std::sort(col.begin(), col.begin() + n, [](const L& a, const L& b) { return a.h < b.h; });
  constexpr double kBroken = 62.5;
  for (std::size_t i = 0; i < n; ++i) {
    if (col[i].cover < kBroken) continue;
    // When the lowest kept level already reaches the threshold, its own height is the base.
    // Otherwise the crossing lies between two levels: 50 % at 500 m and 75 % at 900 m give 700 m,
    // or 500 m above ground at 200 m. The divisor is positive, as the lower cover is under 62.5
    // and the upper one is not.
    double h = col[i].h;
    if (i > 0 && col[i - 1].cover < kBroken)
      h = col[i - 1].h + (kBroken - col[i - 1].cover) / (col[i].cover - col[i - 1].cover) * (col[i].h - col[i - 1].h);
    return static_cast<float>(std::max(0.0, h - ground));
  }
  return NAN;
}

// Appends the values divided by `scale` and rounded, so 12.34 at scale 0.1 is written as 123. The
// document does not state the scales, so changing one changes the meaning of the data for its
// readers.
void append_int_array(std::string& out, const std::vector<float>& v, double scale) {
  // Written into a buffer of the thread, then appended at once.
  thread_local std::vector<char> buf;
  // A 64-bit integer takes at most 20 characters with its sign, and a comma makes 21, so 22 per
  // value plus the two brackets is enough. The buffer only grows.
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

// Names a zone by its south-west corner in whole degrees: 45, -5 gives "N45W005". Zero counts as N
// and E.
std::string zone_id(double south, double west) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%c%03d", south < 0 ? 'S' : 'N', static_cast<int>(std::lround(std::abs(south))),
                west < 0 ? 'W' : 'E', static_cast<int>(std::lround(std::abs(west))));
  return buf;
}

}  // namespace

// The zone grids (JSON tiles) of one valid time.
std::string profile_archive(const Context& cx, const TimeInput& in) {
  const FieldMap& f = in.fields;
  const Column column(f);
  // Both edges are included, hence the + 1: a zone 2° wide at a step of 0.5° would have 5 points a
  // side. Neighbouring zones therefore repeat their common edge.
  const int side = static_cast<int>(std::lround(kZoneSizeDeg / cx.step)) + 1;
  const std::size_t cells = static_cast<std::size_t>(side) * side;
  std::vector<pm::WriterTile> tiles;
  // The small margin keeps rounding in the repeated additions from adding a zone beyond the north
  // or east edge.
  for (double s = cx.zones.south; s < cx.zones.north - 1e-9; s += kZoneSizeDeg) {
    for (double w = cx.zones.west; w < cx.zones.east - 1e-9; w += kZoneSizeDeg) {
      const double north = s + kZoneSizeDeg;
      // The axes depend on the zone's corner, so the sampler cannot be carried over to the next
      // zone. It must be declared before column_samples, which points into it.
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
      // An estimate of six characters for each value, to avoid repeated growth; a longer document
      // still fits, since the string can grow.
      doc.reserve(cells * (10 + 3 + 5 * std::size(kPressureLevels)) * 6);
      {
        // The writer lives in its own block, which ends before the document is copied into the
        // tile below.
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
            // Levels follow one another in the order of kPressureLevels, so level k, row r, column
            // c is at k * cells + r * side + c. An absent level still adds a full grid of NaN,
            // which keeps the later offsets right.
            for (int p : kPressureLevels) {
              auto g = field_grid(std::string(src.first) + "@" + std::to_string(p));
              all.insert(all.end(), g.begin(), g.end());
            }
            append_int_array(po.key(key), all, src.second);
          }
        }
      }
      // The address counts zones from the south-west corner of the run, with y growing northwards.
      // It is not a Web Mercator address: the third zone up from the south has y = 2.
      tiles.push_back({static_cast<std::uint8_t>(cx.profile_zoom),
                       static_cast<std::uint32_t>(std::lround((w - cx.zones.west) / kZoneSizeDeg)),
                       static_cast<std::uint32_t>(std::lround((s - cx.zones.south) / kZoneSizeDeg)), doc});
    }
  }
  return archive(std::move(tiles), pm::TileType::unknown, cx.zones, metadata("profile", {}));
}

}  // namespace skarvel::weather_build
