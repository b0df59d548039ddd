/*
 * Selects the GRIB2 messages the build needs, sorts them by variable and valid time, and refuses a
 * set that is incomplete or inconsistent. index_run_fields indexes the files in parallel, names
 * each message through var_of, and then checks run, grid, required variables and valid times in
 * that order. check_field comes later, on one decoded field, whose values must already be in the
 * unit that conversion leads to, since the plausible ranges are expressed in it. Variable names
 * are the shared key: an '@' followed by a level marks a pressure field, and the helpers strip it
 * to find the base name.
 */
#include "tools/weather_build/fields.hpp"

#include "tools/weather_build/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace skarvel::weather_build {
namespace {

namespace stdfs = std::filesystem;

// Must accept each name in kPressureVars: one missing here would be dropped by var_of and then
// reported as absent from the files.
bool is_pressure_name(const std::string& s) { return s == "u" || s == "v" || s == "t" || s == "gh" || s == "r"; }

// The fields every run must carry, for every valid time: the profile archives announce them
// all (the pressure ones only in a run that has pressure levels).
constexpr const char* kSurfaceVars[] = {"10u", "10v", "2t", "msl", "tcc", "lcc", "mcc", "hcc"};
// Combined with the nine published levels, these five names make 45 required fields as soon as one
// pressure field is present.
constexpr const char* kPressureVars[] = {"u", "v", "t", "gh", "r"};

}  // namespace

// The variable of a message, or empty when the build does not use it.
std::string var_of(const GribMessage& m) {
  // Pressure messages are settled entirely here, so a level outside kPressureLevels, such as 950,
  // is ignored rather than refused. Wind u at 850 becomes "u@850".
  if (m.level_type == "isobaricInhPa") {
    if (!is_pressure_name(m.short_name)) return {};
    if (std::find(std::begin(kPressureLevels), std::end(kPressureLevels), m.level) == std::end(kPressureLevels)) return {};
    return m.short_name + "@" + std::to_string(m.level);
  }
  // Wider than kSurfaceVars: sp, z and orog are taken when present but not required, and tp and
  // prate are alternatives.
  static const std::set<std::string> surface = {"10u", "10v", "2t", "msl", "tcc", "lcc", "mcc", "hcc", "tp", "prate", "sp", "z", "orog"};
  if (m.short_name == "prmsl") return "msl";  // NOAA's name of the mean sea-level pressure
  if (m.short_name == "tcc") {
    // NOAA publishes the layer covers as total cover of a cloud layer.
    if (m.level_type == "lowCloudLayer") return "lcc";
    if (m.level_type == "middleCloudLayer") return "mcc";
    if (m.level_type == "highCloudLayer") return "hcc";
    // These partial covers share the short name of the total cover; kept, they would compete with
    // it for the same key and valid time.
    if (m.level_type == "boundaryLayerCloudLayer" || m.level_type == "convectiveCloudLayer") return {};
  }
  // Geopotential height at the surface is the height of the terrain, so it shares the key of orog.
  if (m.short_name == "gh" && m.level_type == "surface") return "orog";
  if (m.short_name == "z" && m.level_type != "surface") return {};
  return surface.count(m.short_name) ? m.short_name : std::string();
}

// value × scale + offset into the published unit.
std::pair<double, double> conversion(const std::string& var, const std::string& units) {
  // The level plays no part in the unit, so "t@850" converts like "t".
  const std::string base = var.substr(0, var.find('@'));
  // 293.15 K becomes 20 °C. A unit other than K is taken as already Celsius.
  if (base == "t" || base == "2t") return {1, units == "K" ? -273.15 : 0};
  // 101325 Pa becomes 1013.25 hPa; a unit other than Pa is taken as hPa.
  if (base == "msl" || base == "sp") return {units == "Pa" ? 0.01 : 1, 0};
  // A cover not given in percent is taken as a fraction, so 0.75 becomes 75.
  if (base == "tcc" || base == "lcc" || base == "mcc" || base == "hcc") return {units == "%" ? 1 : 100, 0};
  // Divides geopotential by standard gravity to get metres: 9806.65 becomes 1000.
  if (base == "z") return {1 / 9.80665, 0};
  if (base == "tp") return {units == "m" ? 1000 : 1, 0};          // mm
  // A rate of 1 kg per square metre per second is 1 mm of water per second, hence 3600 for an
  // hour; metres per second need a further factor of 1000. So 0.0005 becomes 1.8 mm/h.
  if (base == "prate") return {units == "m s**-1" ? 3.6e6 : 3600, 0};  // mm/h
  return {1, 0};
}

