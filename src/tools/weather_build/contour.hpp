// Isolines of a field by marching squares (saddles settled by the cell's mean), and its
// pressure centres: the highs and lows of their neighbourhood.
#pragma once
#include "tools/weather_build/grib.hpp"

#include <vector>

namespace skarvel::weather_build {

struct GeoPoint {
  double lat = 0, lon = 0;
};

struct Isoline {
  double value = 0;
  std::vector<GeoPoint> points;  // a closed line repeats its first point at the end
};

/// Lines of every multiple of `interval` between the field's extremes. Cells next to a
/// missing value are left out.
[[nodiscard]] std::vector<Isoline> isolines(const Field& f, double interval);

struct PressureCentre {
  GeoPoint at;
  bool high = false;
  double value = 0;       // the extremum
  double prominence = 0;  // how far it stands above (below) the ring of radius `radius_deg`
};

/// Strict extrema of the field within `radius_deg`, at least that far inside the lattice,
/// standing out by at least `min_prominence`.
[[nodiscard]] std::vector<PressureCentre> pressure_centres(const Field& f, double radius_deg, double min_prominence);

}  // namespace skarvel::weather_build
