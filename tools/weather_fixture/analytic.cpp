/*
 * Samples analytic fields on a regular latitude/longitude grid and writes them as GRIB2, one
 * message per field, level and step hour. For each hour, write_fixture picks the output file,
 * binds the hour or level index into a function of latitude and longitude, and passes it to
 * write_message, which encodes and appends it. The default and NOAA forms share this path but
 * differ in field names, units and accumulation windows. Failures end the run with
 * std::runtime_error, and files written before that stay on disk.
 */
#include "analytic.hpp"

#include <eccodes.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace skarvel::weather_fixture {
namespace {

struct HandleDeleter {
  void operator()(codes_handle* h) const noexcept { codes_handle_delete(h); }
};
using HandlePtr = std::unique_ptr<codes_handle, HandleDeleter>;
// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives the null that
// marks an unopened file.
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

void check(int err, const char* what) {
  if (err != CODES_SUCCESS) throw std::runtime_error(std::string(what) + ": " + codes_get_error_message(err));
}

// Appends one message to out. The level argument counts only for isobaricInhPa, and accum_from
// only when accum is true.
void write_message(std::FILE* out, const FixtureSpec& s, const std::string& short_name, const char* level_type, long level,
                   int hour, const std::function<double(double, double)>& value, bool accum, int accum_from = 0) {
  HandlePtr h(codes_grib_handle_new_from_samples(nullptr, "GRIB2"));
  if (!h) throw std::runtime_error("échantillon GRIB2 absent");
  // Both edges are grid points, hence the + 1: 17 degrees at 0.25 give 69 columns. Rounding
  // absorbs a quotient that lands just beside a whole number.
  const long ni = std::lround((s.east - s.west) / s.step) + 1, nj = std::lround((s.north - s.south) / s.step) + 1;
  check(codes_set_long(h.get(), "Ni", ni), "Ni");
  check(codes_set_long(h.get(), "Nj", nj), "Nj");
  check(codes_set_double(h.get(), "latitudeOfFirstGridPointInDegrees", s.north), "lat1");
  // Western longitudes are stored in the 0 to 360 form, so -6 becomes 354.
  check(codes_set_double(h.get(), "longitudeOfFirstGridPointInDegrees", s.west < 0 ? s.west + 360 : s.west), "lon1");
  check(codes_set_double(h.get(), "latitudeOfLastGridPointInDegrees", s.south), "lat2");
  check(codes_set_double(h.get(), "longitudeOfLastGridPointInDegrees", s.east < 0 ? s.east + 360 : s.east), "lon2");
  check(codes_set_double(h.get(), "iDirectionIncrementInDegrees", s.step), "di");
  check(codes_set_double(h.get(), "jDirectionIncrementInDegrees", s.step), "dj");
  // Rows run from north to south, which the fill loop below must match.
  check(codes_set_long(h.get(), "jScansPositively", 0), "scan");
  check(codes_set_long(h.get(), "centre", s.noaa ? 7 : 98), "centre");
  check(codes_set_long(h.get(), "dataDate", s.run_date), "date");
  check(codes_set_long(h.get(), "dataTime", s.run_hour * 100), "time");
  check(codes_set_string(h.get(), "typeOfLevel", level_type, nullptr), "typeOfLevel");
  if (std::string(level_type) == "isobaricInhPa") check(codes_set_long(h.get(), "level", level), "level");
  if (accum) {
    // ecCodes takes the string length through a pointer; 5 is the length of "accum".
    std::size_t len = 5;
    check(codes_set_string(h.get(), "stepType", "accum", &len), "stepType");
    const std::string range = std::to_string(accum_from) + "-" + std::to_string(hour);
    len = range.size();
    check(codes_set_string(h.get(), "stepRange", range.c_str(), &len), "stepRange");
  } else {
    check(codes_set_long(h.get(), "step", hour), "step");
  }
  std::size_t len = short_name.size();
  check(codes_set_string(h.get(), "shortName", short_name.c_str(), &len), short_name.c_str());
  check(codes_set_long(h.get(), "bitsPerValue", 24), "bits");
  std::vector<double> v(static_cast<std::size_t>(ni * nj));
  // Row 0 is the northern edge and columns run eastwards. The formulas get the unwrapped
  // longitude, -6 rather than 354, since they are linear in it.
  for (long r = 0; r < nj; ++r)
    for (long c = 0; c < ni; ++c) v[static_cast<std::size_t>(r * ni + c)] = value(s.north - r * s.step, s.west + c * s.step);
  check(codes_set_double_array(h.get(), "values", v.data(), v.size()), "values");
  // The message bytes belong to the handle, so they must be written before h is released.
  const void* msg = nullptr;
  std::size_t size = 0;
  check(codes_get_message(h.get(), &msg, &size), "message");
  if (std::fwrite(msg, 1, size, out) != size) throw std::runtime_error("écriture GRIB2 impossible");
}

}  // namespace