std::string utc_text(std::int64_t t, const char* format) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // The reentrant form writes into the local tm, so concurrent calls share no buffer.
  gmtime_r(&tt, &tm);
  // The formatted text must fit in 64 bytes with its terminating zero.
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

bool covers(const GribGrid& g, const Region& b) {
  // The small tolerance absorbs rounding when the region's edge lies exactly on the grid's edge.
  if (g.south() > b.south + 1e-6 || g.north() < b.north - 1e-6) return false;
  if (g.global_lon()) return true;
  // Longitudes are compared on the grid's own count, starting from its first column. The region's
  // width is added to the shifted west edge, instead of shifting east separately, so both edges
  // stay on the same turn.
  const double w = lon_from(b.west, g.lon_first);
  return w + (b.east - b.west) <= g.lon_first + (g.ni - 1) * g.di + 1e-6;
}

namespace {

// What a value of the variable can be on this planet, in the published unit (packing may
// overshoot a bound by a hair). Anything outside is a damaged or forged message.
struct Plausible {
  // Both bounds are accepted values; check_field refuses only what lies beyond them.
  double low, high;
  const char* unit;
};
Plausible plausible(const std::string& var) {
  const std::string base = var.substr(0, var.find('@'));
  if (base == "t" || base == "2t") return {-110, 70, "°C"};
  if (base == "u" || base == "v" || base == "10u" || base == "10v") return {-250, 250, "m/s"};
  if (base == "msl") return {850, 1100, "hPa"};
  if (base == "sp") return {300, 1100, "hPa"};
  if (base == "tcc" || base == "lcc" || base == "mcc" || base == "hcc") return {-0.5, 100.5, "%"};
  if (base == "r") return {-0.5, 160, "%"};
  if (base == "gh") return {-1500, 40000, "m"};
  // Both are heights in metres by now, z having been divided in conversion, so they share one
  // range.
  if (base == "z" || base == "orog") return {-1500, 9000, "m"};
  if (base == "tp") return {-1, 10000, "mm"};
  if (base == "prate") return {-0.1, 1000, "mm/h"};
  // An unlisted variable gets a very wide range and no unit, and check_field then leaves out the
  // space before the unit.
  return {-1e6, 1e6, ""};
}

}  // namespace

// "u à 850 hPa", "2t".
std::string field_label(const std::string& var) {
  const auto at = var.find('@');
  return at == std::string::npos ? var : var.substr(0, at) + " à " + var.substr(at + 1) + " hPa";
}

