// GRIB2 through the ecCodes C API: an index of the messages of the files of one run (keys
// only), then the values of one message cut to the region the build needs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace skarvel::weather_build {

/// A regular latitude-longitude grid as the message carries it.
struct GribGrid {
  long ni = 0, nj = 0;
  double lat_first = 0, lon_first = 0;  // first point (degrees)
  double di = 0, dj = 0;                // increments (degrees, positive)
  bool j_positive = false;              // rows from south to north
  friend bool operator==(const GribGrid&, const GribGrid&) = default;
  [[nodiscard]] double north() const noexcept { return j_positive ? lat_first + (nj - 1) * dj : lat_first; }
  [[nodiscard]] double south() const noexcept { return j_positive ? lat_first : lat_first - (nj - 1) * dj; }
  /// True when the columns go round the globe.
  [[nodiscard]] bool global_lon() const noexcept { return ni * di > 359.999; }
};

struct GribMessage {
  std::size_t file = 0;
  long offset = 0;            // byte offset of the message in its file
  long length = 0;            // its length in bytes
  std::string short_name;     // ecCodes short name
  std::string level_type;     // typeOfLevel
  long level = 0;
  std::string step_type;      // instant, accum, avg...
  long start_step_h = 0, end_step_h = 0;
  std::int64_t run_time = 0;    // Unix seconds
  std::int64_t valid_time = 0;  // Unix seconds
  std::string units;
  std::string grid_type;
  std::string centre;  // originating centre ("ecmf", "kwbc"...)
  GribGrid grid;
  bool scans_ok = true;  // i west to east, rows of consecutive i
  bool grid_ok = true;   // finite, positive increments within one globe
  bool steps_ok = true;  // a known time unit, steps from the run to a year after it
};

/// A field on a lattice cut from the message's grid: rows from north to south.
struct Field {
  double north = 0, west = 0, step_lat = 0, step_lon = 0;
  int width = 0, height = 0;
  std::vector<float> values;  // NaN = missing
  bool bitmap = false;         // the message marks missing points (NaN there is no fault)
  std::size_t non_finite = 0;  // values of the cut that no float holds (NaN, 3e38...), not marked missing
  [[nodiscard]] bool empty() const noexcept { return values.empty(); }
  /// Bilinear value at a point (longitude taken modulo 360 into the lattice), NaN outside or
  /// next to a missing value.
  [[nodiscard]] float at(double lat, double lon) const noexcept;
  /// The same value in two steps, for many points on few rows and columns: where a latitude
  /// falls between rows, where a longitude falls between columns, then the value there.
  struct Axis {
    bool inside = false;
    int i0 = 0, i1 = 0;  // lattice row or column before and after the point
    double f = 0;        // fraction of the way from i0 to i1
  };
  [[nodiscard]] Axis row_axis(double lat) const noexcept;
  [[nodiscard]] Axis column_axis(double lon) const noexcept;
  [[nodiscard]] float at(const Axis& row, const Axis& column) const noexcept;
};

/// Region cut out of every grid: the lattice rows and columns covering it plus one cell.
struct Region {
  double west = 0, south = 0, east = 0, north = 0;
};

/// Thrown for a file that ecCodes cannot read to its end (truncated, damaged).
class GribReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Thrown for a file with no GRIB message at all (empty, what a failed download leaves).
class GribEmptyFile : public GribReadError {
 public:
  using GribReadError::GribReadError;
};

/// Every message of the file, keys only. Throws GribReadError (GribEmptyFile without any message).
[[nodiscard]] std::vector<GribMessage> index_grib_file(const std::filesystem::path& path, std::size_t file_number);

/// The values of a message, cut to `region` and converted by `scale` and `offset`
/// (value × scale + offset). Throws GribReadError.
[[nodiscard]] Field read_field(const std::filesystem::path& path, const GribMessage& m, const Region& region,
                               double scale = 1, double offset = 0);

/// Longitude `lon` moved by whole turns to the first one at or after `from` (less a
/// hair), so a grid that starts at 0° E covers 5° W as 355°.
[[nodiscard]] double lon_from(double lon, double from) noexcept;

}  // namespace skarvel::weather_build
