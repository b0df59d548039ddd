// The merged layer answer over three 20 MB airspace files of three countries, next to
// simdjson parsing the same files (the parse floor) when it is available.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "geojson_data/layer_reader.hpp"
#include "geojson_data/metadata.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#if SKARVEL_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using namespace skarvel::geojson_data;

// An airspace-like collection of about `bytes` bytes: polygons of 40 points with the
// properties of an openAIP export.
std::string airspace_file(const std::string& country, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 4096);
  out += R"({"type":"FeatureCollection","skarvel":{"airac":"2026-08-06","attribution":"openAIP"},"features":[)";
  char number[32];
  // The size is tested before each feature, so the text ends less than one feature past `bytes`,
  // plus the closing brackets. A feature is well under the 4096 spare bytes reserved above, so the
  // buffer does not grow.
  for (int i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    out += R"({"type":"Feature","properties":{"name":")";
    out += country;
    out += " CTR ";
    out += std::to_string(i);
    out += R"(","type":4,"icaoClass":2,"activity":0,"onDemand":false,"onRequest":false,"byNotam":false,)"
           R"("upperLimit":{"value":65,"unit":6,"referenceDatum":2},"lowerLimit":{"value":0,"unit":1,"referenceDatum":0},)"
           R"("frequencies":[{"value":"118.700","unit":2,"name":"Tour"}]},"geometry":{"type":"Polygon","coordinates":[[)";
    for (int k = 0; k < 40; ++k) {
      out += k ? ",[" : "[";
      // snprintf returns the length it wrote, which append takes as its count. The modulo keeps
      // longitudes between 2 and about 3.28 however many features there are; i = 1, k = 2 gives
      // 2.014400.
      out.append(number, std::snprintf(number, sizeof number, "%.6f", 2.0 + (i % 97) * 0.013 + k * 0.0007));
      out += ',';
      out.append(number, std::snprintf(number, sizeof number, "%.6f", 45.0 + (i % 89) * 0.011 + k * 0.0003));
      out += ']';
    }
    out += "]]}}";
  }
  return out + "]}";
}

// Owns the three files on disk and their total size. The folder name holds only the process id and
// the constructor empties it first, so a second instance would delete the files of the first.
struct ThreeCountries {
  ThreeCountries() {
    dir = stdfs::temp_directory_path() / ("skarvel-bench-merge-" + std::to_string(::getpid()));
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    for (const char* cc : {"fr", "ch", "de"}) {
      // 20u << 20 is 20,971,520 bytes, the least each file holds.
      const std::string text = airspace_file(cc, 20u << 20);
      bytes += text.size();
      paths.push_back(dir / (std::string(cc) + "_asp.geojson"));
      skarvel::fs::write_file_atomic(paths.back(), text);
    }
    (void)scan_installed_layer_files(dir);  // adopts the three files once
  }
  ~ThreeCountries() { stdfs::remove_all(dir); }
  stdfs::path dir;
  std::vector<stdfs::path> paths;
  std::size_t bytes = 0;
};

// The first call writes the files, later calls share them, and they are removed when the process
// exits normally. Benchmarks call it before their loop, so the writing is not timed.
ThreeCountries& files() {
  static ThreeCountries f;
  return f;
}

void BM_ReadMergedLayer(benchmark::State& state) {
  auto& f = files();
  for (auto _ : state) {
    auto merged = read_active_layer_geojson(f.dir, "asp");
    benchmark::DoNotOptimize(merged);
  }
  // The rate counts input bytes, not the size of the merged answer, so it compares directly with
  // the parse benchmarks below.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

// Our own reader alone on the same files: the share of the parse in the merged answer.
void BM_BoostJsonParseSameFiles(benchmark::State& state) {
  auto& f = files();
  for (auto _ : state) {
    for (const auto& p : f.paths) {
      // The file read is timed along with the parse, and so is freeing the value at the end of
      // each pass.
      auto v = skarvel::json::parse(skarvel::fs::read_file(p));
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_BoostJsonParseSameFiles)->Unit(benchmark::kMillisecond);

#if SKARVEL_BENCH_SIMDJSON
void BM_SimdjsonParseSameFiles(benchmark::State& state) {
  auto& f = files();
  // One parser serves all iterations, so its buffers are reused once they have grown to the
  // largest file.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& p : f.paths) {
      // The document lives inside the parser, and the next load invalidates it; it must not be
      // kept beyond this pass.
      auto doc = parser.load(p.string());
      if (doc.error()) state.SkipWithError("simdjson");
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_SimdjsonParseSameFiles)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_ReadMergedLayer)->Unit(benchmark::kMillisecond);
