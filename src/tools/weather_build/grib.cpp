#include "tools/weather_build/grib.hpp"

#include <eccodes.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace skarvel::weather_build {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
struct HandleDeleter {
  void operator()(codes_handle* h) const noexcept { codes_handle_delete(h); }
};
using HandlePtr = std::unique_ptr<codes_handle, HandleDeleter>;

FilePtr open_file(const std::filesystem::path& path) {
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) throw GribReadError("ouverture impossible");
  return f;
}

long get_long(codes_handle* h, const char* key, long fallback = 0) {
  long v = fallback;
  if (codes_get_long(h, key, &v) != CODES_SUCCESS) return fallback;
  return v;
}
double get_double(codes_handle* h, const char* key, double fallback = 0) {
  double v = fallback;
  if (codes_get_double(h, key, &v) != CODES_SUCCESS) return fallback;
  return v;
}
std::string get_string(codes_handle* h, const char* key) {
  char buf[256];
  std::size_t len = sizeof buf;
  if (codes_get_string(h, key, buf, &len) != CODES_SUCCESS) return {};
  return std::string(buf, len > 0 && buf[len - 1] == '\0' ? len - 1 : len);
}

// YYYYMMDD and HHMM to Unix seconds (UTC).
std::int64_t unix_time(long date, long hhmm) {
  if (date < 0 || date > 99991231 || hhmm < 0 || hhmm > 2359) return 0;
  std::tm t{};
  t.tm_year = static_cast<int>(date / 10000) - 1900;
  t.tm_mon = static_cast<int>(date / 100 % 100) - 1;
  t.tm_mday = static_cast<int>(date % 100);
  t.tm_hour = static_cast<int>(hhmm / 100);
  t.tm_min = static_cast<int>(hhmm % 100);
  return static_cast<std::int64_t>(timegm(&t));
}

}  // namespace

double lon_from(double lon, double from) noexcept {
  if (!std::isfinite(lon) || !std::isfinite(from)) return lon;
  // Whole turns at once: a loop of 360° steps never ends on a far-off origin.
  double l = from + std::fmod(lon - from, 360.0);
  if (l < from - 1e-9) l += 360;
  if (l >= from + 360 - 1e-9) l -= 360;
  return l;
}

Field::Axis Field::row_axis(double lat) const noexcept {
  Axis a;
  const double y = (north - lat) / step_lat;
  a.inside = !(y < -1e-9 || y > height - 1 + 1e-9);
  const int r = std::min(std::max(0, static_cast<int>(std::floor(y))), std::max(0, height - 2));
  a.i0 = r;
  a.i1 = std::min(r + 1, height - 1);
  a.f = std::clamp(y - r, 0.0, 1.0);
  return a;
}

Field::Axis Field::column_axis(double lon) const noexcept {
  Axis a;
  const double x = (lon_from(lon, west) - west) / step_lon;
  a.inside = !(x < -1e-9 || x > width - 1 + 1e-9);
  const int c = std::min(std::max(0, static_cast<int>(std::floor(x))), std::max(0, width - 2));
  a.i0 = c;
  a.i1 = std::min(c + 1, width - 1);
  a.f = std::clamp(x - c, 0.0, 1.0);
  return a;
}

float Field::at(const Axis& row, const Axis& column) const noexcept {
  if (values.empty() || !row.inside || !column.inside) return NAN;
  const std::size_t r0 = static_cast<std::size_t>(row.i0) * width, r1 = static_cast<std::size_t>(row.i1) * width;
  const double a = values[r0 + column.i0], b = values[r0 + column.i1], d = values[r1 + column.i0], e = values[r1 + column.i1];
  const double fx = column.f, fy = row.f;
  // A node hit exactly needs only its own value.
  if (fx < 1e-9 && fy < 1e-9) return static_cast<float>(a);
  const double top = fx < 1e-9 ? a : a + (b - a) * fx;
  const double bottom = fx < 1e-9 ? d : d + (e - d) * fx;
  return static_cast<float>(fy < 1e-9 ? top : top + (bottom - top) * fy);
}

float Field::at(double lat, double lon) const noexcept {
  if (values.empty()) return NAN;
  return at(row_axis(lat), column_axis(lon));
}

