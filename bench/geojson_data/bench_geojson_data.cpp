// The layer catalogue's hot paths: one full listing page (1000 objects), the scan of a folder
// that agrees with its record, and the status of a country among 60 listed countries.
#include "core/fs.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/metadata.hpp"
#include "geojson_data/sources.hpp"
#include "geojson_data/status.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using namespace skarvel::geojson_data;
namespace stdfs = std::filesystem;

// Times the parse of a listing page, the scan of a layer folder and the status of one country, on
// generated data prepared before the timed loops. An index becomes a two-letter code (27 gives
// "bb"), and these codes name both the listed objects and the files on disk. Folder writes its
// files, lists the same names and sizes in its index, and scans once so the timed scans meet a
// folder already seen. Its path depends only on the process id, so two Folder objects must not be
// alive together.
std::string country(int i) { return {static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)}; }

std::string listing_page(int objects) {
  std::string xml = "<ListBucketResult><IsTruncated>true</IsTruncated>";
  for (int i = 0; i < objects; ++i) {
    // Eight objects in a row share a country, one per catalogue entry: i = 17 gives country 2,
    // "ac", with entry 1. A page of 1000 objects therefore covers 125 countries.
    xml += "<Contents><Key>" + country(i / 8 % 676) + "_" + std::string(kCatalogue[i % 8].key) +
           ".geojson</Key><LastModified>2026-03-19T08:05:00.000Z</LastModified><ETag>&quot;abc&quot;</ETag>"
           "<Size>" + std::to_string(1000 + i) + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
  }
  return xml + "<NextContinuationToken>Ch0+aB/c==</NextContinuationToken></ListBucketResult>";
}

// A layer folder of `countries` countries with six layers each, and its agreeing record.
struct Folder {
  explicit Folder(int countries) {
    dir = stdfs::temp_directory_path() / ("skarvel-bench-layers-" + std::to_string(::getpid()));
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    for (int c = 0; c < countries; ++c)
      for (int l = 0; l < 6; ++l) {
        const auto name = layer_file_name(skarvel::geojson_data::validate_country_code(country(c)).value(), kCatalogue[l]);
        skarvel::fs::write_file_atomic(dir / name, std::string(2048, 'x'));
        // The size must stay equal to the 2048 bytes just written, or the index no longer agrees
        // with the disk.
        index[name] = ExportObject{name, 2048};
      }
    (void)scan_installed_layer_files(dir);
  }
  ~Folder() { stdfs::remove_all(dir); }
  stdfs::path dir;
  ExportIndex index;
};

void BM_ParseListingPage(benchmark::State& state) {
  const std::string page = listing_page(1000);
  for (auto _ : state) {
    auto parsed = parse_exports_listing_page(page);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_ScanAgreeingFolder(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto m = scan_installed_layer_files(folder.dir);
    benchmark::DoNotOptimize(m);
  }
}

void BM_CountryStatus(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  skarvel::Endpoints endpoints = skarvel::Endpoints::builtin();
  StatusInputs in;
  // Country 0 in capitals: it is present with 1 country as with 60, so both runs ask about
  // installed files.
  in.country = "AA";
  in.listing = &folder.index;
  for (auto _ : state) {
    auto text = status_json(compute_country_data_status(folder.dir, endpoints, in));
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

BENCHMARK(BM_ParseListingPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanAgreeingFolder)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountryStatus)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);
