// Relief render benchmarks: one 256 × 256 tile pair (Terrarium + hypsometric) at z8 and z11,
// cold (DEM tiles read and decoded from disk) and warm (DEM tiles cached), with 4 renders in
// parallel, and the floor set by the PNG encoding (a loop that only reads the DEM samples
// and encodes both images). The relief tiles are 1200 × 1200 DEM1 files resampled from the
// embedded ETOPO5 world grid over 44..47° N, 5..8° E.
#include "relief_writer.hpp"
#include "terrain/render.hpp"
#include "terrain/world_relief.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace skarvel::terrain;
namespace stdfs = std::filesystem;

constexpr int kPerDegree = 1200;

const stdfs::path& data_dir() {
  static const stdfs::path dir = [] {
    const auto root = stdfs::temp_directory_path() / ("bench-relief-" + std::to_string(::getpid()));
    stdfs::create_directories(root / "terrain");
    const auto& world = std::get<WorldRelief>(world_relief());
    for (int lat = 44; lat < 47; ++lat)
      for (int lon = 5; lon < 8; ++lon) {
        const std::uint32_t n = kPerDegree + 1;
        std::vector<std::int16_t> samples(std::size_t(n) * n);
        for (std::uint32_t r = 0; r < n; ++r)
          for (std::uint32_t c = 0; c < n; ++c)
            samples[std::size_t(r) * n + c] = static_cast<std::int16_t>(
                std::lround(world_elevation(world, lat + 1 - double(r) / kPerDegree, lon + double(c) / kPerDegree)));
        skarvel::relief_tools::Dem1Header h{double(lon), double(lat + 1), 1.0 / kPerDegree, 1.0 / kPerDegree, n, n};
        std::ofstream(root / "terrain" / dem_tile_file_name(lat, lon), std::ios::binary)
            << skarvel::relief_tools::dem1_file(h, samples);
      }
    return root;
  }();
  return dir;
}

struct Bench {
  DemTileCache dem{[] { return std::optional<stdfs::path>(data_dir()); }};
  RenderSources src;
  Bench() {
    src.dem = &dem;
    src.installed = [] { return std::vector<InstalledRelief>{{"FR", "", ""}}; };
    src.extent = [](const std::string&) -> std::optional<skarvel::oaci_data::Extent> {
      skarvel::oaci_data::Polygon p;
      p.exterior = {{5, 44}, {8, 44}, {8, 47}, {5, 47}, {5, 44}};
      return skarvel::oaci_data::Extent{p};
    };
  }
};

// Tiles inside 44..47° N, 5..8° E.
struct Tile {
  std::uint32_t z, x, y;
};
Tile tile_at(std::uint32_t z, int i) {
  const double n = std::ldexp(1.0, int(z));
  const double lon = 6.5 + 0.3 * (i % 4), lat = 45.5 + 0.3 * ((i / 4) % 4) - 0.5 * (z == 8);
  const auto x = static_cast<std::uint32_t>((lon + 180) / 360 * n);
  const double rad = lat * M_PI / 180;
  const auto y = static_cast<std::uint32_t>((1 - std::asinh(std::tan(rad)) / M_PI) / 2 * n);
  return {z, x, y};
}

void BM_RenderCold(benchmark::State& state) {
  const auto z = static_cast<std::uint32_t>(state.range(0));
  Bench b;
  (void)world_relief();
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.dem.clear();
    state.ResumeTiming();
    const Tile t = tile_at(z, i++);
    benchmark::DoNotOptimize(render_relief_pair(b.src, t.z, t.x, t.y));
  }
  state.counters["dem_reads"] = benchmark::Counter(double(b.dem.disk_reads()) / state.iterations());
}
BENCHMARK(BM_RenderCold)->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond);

void BM_RenderWarm(benchmark::State& state) {
  const auto z = static_cast<std::uint32_t>(state.range(0));
  static Bench* shared = new Bench;  // one cache for all threads
  (void)world_relief();
  int i = int(state.thread_index()) * 3;
  for (int k = 0; k < 16; ++k) {
    const Tile t = tile_at(z, k);
    (void)render_relief_pair(shared->src, t.z, t.x, t.y);  // fills the DEM cache
  }
  for (auto _ : state) {
    const Tile t = tile_at(z, i++);
    benchmark::DoNotOptimize(render_relief_pair(shared->src, t.z, t.x, t.y));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderWarm)->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderWarm)->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond)->Threads(4)->UseRealTime();

// The pixels alone (the render without its PNG encoding), DEM tiles cached.
void BM_PixelsWarm(benchmark::State& state) {
  const auto z = static_cast<std::uint32_t>(state.range(0));
  static Bench* shared = new Bench;
  (void)world_relief();
  std::vector<std::uint8_t> t(kPixelBytes), h(kPixelBytes);
  for (int k = 0; k < 16; ++k) {
    const Tile tile = tile_at(z, k);
    render_relief_pixels(shared->src, tile.z, tile.x, tile.y, t.data(), h.data());
  }
  int i = 0;
  for (auto _ : state) {
    const Tile tile = tile_at(z, i++);
    render_relief_pixels(shared->src, tile.z, tile.x, tile.y, t.data(), h.data());
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_PixelsWarm)->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond);

// The floor: for each pixel one DEM sample (nearest, no interpolation, no world grid), the two
// colour formulas, then both PNG encodings.
void BM_SampleAndEncodeFloor(benchmark::State& state) {
  Bench b;
  auto tile = b.dem.load({45, 6});
  std::vector<std::uint8_t> t(kPixelBytes), h(kPixelBytes);
  for (auto _ : state) {
    for (int r = 0; r < 256; ++r)
      for (int c = 0; c < 256; ++c) {
        const double v = tile->samples[std::size_t(r * 4 + 10) * tile->width + std::size_t(c * 4 + 10)];
        const auto a = terrarium_rgb(v), p = hypsometric_rgb(v);
        const std::size_t at = (std::size_t(r) * 256 + c) * 3;
        std::copy(a.begin(), a.end(), t.begin() + at);
        std::copy(p.begin(), p.end(), h.begin() + at);
      }
    benchmark::DoNotOptimize(encode_png_rgb(t.data(), "Terrarium"));
    benchmark::DoNotOptimize(encode_png_rgb(h.data(), "hypsométrique"));
  }
}
BENCHMARK(BM_SampleAndEncodeFloor)->Unit(benchmark::kMillisecond);

// The PNG encoding alone, for both images.
void BM_EncodeOnly(benchmark::State& state) {
  Bench b;
  std::vector<std::uint8_t> t(kPixelBytes);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>((i / 3) % 251);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encode_png_rgb(t.data(), "Terrarium"));
    benchmark::DoNotOptimize(encode_png_rgb(t.data(), "hypsométrique"));
  }
}
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)data_dir();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stdfs::remove_all(data_dir());
  return 0;
}