namespace {

// Reading the computed keys of a message (short name, level type, steps, grid in degrees)
// costs ecCodes far more than its coded numbers, and runs under its global locks. They are
// functions of those numbers: each is worked out once for every distinct set of the numbers
// it is made from, and taken from this memory for the other messages.
long raw_long(codes_handle* h, const char* key) {
  long v = 0;
  return codes_get_long(h, key, &v) == CODES_SUCCESS ? v : std::numeric_limits<long>::min();
}
std::vector<long> raw_keys(codes_handle* h, std::initializer_list<const char*> keys) {
  std::vector<long> out;
  out.reserve(keys.size());
  for (const char* k : keys) out.push_back(raw_long(h, k));
  return out;
}

struct Identity {  // what the message is
  std::string short_name, level_type, step_type, units, centre;
  long level = 0;
};
struct Steps {  // when it is valid, relative to the run
  long start_h = 0, end_h = 0;
  std::int64_t run_time = 0, valid_time = 0;
  bool ok = true;  // known time unit, steps from 0 to a year
};
struct GridKeys {
  std::string grid_type;
  GribGrid grid;
  bool scans_ok = true;
  bool grid_ok = true;
};

// A lattice on the globe that the cut below can walk: finite numbers, positive steps, at most
// one turn of longitude and a half of latitude.
bool plausible_grid(const GribGrid& g) {
  auto finite = [](double v) { return std::isfinite(v); };
  if (g.ni < 2 || g.nj < 2 || g.ni > 1'000'000 || g.nj > 1'000'000 || g.ni * g.nj > 120'000'000L) return false;  // 0.025° over the globe
  if (!finite(g.di) || !finite(g.dj) || !finite(g.lat_first) || !finite(g.lon_first)) return false;
  if (g.di < 1e-6 || g.dj < 1e-6 || g.di > 180 || g.dj > 90) return false;
  if (std::abs(g.lat_first) > 90 + 1e-6 || std::abs(g.lon_first) > 720) return false;
  if ((g.ni - 1) * g.di > 360 + 1e-6 || (g.nj - 1) * g.dj > 180 + 1e-6) return false;
  return std::abs(g.north()) <= 90 + 1e-6 && std::abs(g.south()) <= 90 + 1e-6;
}

template <typename V>
class Memory {
 public:
  template <typename Make>
  V get(const std::vector<long>& key, Make&& make) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = known_.find(key); it != known_.end()) return it->second;
    }
    V v = make();
    std::lock_guard lock(mutex_);
    // A run has a few hundred distinct sets; a file of ever different headers does not fill
    // the memory.
    if (known_.size() >= 4096) known_.clear();
    known_.emplace(key, v);
    return v;
  }

 private:
  std::mutex mutex_;
  std::map<std::vector<long>, V> known_;
};

Identity identity_of(codes_handle* h) {
  static Memory<Identity> memory;
  const auto key = raw_keys(h, {"discipline", "centre", "subCentre", "tablesVersion", "localTablesVersion",
                                "productionStatusOfProcessedData", "typeOfProcessedData", "localDefinitionNumber",
                                "productDefinitionTemplateNumber", "parameterCategory", "parameterNumber",
                                "typeOfGeneratingProcess", "typeOfFirstFixedSurface", "scaleFactorOfFirstFixedSurface",
                                "scaledValueOfFirstFixedSurface", "typeOfSecondFixedSurface", "scaleFactorOfSecondFixedSurface",
                                "scaledValueOfSecondFixedSurface", "typeOfStatisticalProcessing", "numberOfTimeRange",
                                "typeOfTimeIncrement", "lengthOfTimeRange", "indicatorOfUnitForTimeRange",
                                "typeOfEnsembleForecast", "NV"});
  return memory.get(key, [&] {
    Identity id;
    id.short_name = get_string(h, "shortName");
    id.level_type = get_string(h, "typeOfLevel");
    id.level = get_long(h, "level");
    id.step_type = get_string(h, "stepType");
    id.units = get_string(h, "units");
    id.centre = get_string(h, "centre");
    return id;
  });
}

