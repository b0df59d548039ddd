// A recorded track imported as a route: the turning points of a zig-zag (every fix a turn, the
// worst case of Douglas-Peucker) and of a straight climb-out, 1,000 to 100,000 fixes, and the
// whole GPX import of the largest zig-zag (parse, simplify, navigation JSON).
#include "route_formats/formats.hpp"
#include "route_formats/nav_document.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace rf = skarvel::route_formats;

namespace {

// Fixes 0.012 NM apart northwards; the zig-zag alternates 1 NM east and back.
std::vector<rf::RoutePoint> track(std::size_t n, bool zigzag) {
  std::vector<rf::RoutePoint> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].lat = 44.0 + static_cast<double>(i) * 0.0002;
    out[i].lon = 1.0 + (zigzag && i % 2 ? 1.0 / 60.0 / std::cos(out[i].lat * 3.14159265358979323846 / 180.0) : 0.0);
  }
  return out;
}

void BM_TurningPoints(benchmark::State& state, bool zigzag) {
  const auto pts = track(static_cast<std::size_t>(state.range(0)), zigzag);
  std::size_t kept = 0;
  for (auto _ : state) {
    const auto out = rf::turning_points(pts);
    kept = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["kept"] = static_cast<double>(kept);
}

void BM_GpxImportZigzag(benchmark::State& state) {
  std::string gpx = R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>)";
  for (const auto& p : track(100000, true))
    gpx += "<trkpt lat=\"" + std::to_string(p.lat) + "\" lon=\"" + std::to_string(p.lon) + "\"><ele>300</ele></trkpt>";
  gpx += "</trkseg></trk></gpx>";
  for (auto _ : state) {
    auto route = rf::read_route(rf::RouteFormat::Gpx, gpx);
    benchmark::DoNotOptimize(rf::navigation_file_text(route));
  }
  state.counters["bytes"] = static_cast<double>(gpx.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_TurningPoints, zigzag, true)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TurningPoints, straight, false)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpxImportZigzag)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
