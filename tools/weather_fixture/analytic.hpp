// Analytic forecast fields of the weather fixtures: wind and temperature that vary with
// latitude and longitude, a low that moves east, a cloud edge and a rain band. The tests
// compute their expectations from these formulas; the GRIB2 files are written with ecCodes.
#pragma once
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace skarvel::weather_fixture {

inline constexpr double kLevels[] = {1000, 925, 850, 700, 600, 500, 400, 300, 250};
inline constexpr double kStdHeightM[] = {110, 800, 1500, 3000, 4200, 5600, 7200, 9200, 10400};

// Surface (units as the model publishes them: m/s, K, Pa, fraction 0-1, m of water).
inline double u10(double lat, double lon, double h) { return 5 + 0.5 * (lon - 2) + 0 * lat * h; }
inline double v10(double lat, double lon, double h) { return -3 + 0.2 * (lat - 45) + 0.1 * h + 0 * lon; }
inline double t2_k(double lat, double lon, double h) { return 273.15 + 15 - 0.6 * (lat - 45) + 0.1 * lon + 0.25 * h; }
inline double low_lat(double) { return 47; }
inline double low_lon(double h) { return 3 + 0.5 * h; }
inline double msl_pa(double lat, double lon, double h) {
  const double dy = lat - low_lat(h), dx = (lon - low_lon(h)) * std::cos(low_lat(h) * M_PI / 180);
  return 100 * (1013 + 0.3 * (lat - 45) - 20 * std::exp(-(dx * dx + dy * dy) / (2 * 1.5 * 1.5)));
}
// Cloud edge: overcast west of 1° E, clear east of 3° E, linear between.
inline double tcc_frac(double, double lon, double) { return std::clamp((3 - lon) / 2, 0.0, 1.0); }
inline double lcc_frac(double lat, double lon, double h) { return 0.8 * tcc_frac(lat, lon, h); }
inline double mcc_frac(double lat, double lon, double h) { return 0.5 * tcc_frac(lat, lon, h); }
inline double hcc_frac(double, double, double) { return 0.2; }
// Rain band along 46° N: peak 2 mm/h at hour 0 growing with time.
inline double band_mm_h(double lat) { return 2 * std::exp(-std::pow((lat - 46) / 0.75, 2)); }
/// Accumulated precipitation since the run's start (m), the form of ECMWF's tp.
inline double tp_m(double lat, double, double h) { return band_mm_h(lat) * h * (1 + h / 12) / 1000; }
// Pressure levels (index i of kLevels).
inline double u_pl(double, double lon, int i) { return 6 + 2 * i + 0.3 * (lon - 2); }
inline double v_pl(double lat, double, int i) { return -2 - i + 0.1 * (lat - 45); }
inline double t_pl_k(double lat, double, int i) { return 273.15 + 15 - 6.5 * kStdHeightM[i] / 1000 - 0.4 * (lat - 45); }
inline double gh_pl(double lat, double, int i) { return kStdHeightM[i] + 2 * (lat - 45); }
inline double r_pl(double, double, int i) { return kLevels[i] == 925 ? 92 : 55; }

struct FixtureSpec {
  double west = -6, south = 41, east = 11, north = 53, step = 0.25;
  long run_date = 20261216, run_hour = 12;
  std::vector<int> hours = {0, 3, 6};
  bool pressure_levels = true;
  std::set<std::string> skip;  // "2t" (everywhere) or "2t@6" (at hour 6 only)
  bool one_file_per_step = false;
  /// NOAA's GFS forms: centre kwbc, "prmsl", covers in % with the layer covers as "tcc" of
  /// the low, middle and high cloud layers, and "tp" (kg m-2) accumulated in windows that
  /// restart every 6 h (0-3, 0-6, 6-9, 6-12 h...).
  bool noaa = false;
};

/// Writes the run as GRIB2 (one file, or one per step named <stem>_<hour>.grib2); answers
/// the files written. Throws std::runtime_error.
std::vector<std::filesystem::path> write_fixture(const std::filesystem::path& path, const FixtureSpec& spec);

}  // namespace skarvel::weather_fixture