std::vector<std::filesystem::path> write_fixture(const std::filesystem::path& path, const FixtureSpec& s) {
  std::vector<std::filesystem::path> files;
  // Stays null in per-step mode, which is how the loop knows to open a file for each hour.
  std::unique_ptr<std::FILE, FileCloser> single;
  if (!s.one_file_per_step) {
    single.reset(std::fopen(path.c_str(), "wb"));
    if (!single) throw std::runtime_error("ouverture impossible: " + path.string());
    files.push_back(path);
  }
  for (int hour : s.hours) {
    std::unique_ptr<std::FILE, FileCloser> own;
    std::FILE* out = single.get();
    if (!out) {
      // With run.grib2 and hour 3 this gives run_3.grib2 in the same folder, whatever extension
      // the path had.
      auto p = path.parent_path() / (path.stem().string() + "_" + std::to_string(hour) + ".grib2");
      own.reset(std::fopen(p.c_str(), "wb"));
      if (!own) throw std::runtime_error("ouverture impossible: " + p.string());
      out = own.get();
      files.push_back(p);
    }
    const double h = hour;
    auto skipped = [&](const std::string& name) { return s.skip.count(name) || s.skip.count(name + "@" + std::to_string(hour)); };
    auto surface = [&](const char* name, const char* type, std::function<double(double, double, double)> f, bool accum = false) {
      if (skipped(name)) return;
      write_message(out, s, name, type, 0, hour, [&](double la, double lo) { return f(la, lo, h); }, accum);
    };
    surface("10u", "heightAboveGround", u10);
    surface("10v", "heightAboveGround", v10);
    surface("2t", "heightAboveGround", t2_k);
    if (!s.noaa) {
      surface("msl", "meanSea", msl_pa);
      surface("tcc", "entireAtmosphere", tcc_frac);
      surface("lcc", "surface", lcc_frac);
      surface("mcc", "surface", mcc_frac);
      surface("hcc", "surface", hcc_frac);
      // At hour 0 nothing has accumulated yet. Later totals all count from hour 0, the default
      // accum_from.
      if (hour > 0) surface("tp", "surface", tp_m, true);
    } else {
      // All four covers are written as "tcc" and told apart by level type, so the skip name is
      // passed separately. The factor 100 turns fractions into percent.
      auto pct = [&](const char* skip_name, const char* type, double (*f)(double, double, double)) {
        if (skipped(skip_name)) return;
        write_message(out, s, "tcc", type, 0, hour, [&](double la, double lo) { return 100 * f(la, lo, h); }, false);
      };
      // Skipping goes by the default form's name, "msl", although the message is named "prmsl".
      if (!skipped("msl")) write_message(out, s, "prmsl", "meanSea", 0, hour, [&](double la, double lo) { return msl_pa(la, lo, h); }, false);
      // NOAA's cloud covers are means since the window start: none at the analysis.
      if (hour > 0) {
        pct("tcc", "entireAtmosphere", tcc_frac);
        pct("lcc", "lowCloudLayer", lcc_frac);
        pct("mcc", "middleCloudLayer", mcc_frac);
        pct("hcc", "highCloudLayer", hcc_frac);
      }
      if (hour > 0 && !skipped("tp")) {
        // Start of the 6-hour window that ends at or contains this hour. The - 1 keeps a multiple
        // of 6 in the window it closes: 6 gives 0, 7 gives 6, 12 gives 6.
        const int from = (hour - 1) / 6 * 6;
        // The window's amount is the difference of two totals since the run start, times 1000 for
        // metres to kg m-2. At 46° N and hour 9, 31.5 - 18 gives 13.5.
        write_message(out, s, "tp", "surface", 0, hour,
                      [&](double la, double lo) { return 1000 * (tp_m(la, lo, h) - tp_m(la, lo, from)); }, true, from);
      }
    }
    if (!s.pressure_levels) continue;
    // The index, not the pressure, goes to the formulas, which look up their own tables with it.
    for (int i = 0; i < static_cast<int>(std::size(kLevels)); ++i) {
      const long p = static_cast<long>(kLevels[i]);
      auto level = [&](const char* name, std::function<double(double, double, int)> f) {
        if (skipped(name)) return;
        write_message(out, s, name, "isobaricInhPa", p, hour, [&](double la, double lo) { return f(la, lo, i); }, false);
      };
      level("u", u_pl);
      level("v", v_pl);
      level("t", t_pl_k);
      level("gh", gh_pl);
      level("r", r_pl);
    }
  }
  return files;
}

}  // namespace skarvel::weather_fixture
