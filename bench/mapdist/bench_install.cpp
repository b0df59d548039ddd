// Installing a large map pack from the loopback distribution, against `curl -o` of the same
// files from the same server in the same run (curl: 6 transfers at once, like the installer).
//   bench_install <folder of the pack files> <rounds>
// The folder holds world.pmtiles, terrain_world_v1_terrarium.pmtiles and
// terrain_world_v1_hypsometric.pmtiles (tools/make_bench_archive.mjs) and the small country
// files of the sample distribution under countries/FR.
#include "core/crypto.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "oaci_data/routes/installer.hpp"
#include "tests/fakes/fake_distribution.hpp"

#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace stdfs = std::filesystem;
namespace bj = boost::json;
using namespace skarvel;

namespace {

// Times the installation of a map pack against curl fetching the same files from the same loopback
// server. main loads each pack file into memory, publishes it under its key and collects manifest
// entries with size and SHA-256; the manifest goes up last, once the entries exist. Each round
// then empties the work folder, installs, checks the outcome and runs curl. File contents are read
// in binary mode, and a file that cannot be opened reads as empty.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Size and hash come from the very bytes that are served, so the manifest entry agrees with the
// download.
bj::object artifact(const std::string& file, const std::string& key, const std::string& bytes) {
  return bj::object{{"file", file}, {"key", key}, {"size", bytes.size()}, {"sha256", crypto::sha256_hex(bytes)}};
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_install <dossier du paquet> [tours]\n";
    return 2;
  }
  const stdfs::path pack = argv[1];
  // atoi gives 0 for text that is not a number, and then no round runs.
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  fakes::FakeDistribution dist;
  std::vector<std::pair<std::string, std::string>> keys;  // key, file
  std::uint64_t total = 0;
  // The key is both the path inside the pack folder and the path on the server; `file` is the bare
  // name to save under. Each call also extends the list that curl fetches and the total used for
  // the rates.
  auto add = [&](const std::string& key, const std::string& file) {
    std::string bytes = read(pack / key);
    total += bytes.size();
    keys.emplace_back(key, file);
    // Must come before the put below, which moves the bytes away.
    bj::object a = artifact(file, key, bytes);
    dist.put(key, std::move(bytes));
    return a;
  };
  // 85.05112878 degrees is the latitude where the square Web Mercator world ends.
  bj::object world{{"version", "bench"}, {"sourceBuild", "bench"}, {"minZoom", 0}, {"maxZoom", 5},
                   {"bounds", bj::array{-180, -85.05112878, 180, 85.05112878}}};
  world["pmtiles"] = add("world.pmtiles", "world.pmtiles");
  world["terrainRasters"] = bj::object{{"terrarium", add("terrain_world_v1_terrarium.pmtiles", "terrain_world_v1_terrarium.pmtiles")},
                                       {"hypsometric", add("terrain_world_v1_hypsometric.pmtiles", "terrain_world_v1_hypsometric.pmtiles")}};
  const std::string fr = "countries/FR/";
  bj::object country{{"version", "bench"}};
  country["pmtiles"] = add(fr + "fr.pmtiles", "fr.pmtiles");
  country["agglomerations"] = bj::array{add(fr + "fr_agglomerations_large.geojson", "fr_agglomerations_large.geojson"),
                                        add(fr + "fr_agglomerations.geojson", "fr_agglomerations.geojson")};
  country["peak"] = add(fr + "fr_sommets.geojson", "fr_sommets.geojson");
  country["railway"] = add(fr + "fr_voies_ferrees.geojson", "fr_voies_ferrees.geojson");
  country["terrainRasters"] = bj::object{{"terrarium", add(fr + "terrain_fr_terrarium.pmtiles", "terrain_fr_terrarium.pmtiles")},
                                         {"hypsometric", add(fr + "terrain_fr_hypsometric.pmtiles", "terrain_fr_hypsometric.pmtiles")}};
  dist.put("oaci-manifest.json", json::write(bj::object{{"schemaVersion", 3}, {"world", world},
                                                        {"countries", bj::object{{"FR", country}}}}));
  const double mb = static_cast<double>(total) / 1e6;
  std::printf("pack: %zu files, %.1f MB\n", keys.size(), mb);

  const stdfs::path work = stdfs::temp_directory_path() / ("skarvel-bench-install-" + std::to_string(::getpid()));
  std::atomic<bool> cancel{false};
  oaci_data::MapDataContext ctx;
  ctx.base = dist.base();
  // The static client is created on first use and shared by all rounds.
  ctx.client = [] {
    static auto c = std::make_shared<HttpClient>();
    return c;
  };
  // The context keeps a pointer, so the flag must outlive every install; it stays false here.
  ctx.cancel = &cancel;
  ctx.data_dir = [&]() -> std::optional<stdfs::path> { return work / "data"; };

  for (int r = 0; r < rounds; ++r) {
    // Without this, a later round would find the files of the one before and measure something
    // other than a full install.
    stdfs::remove_all(work);
    stdfs::create_directories(work / "data" / "terrain");
    stdfs::create_directories(work / "curl");
    ::sync();
    // The sync just above writes out data left pending by earlier work, so its cost does not fall
    // into this timing.
    auto t0 = std::chrono::steady_clock::now();
    // The coroutine runs on the runtime's executor while get() blocks this thread; an exception
    // from the install is rethrown here.
    auto outcome = asio::co_spawn(Runtime::get().executor(), oaci_data::install_oaci_country(ctx, "FR"),
                                  asio::use_future).get();
    const double install_s = seconds_since(t0);
    if (outcome != oaci_data::OaciInstallOutcome::Installed) return 1;

    // --fail turns an HTTP error into a failed transfer instead of a saved error page.
    std::string cmd = "curl -sS --no-progress-meter --fail -Z --parallel-max 6";
    for (const auto& [key, file] : keys)
      cmd += " -o '" + (work / "curl" / file).string() + "' '" + dist.base() + "/" + key + "'";
    ::sync();
    // This time includes starting the shell and the curl process.
    t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return 1;
    const double curl_s = seconds_since(t0);
    // The ratio is curl time over install time, so above 1 the installer is faster: 2 s against 3
    // s for curl prints 1.50.
    std::printf("round %d: install %.3f s (%.0f MB/s, SHA-256 and fsync included)  curl -o %.3f s (%.0f MB/s)  ratio %.2f\n",
                r + 1, install_s, mb / install_s, curl_s, mb / curl_s, curl_s / install_s);
  }
  stdfs::remove_all(work);
  return 0;
}
