// Build-time tool: converts NOAA ETOPO5 (NetCDF classic, variable ROSE, float32 metres, 2161
// rows from 90° S to 90° N and 4320 columns from 0° E at 1/12°) into the program's world
// relief stream: gzip of MDEM1, 4320 × 2160 samples, row 0 at 90° N, column 0 at 0° E.
// Usage: skarvel-etopo5-mdem1 <etopo5.cdf> <output.mdem1.gz>
#include "relief_writer.hpp"

#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kWidth = 4320, kRows = 2161, kHeight = 2160;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "etopo5-mdem1: %s\n", what.c_str());
  std::exit(1);
}

void check(int rc, const char* what) {
  if (rc != NC_NOERR) fail(std::string(what) + ": " + nc_strerror(rc));
}

std::size_t dim_length(int nc, const char* name) {
  int id;
  check(nc_inq_dimid(nc, name, &id), name);
  std::size_t len;
  check(nc_inq_dimlen(nc, id, &len), name);
  return len;
}

double coordinate(int nc, const char* name, std::size_t index) {
  int id;
  check(nc_inq_varid(nc, name, &id), name);
  double v;
  check(nc_get_var1_double(nc, id, &index, &v), name);
  return v;
}

// Metres to a signed 16-bit sample: rounded half away from zero, saturated.
std::int16_t to_sample(float metres) {
  const double r = std::round(static_cast<double>(metres));
  if (r <= std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
  if (r >= std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: skarvel-etopo5-mdem1 <etopo5.cdf> <output.mdem1.gz>");
  int nc;
  check(nc_open(argv[1], NC_NOWRITE, &nc), argv[1]);
  if (dim_length(nc, "ETOPO05_X") != kWidth || dim_length(nc, "ETOPO05_Y") != kRows)
    fail("dimensions ETOPO05_X × ETOPO05_Y attendues 4320 × 2161");
  // The grid this tool expects: columns from 0° E, rows from 90° S to 90° N.
  if (std::abs(coordinate(nc, "ETOPO05_X", 0)) > 1e-6 || std::abs(coordinate(nc, "ETOPO05_Y", 0) + 90) > 1e-6 ||
      std::abs(coordinate(nc, "ETOPO05_Y", kRows - 1) - 90) > 1e-6)
    fail("géoréférence inattendue (0° E, 90° S à 90° N)");

  int var, ndims, dims[2];
  check(nc_inq_varid(nc, "ROSE", &var), "ROSE");
  check(nc_inq_varndims(nc, var, &ndims), "ROSE");
  if (ndims != 2) fail("ROSE n'a pas deux dimensions");
  check(nc_inq_vardimid(nc, var, dims), "ROSE");
  int ydim, xdim;
  check(nc_inq_dimid(nc, "ETOPO05_Y", &ydim), "ETOPO05_Y");
  check(nc_inq_dimid(nc, "ETOPO05_X", &xdim), "ETOPO05_X");
  if (dims[0] != ydim || dims[1] != xdim) fail("ROSE doit être indexé (ETOPO05_Y, ETOPO05_X)");
  float missing = -1e34f;
  if (nc_get_att_float(nc, var, "missing_value", &missing) != NC_NOERR) missing = -1e34f;

  std::vector<float> grid(kRows * kWidth);
  check(nc_get_var_float(nc, var, grid.data()), "lecture ROSE");
  nc_close(nc);

  // Output row r lies at 90 - r/12 degrees: source row 2160 - r (the 90° S row is dropped).
  std::vector<std::int16_t> samples(kWidth * kHeight);
  std::size_t bad = 0;
  for (std::size_t r = 0; r < kHeight; ++r) {
    const float* src = grid.data() + (kRows - 1 - r) * kWidth;
    for (std::size_t c = 0; c < kWidth; ++c) {
      const float v = src[c];
      if (!std::isfinite(v) || v == missing || std::abs(v) > 20000) {
        ++bad;
        samples[r * kWidth + c] = 0;
      } else {
        samples[r * kWidth + c] = to_sample(v);
      }
    }
  }
  if (bad) fail(std::to_string(bad) + " échantillons manquants ou hors limites");

  const std::string stream = skarvel::relief_tools::gzip_bytes(
      skarvel::relief_tools::mdem1_raw(kWidth, kHeight, samples), 9);
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out.parent_path());
  const auto tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    if (!f) fail("écriture " + tmp);
  }
  std::filesystem::rename(tmp, out);
  return 0;
}
