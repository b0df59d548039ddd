// The GRIB2 fields of the weather build: which messages it takes, in which unit it publishes
// them, and the checks on a run's set of messages and on each decoded field.
#pragma once
#include "tools/weather_build/build.hpp"
#include "tools/weather_build/grib.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace skarvel::weather_build {

/// The variable of a message ("u@850", "2t", "msl"...), or empty when the build does not use it.
[[nodiscard]] std::string var_of(const GribMessage& m);

/// value × scale + offset into the published unit.
[[nodiscard]] std::pair<double, double> conversion(const std::string& var, const std::string& units);

/// The time `t` (seconds since 1970, UTC) written by strftime's `format`.
[[nodiscard]] std::string utc_text(std::int64_t t, const char* format);

/// Whether the grid covers the region.
[[nodiscard]] bool covers(const GribGrid& g, const Region& b);

/// "u à 850 hPa", "2t".
[[nodiscard]] std::string field_label(const std::string& var);

/// Throws BuildError naming the file, the field and its valid time when the decoded field does
/// not cover the whole region with values a forecast can hold.
void check_field(const Field& f, const std::string& var, const GribMessage& m, const std::filesystem::path& file,
                 const Region& b);

/// The messages of one run, checked: one run, one grid, every announced field at every valid time.
struct RunFields {
  std::map<std::string, std::map<std::int64_t, GribMessage>> vars;  // var -> valid time -> message
  std::set<std::int64_t> times;
};

/// Indexes every GRIB2 file of the options (keys only, on `readers` threads) and checks the
/// set of messages. Throws BuildError with the sentence that names the fault.
[[nodiscard]] RunFields index_run_fields(const BuildOptions& opt, unsigned readers);

}  // namespace skarvel::weather_build