// A decoded field is published only when it covers the whole requested area with values a
// forecast can hold; otherwise one sentence names the file, the field and its valid time.
void check_field(const Field& f, const std::string& var, const GribMessage& m, const stdfs::path& file, const Region& b) {
  // Built before the checks because each refusal below begins with it.
  const std::string where = "Le champ GRIB2 " + field_label(var) + " du fichier " + file.filename().string() + " (échéance " +
                            utc_text(m.valid_time, "%Y-%m-%d %H:%M UTC") + ")";
  // Checking the four edges first means the scan below can concern itself with values alone.
  const Field::Axis north = f.row_axis(b.north), south = f.row_axis(b.south);
  const Field::Axis west = f.column_axis(b.west), east = f.column_axis(b.east);
  if (f.empty() || !north.inside || !south.inside || !west.inside || !east.inside)
    throw BuildError(where + " ne couvre pas toute l’emprise demandée : rien n’a été écrit.");
  const Plausible range = plausible(var);
  // x0 is the distance from the field's west edge to the region's, so x below counts degrees
  // eastward from the region's west edge. With a field starting at -10, a region from -5 to 5 and
  // a step of 0.5, columns 10 to 30 are examined.
  const double x0 = lon_from(b.west, f.west) - f.west, width = b.east - b.west;
  std::size_t present = 0, absent = 0;
  for (int r = 0; r < f.height; ++r) {
    const double lat = f.north - r * f.step_lat;
    if (lat > b.north + 1e-9 || lat < b.south - 1e-9) continue;
    for (int c = 0; c < f.width; ++c) {
      const double x = c * f.step_lon - x0;
      if (x < -1e-9 || x > width + 1e-9) continue;
      const float v = f.values[static_cast<std::size_t>(r) * f.width + c];
      // A missing value is only counted here, because whether it is allowed depends on the bitmap,
      // checked after the scan.
      if (std::isnan(v)) {
        ++absent;
        continue;
      }
      ++present;
      // An infinite value fails this comparison too, so it is reported as impossible with its
      // location in the run.
      if (v < range.low || v > range.high) {
        char value[32];
        std::snprintf(value, sizeof value, "%.4g", static_cast<double>(v));
        throw BuildError(where + " a des valeurs impossibles (" + value + (range.unit[0] ? " " : "") + range.unit +
                         ") : rien n’a été écrit.");
      }
    }
  }
  // Gaps are accepted only from a message that declares them with a bitmap. A nonzero non_finite
  // count refuses the field whatever the scan of the region found.
  if (f.non_finite > 0 || (absent > 0 && !f.bitmap))
    throw BuildError(where + " a des valeurs impossibles (non numériques) : rien n’a été écrit.");
  // A bitmap may mask the whole region, which passes the previous test but leaves nothing to
  // publish.
  if (present == 0) throw BuildError(where + " n’a aucune valeur sur l’emprise demandée : rien n’a été écrit.");
}