Steps steps_of(codes_handle* h) {
  static Memory<Steps> memory;
  const auto key = raw_keys(h, {"dataDate", "dataTime", "productDefinitionTemplateNumber", "forecastTime",
                                "indicatorOfUnitOfTimeRange", "typeOfStatisticalProcessing", "numberOfTimeRange",
                                "typeOfTimeIncrement", "lengthOfTimeRange", "indicatorOfUnitForTimeRange",
                                "yearOfEndOfOverallTimeInterval", "monthOfEndOfOverallTimeInterval",
                                "dayOfEndOfOverallTimeInterval", "hourOfEndOfOverallTimeInterval",
                                "minuteOfEndOfOverallTimeInterval", "secondOfEndOfOverallTimeInterval"});
  return memory.get(key, [&] {
    Steps s;
    // Units of the forecast time a run uses (minute, hour, day, 3, 6 or 12 hours, second).
    // ecCodes divides by an unknown one (SIGFPE), or turns it into steps it then walks day by
    // day for ever: the raw numbers are checked before it is asked for the steps.
    auto known_unit = [](long u) { return u == 0 || u == 1 || u == 2 || u == 10 || u == 11 || u == 12 || u == 13; };
    constexpr long kYearInSeconds = 366L * 24 * 3600;  // the largest raw count of any unit
    const long forecast = get_long(h, "forecastTime", -1);
    s.ok = known_unit(get_long(h, "indicatorOfUnitOfTimeRange", -1)) && forecast >= 0 && forecast <= kYearInSeconds;
    if (s.ok && codes_is_defined(h, "indicatorOfUnitForTimeRange")) {  // a statistical window
      const long length = get_long(h, "lengthOfTimeRange", -1);
      s.ok = known_unit(get_long(h, "indicatorOfUnitForTimeRange", -1)) && length >= 0 && length <= kYearInSeconds;
    }
    if (s.ok) {
      codes_set_long(h, "stepUnits", 1);
      s.start_h = get_long(h, "startStep", -1);
      s.end_h = get_long(h, "endStep", -1);
    }
    // At most a year ahead, never before the run.
    s.ok = s.ok && s.start_h >= 0 && s.end_h >= s.start_h && s.end_h <= 24 * 366;
    s.run_time = unix_time(get_long(h, "dataDate"), get_long(h, "dataTime"));
    // The valid time is the end of the step (ecCodes' validityDate, worked out here without
    // its date walk).
    s.valid_time = s.run_time + static_cast<std::int64_t>(s.ok ? s.end_h : 0) * 3600;
    return s;
  });
}

GridKeys grid_of(codes_handle* h) {
  static Memory<GridKeys> memory;
  const auto key = raw_keys(h, {"gridDefinitionTemplateNumber", "numberOfDataPoints", "numberOfOctectsForNumberOfPoints",
                                "interpretationOfNumberOfPoints", "shapeOfTheEarth", "Ni", "Nj",
                                "basicAngleOfTheInitialProductionDomain", "subdivisionsOfBasicAngle",
                                "latitudeOfFirstGridPoint", "longitudeOfFirstGridPoint", "resolutionAndComponentFlags",
                                "latitudeOfLastGridPoint", "longitudeOfLastGridPoint", "iDirectionIncrement",
                                "jDirectionIncrement", "scanningMode"});
  return memory.get(key, [&] {
    GridKeys g;
    g.grid_type = get_string(h, "gridType");
    if (g.grid_type == "regular_ll") {
      g.grid.ni = get_long(h, "Ni");
      g.grid.nj = get_long(h, "Nj");
      g.grid.lat_first = get_double(h, "latitudeOfFirstGridPointInDegrees");
      g.grid.lon_first = get_double(h, "longitudeOfFirstGridPointInDegrees");
      g.grid.di = std::abs(get_double(h, "iDirectionIncrementInDegrees", NAN));
      g.grid.dj = std::abs(get_double(h, "jDirectionIncrementInDegrees", NAN));
      g.grid.j_positive = get_long(h, "jScansPositively") != 0;
      g.scans_ok = get_long(h, "iScansNegatively") == 0 && get_long(h, "jPointsAreConsecutive") == 0;
      // A grid may leave its increments out (its flags say so): it then spans its first and
      // last points. Increments flagged as given but "missing" (-1e100 in ecCodes) stay
      // invalid and the grid is refused.
      const double lat_last = get_double(h, "latitudeOfLastGridPointInDegrees", NAN);
      const double lon_last = get_double(h, "longitudeOfLastGridPointInDegrees", NAN);
      if (get_long(h, "jDirectionIncrementGiven", 1) == 0 && g.grid.nj > 1) g.grid.dj = std::abs(lat_last - g.grid.lat_first) / static_cast<double>(g.grid.nj - 1);
      if (get_long(h, "iDirectionIncrementGiven", 1) == 0 && g.grid.ni > 1 && std::isfinite(lon_last) && std::isfinite(g.grid.lon_first)) {
        double span = std::fmod(lon_last - g.grid.lon_first, 360.0);
        if (span < 0) span += 360;
        g.grid.di = span / static_cast<double>(g.grid.ni - 1);
      }
      g.grid_ok = plausible_grid(g.grid);
    }
    return g;
  });
}

}  // namespace

