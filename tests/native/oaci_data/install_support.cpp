/*
 * Builds a map pack in memory, publishes it to a fake distribution and sets up a context to
 * install it from. SamplePack holds the bytes of each file; its manifest is computed from them on
 * demand, so changing a member and publishing again gives a matching new manifest. InstallHarness
 * joins the distribution, a temporary folder and the callbacks of the context, which write into
 * the harness itself. It must therefore outlive any installation started on its context.
 */
#include "install_support.hpp"

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "fixtures.hpp"
#include "oaci_data/routes/fonts.hpp"

#include <boost/json.hpp>

namespace skarvel::oaci_data::testing {

namespace bj = boost::json;

namespace {
// Encodes spaces and nothing else: "a b" gives "a%20b", while a slash or a percent sign passes
// through unchanged.
std::string percent20(std::string_view s) {
  std::string out;
  for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}
}  // namespace

SamplePack::SamplePack() {
  const std::string world_archive = read_bytes(fixtures_dir() / "world-gzip.pmtiles");
  // The order is fixed: manifest() picks the map, the terrarium and the hypsometric archive by
  // index 0, 1 and 2.
  world = {{"world.pmtiles", "world/world.pmtiles", world_archive},
           {"terrain_world_v1_terrarium.pmtiles", "world/terrain_world_v1_terrarium.pmtiles",
            read_bytes(fixtures_dir() / "world-plain.pmtiles")},
           {"terrain_world_v1_hypsometric.pmtiles", "world/terrain_world_v1_hypsometric.pmtiles",
            read_bytes(fixtures_dir() / "world-leaves.pmtiles")}};
  // Also read by position: map, two agglomerations, peaks, railway, terrarium, hypsometric. The
  // contents differ from one another, down to the extra "h" on the last, so a file stored under
  // the wrong name shows up in a byte comparison.
  country = {{"fr.pmtiles", "countries/FR/fr.pmtiles", read_bytes(fixtures_dir() / "world-support-caps.pmtiles")},
             {"fr_agglo_a.geojson", "countries/FR/fr_agglo_a.geojson", R"({"type":"FeatureCollection","features":[]})"},
             {"fr_agglo_b.geojson", "countries/FR/fr_agglo_b.geojson", R"({"type":"FeatureCollection","features":[1]})"},
             {"fr_peaks.geojson", "countries/FR/fr_peaks.geojson", R"({"type":"FeatureCollection","peaks":[]})"},
             {"fr_rail.geojson", "countries/FR/fr_rail.geojson", R"({"type":"FeatureCollection","rail":[]})"},
             {"fr_terrarium.pmtiles", "countries/FR/fr_terrarium.pmtiles", read_bytes(fixtures_dir() / "world-leaves-plain.pmtiles")},
             {"fr_hypsometric.pmtiles", "countries/FR/fr_hypsometric.pmtiles", world_archive + "h"}};
  // The name on disk and the key in the distribution differ on purpose, and the lengths 300 and
  // 301 tell the two tiles apart.
  tiles = {{"Copernicus_DSM_COG_30_N45_00_E006_00_DEM.dem", "terrain/N45E006.dem", std::string(300, 'a')},
           {"Copernicus_DSM_COG_30_N46_00_E006_00_DEM.dem", "terrain/N46E006.dem", std::string(301, 'b')}};
  for (auto font : GLYPH_FONTS)
    for (auto range : GLYPH_RANGES) {
      // Both vectors grow together, so fonts[i] describes font_files[i]; manifest() relies on
      // that.
      fonts.emplace_back(font, range);
      font_files.push_back({"", "fonts/" + percent20(font) + "/" + std::string(range) + ".pbf",
                            "glyphs " + std::string(font) + " " + std::string(range)});
    }
}

bj::object artifact_json(const PackFile& f) {
  bj::object o;
  o["file"] = f.file;
  o["key"] = f.key;
  o["size"] = f.bytes.size();
  // Size and digest come from the actual bytes, so an unedited manifest agrees with what publish()
  // serves.
  o["sha256"] = crypto::sha256_hex(f.bytes);
  return o;
}

std::string SamplePack::manifest(const std::function<void(bj::object&)>& edit) const {
  bj::object w;
  w["version"] = world_version;
  w["sourceBuild"] = "sample-build";
  w["minZoom"] = 0;
  w["maxZoom"] = 5;
  w["bounds"] = bj::array{-180, -85.05112878, 180, 85.05112878};
  w["pmtiles"] = artifact_json(world[0]);
  w["terrainRasters"] = bj::object{{"terrarium", artifact_json(world[1])}, {"hypsometric", artifact_json(world[2])}};
  bj::object c;
  c["version"] = country_version;
  c["pmtiles"] = artifact_json(country[0]);
  c["agglomerations"] = bj::array{artifact_json(country[1]), artifact_json(country[2])};
  c["peak"] = artifact_json(country[3]);
  c["railway"] = artifact_json(country[4]);
  bj::array t;
  for (const auto& f : tiles) t.push_back(artifact_json(f));
  c["terrain"] = t;
  c["terrainRasters"] = bj::object{{"terrarium", artifact_json(country[5])}, {"hypsometric", artifact_json(country[6])}};
  bj::array fa;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    bj::object f = artifact_json(font_files[i]);
    // A glyph entry is identified by its font and range instead of a file name; the "file" copied
    // here would be an empty string.
    f.erase("file");
    f["font"] = fonts[i].first;
    f["range"] = fonts[i].second;
    fa.push_back(f);
  }
  bj::object m;
  m["schemaVersion"] = schema;
  m["world"] = w;
  m["countries"] = bj::object{{"FR", c}};
  m["fonts"] = fa;
  // The edit comes last, on the complete object, so it can replace or erase anything set above. An
  // empty function is skipped.
  if (edit) edit(m);
  return json::write(m);
}

