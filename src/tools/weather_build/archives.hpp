#pragma once
// The archives of one valid time of a run: wind, temperature, isobars, cloud, precipitation and
// the point profiles, each a PMTiles archive written to the staging folder.

#include "tools/weather_build/build.hpp"
#include "tools/weather_build/grib.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace skarvel::weather_build {

inline constexpr double kZoneSizeDeg = 5;
inline constexpr int kRasterMaxZoom = 5;
inline constexpr int kWindMaxZoom = 6;
inline constexpr int kTemperatureMaxZoom = 6;
inline constexpr int kIsobarMaxZoom = 5;
inline constexpr double kIsobarIntervalHpa = 4;

using FieldMap = std::map<std::string, Field>;

// The field of that name, or null when the run has none (or an empty one).
const Field* find(const FieldMap& f, const std::string& name);

struct TimeInput {
  std::int64_t valid_time = 0;
  FieldMap fields;
  Field rate;  // precipitation rate (mm/h), empty without precipitation fields
};

struct Context {
  std::string run_id, run_at, prefix;
  Region bounds, zones;
  int profile_zoom = 0;
  double step = 0.25;
  std::vector<std::string> wind_levels;  // "surface", "850hPa"...
  bool has_temperature = false, has_isobars = false, has_weather = false;
  std::filesystem::path staging;  // folder of the publication's keys while they are written
};

// The archives of one valid time, by slot: "profile", "cloud", "precipitation",
// "wind:<level>", "temperature", "isobars", in the order they are listed.
std::vector<std::string> time_slots(const Context& cx);

// One archive of one valid time, written to the staging folder.
BuiltArchive build_slot(const Context& cx, const TimeInput& in, const std::string& slot);

}  // namespace skarvel::weather_build