namespace {

// The keys of one message, from its header sections.
GribMessage message_keys(codes_handle* h, std::size_t file_number, long offset, long length) {
  GribMessage m;
  m.file = file_number;
  m.offset = offset;
  m.length = length;
  Identity id = identity_of(h);
  m.short_name = std::move(id.short_name);
  m.level_type = std::move(id.level_type);
  m.level = id.level;
  m.step_type = std::move(id.step_type);
  m.units = std::move(id.units);
  m.centre = std::move(id.centre);
  const Steps s = steps_of(h);
  m.start_step_h = s.start_h;
  m.end_step_h = s.end_h;
  m.run_time = s.run_time;
  m.valid_time = s.valid_time;
  m.steps_ok = s.ok;
  GridKeys g = grid_of(h);
  m.grid_type = std::move(g.grid_type);
  m.grid = g.grid;
  m.scans_ok = g.scans_ok;
  m.grid_ok = g.grid_ok;
  return m;
}

// The file through ecCodes' own reader (any edition).
std::vector<GribMessage> index_with_reader(const std::filesystem::path& path, std::size_t file_number) {
  FilePtr f = open_file(path);
  std::fseek(f.get(), 0, SEEK_END);
  const long size = std::ftell(f.get());
  std::fseek(f.get(), 0, SEEK_SET);
  std::vector<GribMessage> out;
  long end_of_last = 0;
  for (;;) {
    int err = 0;
    // Headers only: the data sections are not decoded.
    HandlePtr h(grib_new_from_file(nullptr, f.get(), 1, &err));
    if (!h) {
      if (err != CODES_SUCCESS && err != CODES_END_OF_FILE) throw GribReadError(codes_get_error_message(err));
      break;
    }
    const long offset = get_long(h.get(), "offset", -1);
    const long length = get_long(h.get(), "totalLength", 0);
    if (offset < 0) throw GribReadError("position de message inconnue");
    end_of_last = offset + length;
    out.push_back(message_keys(h.get(), file_number, offset, length));
  }
  // ecCodes skips bytes it does not recognise: a tail after the last whole message is a
  // message cut short.
  if (size - end_of_last > 4 || end_of_last > size) throw GribReadError("fin de fichier tronquée");
  if (out.empty()) throw GribEmptyFile("aucun message");
  return out;
}

struct Mapping {
  void* at = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (at != MAP_FAILED) ::munmap(at, size);
  }
};

}  // namespace

std::vector<GribMessage> index_grib_file(const std::filesystem::path& path, std::size_t file_number) {
  // The file mapped, each GRIB2 message found by the length its section 0 gives and read by its
  // header sections alone: the data sections (nearly all of the bytes) are never touched.
  Mapping map;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw GribReadError("ouverture impossible");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      throw GribReadError("ouverture impossible");
    }
    map.size = static_cast<std::size_t>(st.st_size);
    if (map.size > 0) map.at = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map.size == 0) throw GribEmptyFile("fichier vide");
    if (map.at == MAP_FAILED) return index_with_reader(path, file_number);
    ::madvise(map.at, map.size, MADV_RANDOM);
  }
  const auto* p = static_cast<const unsigned char*>(map.at);
  std::vector<GribMessage> out;
  std::size_t pos = 0;
  for (;;) {
    // Bytes that are not a message are skipped, as ecCodes does, up to the next "GRIB".
    const void* found = ::memmem(p + pos, map.size - pos, "GRIB", 4);
    if (!found) {
      if (map.size - pos > 4) throw GribReadError("fin de fichier tronquée");
      break;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - p);
    if (map.size - at < 16) throw GribReadError("fin de fichier tronquée");
    if (p[at + 7] == 1) {
      // GRIB1, read by ecCodes' own reader, which allocates what the length claims: a claim
      // beyond the file is a message cut short (a large message's 120-byte units counted at
      // their least).
      const std::uint64_t len = std::uint64_t{p[at + 4]} << 16 | std::uint64_t{p[at + 5]} << 8 | p[at + 6];
      const std::uint64_t least = len & 0x800000 ? (len & 0x7fffff) * 120 - std::min<std::uint64_t>((len & 0x7fffff) * 120, 120) : len;
      if (least > map.size - at) throw GribReadError("fin de fichier tronquée");
      return index_with_reader(path, file_number);
    }
    if (p[at + 7] != 2) throw GribReadError("édition GRIB inconnue");
    std::uint64_t length = 0;
    for (int i = 8; i < 16; ++i) length = length << 8 | p[at + i];
    if (length < 16 || length > map.size - at) throw GribReadError("fin de fichier tronquée");
    if (std::memcmp(p + at + length - 4, "7777", 4) != 0) throw GribReadError("message sans fin 7777");
    HandlePtr h(codes_handle_new_from_partial_message(nullptr, p + at, static_cast<std::size_t>(length)));
    if (!h) throw GribReadError("message illisible");
    out.push_back(message_keys(h.get(), file_number, static_cast<long>(at), static_cast<long>(length)));
    pos = at + static_cast<std::size_t>(length);
  }
  if (out.empty()) throw GribEmptyFile("aucun message");
  return out;
}