void SamplePack::publish(fakes::FakeDistribution& dist, const std::function<void(bj::object&)>& edit) const {
  // The edit reaches the manifest alone: the files are put with their unedited keys and bytes.
  // That lets a test make the manifest disagree with the files.
  for (const auto* list : {&world, &country, &tiles, &font_files})
    for (const auto& f : *list) dist.put(f.key, f.bytes);
  dist.put("oaci-manifest.json", manifest(edit));
}

InstallHarness::InstallHarness(const std::string& tag) {
  root = fresh_dir(tag);
  data = root / "data";
  std::filesystem::create_directories(data / "terrain");
  std::filesystem::create_directories(data / "fonts");
  // The path is captured by value, so this callback does not depend on the harness member.
  ctx.data_dir = [d = data]() -> std::optional<std::filesystem::path> { return d; };
  ctx.base = dist.base();
  ctx.client = [] {
    // One client is created at first use and shared by the harnesses of the process.
    static auto client = std::make_shared<HttpClient>();
    return client;
  };
  ctx.emit = [this](const std::string& name, const bj::value& payload) {
    // Other event names are dropped, so tests can count progress events without filtering.
    if (name != "skarvel:oaci-data-progress") return;
    // Installations run on the runtime's executor while the test has its own thread; this lock
    // pairs with the one in take_events().
    std::lock_guard lock(events_mutex);
    events.push_back(payload.as_object());
  };
  ctx.cancel = &cancel;
  ctx.invalidate = [this] { ++invalidations; };
  // A short interval, so that a cancelled test ends quickly.
  ctx.cancel_poll = std::chrono::milliseconds(20);
}

// The data folder lies under root, so this removes it too, with whatever a test wrote beside it.
InstallHarness::~InstallHarness() { std::filesystem::remove_all(root); }

std::vector<bj::object> InstallHarness::take_events() {
  std::lock_guard lock(events_mutex);
  // Hands over the recorded events and leaves the list empty, so the next call returns just what
  // came after this one.
  return std::exchange(events, {});
}

}  // namespace skarvel::oaci_data::testing