RunFields index_run_fields(const BuildOptions& opt, unsigned readers) {
  std::vector<GribMessage> all;
  {
    // One slot per file lets the threads write without a lock, and joining the slots in option
    // order keeps the result independent of which thread finishes first.
    std::vector<std::vector<GribMessage>> parts(opt.gribs.size());
    try {
      // The index passed along comes back as m.file, which the messages below use to name the file
      // at fault.
      parallel_for(opt.gribs.size(), readers, [&](std::size_t i) { parts[i] = index_grib_file(opt.gribs[i], i); });
    } catch (const IndexedError& e) {
      try {
        // Rethrowing the stored exception recovers its type, which decides the sentence; e.index
        // tells which file failed.
        std::rethrow_exception(e.error);
      } catch (const GribEmptyFile&) {
        throw BuildError("Le fichier GRIB2 " + opt.gribs[e.index].filename().string() +
                         " est vide ou ne contient aucun message GRIB2 (téléchargement interrompu ?) : rien n’a été écrit.");
      } catch (const GribReadError&) {
        throw BuildError("Le fichier GRIB2 " + opt.gribs[e.index].filename().string() + " est tronqué ou illisible : rien n’a été écrit.");
      }
    }
    for (auto& part : parts) all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  std::map<std::string, std::map<std::int64_t, GribMessage>> vars;  // var -> valid time -> message
  for (const auto& m : all) {
    const std::string var = var_of(m);
    // Unused messages leave before the checks, so an odd grid or an unreadable step in one of them
    // does not stop the build.
    if (var.empty()) continue;
    if (m.grid_type != "regular_ll" || !m.scans_ok)
      throw BuildError("Le champ GRIB2 " + m.short_name + " n’est pas sur une grille régulière en latitude et longitude : rien n’a été écrit.");
    // Has to precede the insertion below, which uses the valid time as a key.
    if (!m.steps_ok)
      throw BuildError("Le champ GRIB2 " + field_label(var) + " du fichier " + opt.gribs[m.file].filename().string() +
                       " a une échéance illisible (unité de temps inconnue ou pas de prévision impossible) : rien n’a été écrit.");
    if (!m.grid_ok)
      throw BuildError("Le champ GRIB2 " + field_label(var) + " du fichier " + opt.gribs[m.file].filename().string() +
                       " a une grille illisible (pas ou points extrêmes manquants ou impossibles) : rien n’a été écrit.");
    // For a duplicate variable and valid time the first message stays, so the file listed earlier
    // in the options wins.
    vars[var].try_emplace(m.valid_time, m);
  }
  if (vars.empty())
    throw BuildError("Aucun champ utilisable (vent, température, pression, nuages, précipitations) dans les fichiers GRIB2 : rien n’a été écrit.");

  // The first entry serves as the reference for run and grid. Since the rest must equal it, the
  // choice affects only the wording of a refusal.
  const GribMessage& first = vars.begin()->second.begin()->second;
  const GribGrid grid = first.grid;
  const std::int64_t run_time = first.run_time;
  std::set<std::int64_t> times;
  for (const auto& [var, by_time] : vars) {
    for (const auto& [t, m] : by_time) {
      if (m.run_time != run_time)
        throw BuildError("Les fichiers GRIB2 mêlent plusieurs runs (" + utc_text(run_time, "%Y%m%dT%HZ") + " et " +
                         utc_text(m.run_time, "%Y%m%dT%HZ") + ") : rien n’a été écrit.");
      if (!(m.grid == grid)) throw BuildError("Les champs GRIB2 ne sont pas tous sur la même grille : rien n’a été écrit.");
      // Terrain does not change with the forecast, so its valid times neither add to the run's
      // list nor have to match it.
      if (var != "orog" && var != "z") times.insert(t);
    }
  }
  // Reached with terrain fields alone. Past this point times has a first element, which the
  // comparison below dereferences.
  if (times.empty()) throw BuildError("Aucune échéance de prévision dans les fichiers GRIB2 : rien n’a été écrit.");
  if (std::abs(grid.di - grid.dj) > 1e-6)
    throw BuildError("La grille des fichiers GRIB2 n’a pas le même pas en latitude et en longitude : rien n’a été écrit.");
  {
    // Every field the archives announce, at every valid time (checked just below).
    std::vector<std::string> required(std::begin(kSurfaceVars), std::end(kSurfaceVars));
    // A run without a single pressure field is accepted as a surface-only run; one such field
    // makes the full set compulsory.
    const bool pressure = std::any_of(vars.begin(), vars.end(), [](const auto& v) { return v.first.find('@') != std::string::npos; });
    if (pressure)
      for (const char* name : kPressureVars)
        for (int p : kPressureLevels) required.push_back(std::string(name) + "@" + std::to_string(p));
    for (const auto& var : required)
      if (!vars.count(var))
        throw BuildError("Le champ GRIB2 " + field_label(var) + " manque dans tous les fichiers donnés : rien n’a été écrit.");
    // Either form of precipitation is enough; when both are present, each must still pass the
    // valid time check below.
    if (!vars.count("tp") && !vars.count("prate"))
      throw BuildError("Le champ GRIB2 des précipitations (tp ou prate) manque dans tous les fichiers donnés : rien n’a été écrit.");
  }
  for (const auto& [var, by_time] : vars) {
    if (var == "orog" || var == "z") continue;
    // Fields published as means or accumulations since the run's start (precipitation, and
    // NOAA's cloud covers) may be missing at the analysis: the next valid time stands in.
    const bool since_start = var == "tp" || var == "prate" || var == "tcc" || var == "lcc" || var == "mcc" || var == "hcc";
    std::set<std::int64_t> own;
    for (const auto& [t, m] : by_time) own.insert(t);
    // times is the union over the forecast variables, so own can only be equal to it or lack some
    // entries. A set comparison therefore finds gaps.
    std::set<std::int64_t> expected = times;
    // Only the first valid time is excused. With times at 0, 3 and 6 hours, tp at 3 and 6 passes,
    // while tp at 0 and 6, or at 6 alone, is refused.
    if (since_start && !own.count(*times.begin())) expected.erase(expected.begin());
    if (own != expected) {
      throw BuildError("Les champs GRIB2 n’ont pas tous les mêmes échéances (" + var.substr(0, var.find('@')) +
                       " en a " + std::to_string(own.size()) + " sur " + std::to_string(times.size()) + ") : rien n’a été écrit.");
    }
  }
  return RunFields{std::move(vars), std::move(times)};
}

}  // namespace skarvel::weather_build