Field read_field(const std::filesystem::path& path, const GribMessage& m, const Region& region, double scale,
                 double offset) {
  // The message's bytes in one read, into a buffer of the thread that ecCodes reads in place.
  thread_local std::vector<char> bytes;
  if (m.length <= 0) throw GribReadError("longueur de message inconnue");
  bytes.resize(static_cast<std::size_t>(m.length));
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw GribReadError("ouverture impossible");
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(m.offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != bytes.size()) throw GribReadError("message tronqué");
  }
  int err = 0;
  HandlePtr h(codes_handle_new_from_message(nullptr, bytes.data(), bytes.size()));
  if (!h) throw GribReadError("message illisible");
  std::size_t n = 0;
  if ((err = codes_get_size(h.get(), "values", &n)) != CODES_SUCCESS) throw GribReadError(codes_get_error_message(err));
  const GribGrid& g = m.grid;
  if (n != static_cast<std::size_t>(g.ni * g.nj)) throw GribReadError("nombre de valeurs incohérent");
  // One buffer per thread, never cleared: ecCodes writes every value.
  thread_local std::unique_ptr<double[]> buffer;
  thread_local std::size_t capacity = 0;
  if (capacity < n) {
    buffer.reset(new double[n]);
    capacity = n;
  }
  double* raw = buffer.get();
  if ((err = codes_get_double_array(h.get(), "values", raw, &n)) != CODES_SUCCESS)
    throw GribReadError(codes_get_error_message(err));
  const bool bitmap = get_long(h.get(), "bitmapPresent") != 0;
  const double missing = get_double(h.get(), "missingValue", 9999);

  // Lattice rows (north to south) and columns covering the region plus one cell.
  const double north = g.north();
  int r0 = static_cast<int>(std::floor((north - region.north) / g.dj + 1e-9)) - 1;
  int r1 = static_cast<int>(std::ceil((north - region.south) / g.dj - 1e-9)) + 1;
  r0 = std::max(r0, 0);
  r1 = std::min(r1, static_cast<int>(g.nj) - 1);
  double west = lon_from(region.west, g.lon_first);
  if (!g.global_lon()) {
    // A regional grid whose west edge is off the region's (6° W against a zone edge at 10° W):
    // the turn of the region that overlaps the grid the most, not the first one east of it.
    const double grid_east = g.lon_first + (g.ni - 1) * g.di, width = region.east - region.west;
    auto overlap = [&](double w) { return std::min(w + width, grid_east) - std::max(w, g.lon_first); };
    if (overlap(west - 360) > overlap(west)) west -= 360;
  }
  int c0 = static_cast<int>(std::floor((west - g.lon_first) / g.di + 1e-9)) - 1;
  int c1 = static_cast<int>(std::ceil((west + (region.east - region.west) - g.lon_first) / g.di - 1e-9)) + 1;
  if (!g.global_lon()) {
    c0 = std::max(c0, 0);
    c1 = std::min(c1, static_cast<int>(g.ni) - 1);
  }
  Field out;
  out.bitmap = bitmap;
  out.step_lat = g.dj;
  out.step_lon = g.di;
  out.north = north - r0 * g.dj;
  out.west = g.lon_first + c0 * g.di;
  out.height = std::max(0, r1 - r0 + 1);
  out.width = std::max(0, c1 - c0 + 1);
  out.values.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int r = 0; r < out.height; ++r) {
    const long src_row = g.j_positive ? g.nj - 1 - (r0 + r) : r0 + r;
    for (int c = 0; c < out.width; ++c) {
      long src_col = ((c0 + c) % g.ni + g.ni) % g.ni;
      const double v = raw[static_cast<std::size_t>(src_row * g.ni + src_col)];
      const bool absent = bitmap && v == missing;
      const double value = v * scale + offset;
      // A value no float can hold (a reference value of 3e38, NaN) is kept as such for the
      // build's range check, never published.
      const bool holds = std::isfinite(value) && std::abs(value) <= std::numeric_limits<float>::max();
      if (!absent && !holds) ++out.non_finite;
      out.values[static_cast<std::size_t>(r) * out.width + c] = absent || !holds ? NAN : static_cast<float>(value);
    }
  }
  return out;
}

}  // namespace skarvel::weather_build
