// skarvel-grib-fixture OUT.grib2 [--bounds W,S,E,N] [--step DEG] [--hours 0,3,6] [--run YYYYMMDDHH]
//                      [--skip NAME[@HOUR]]... [--per-step] [--surface-only] [--noaa]
// Writes the analytic forecast run of analytic.hpp as GRIB2 with ecCodes (tests, sample data,
// benchmarks).
#include "analytic.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

// Exits with 2 for a bad command line and 1 when writing the fixture fails. Options are applied in
// order, so a repeated single-value option keeps its last value.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: skarvel-grib-fixture OUT.grib2 [--bounds W,S,E,N] [--step DEG] [--hours 0,3,6] [--run YYYYMMDDHH] [--skip NAME[@H]] [--per-step] [--surface-only]\n";
    return 2;
  }
  skarvel::weather_fixture::FixtureSpec s;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument as the option's value and moves i past it, so the loop doesn't
    // read it as an option. At the end of the line it gives an empty string, which makes --bounds
    // exit with 2.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--bounds") {
      if (std::sscanf(next().c_str(), "%lf,%lf,%lf,%lf", &s.west, &s.south, &s.east, &s.north) != 4) return 2;
    } else if (a == "--step") s.step = std::atof(next().c_str());
    else if (a == "--hours") {
      // The given list replaces the default hours instead of adding to them.
      s.hours.clear();
      std::stringstream ss(next());
      for (std::string h; std::getline(ss, h, ',');) s.hours.push_back(std::atoi(h.c_str()));
    } else if (a == "--run") {
      // The last two digits are the hour: 2026121612 splits into 20261216 and 12.
      const long v = std::atol(next().c_str());
      s.run_date = v / 100;
      s.run_hour = v % 100;
    } else if (a == "--skip") s.skip.insert(next());
    else if (a == "--per-step") s.one_file_per_step = true;
    else if (a == "--surface-only") s.pressure_levels = false;
    else if (a == "--noaa") s.noaa = true;
    else {
      std::cerr << "option inconnue: " << a << "\n";
      return 2;
    }
  }
  try {
    // Paths are printed only once the whole run is written, so a failure leaves standard output
    // empty.
    for (const auto& f : skarvel::weather_fixture::write_fixture(argv[1], s)) std::cout << f.string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
