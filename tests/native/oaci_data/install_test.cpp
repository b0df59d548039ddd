// Installation of a country from the loopback distribution, its updates and its removal.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "fixtures.hpp"
#include "install_helpers.hpp"
#include "install_support.hpp"
#include "oaci_data/routes/fonts.hpp"
#include "oaci_data/routes/status.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace skarvel::oaci_data::testing {
namespace {

namespace bj = boost::json;
using fakes::DistributionFault;

// ---- installation ---------------------------------------------------------------------------

std::string expected_metadata(const SamplePack& p) {
  // The record is compared as exact text: two-space indentation, this key order and no newline at
  // the end. Versions gain the prefix "distribution:", so "2026-02" is recorded as
  // "distribution:2026-02". Any change to the writer's layout has to be mirrored here.
  return "{\n  \"countries\": {\n    \"FR\": {\n      \"pmtiles\": \"fr.pmtiles\",\n      \"sourceBuild\": "
         "\"distribution:" + p.country_version + "\",\n      \"terrainFiles\": [\n        \"" + p.tiles[0].file +
         "\",\n        \"" + p.tiles[1].file + "\"\n      ],\n      \"terrainTerrarium\": \"fr_terrarium.pmtiles\",\n"
         "      \"terrainHypsometric\": \"fr_hypsometric.pmtiles\",\n      \"agglomerationFiles\": [\n        "
         "\"fr_agglo_a.geojson\",\n        \"fr_agglo_b.geojson\"\n      ],\n      \"peakFile\": \"fr_peaks.geojson\",\n"
         "      \"railwayFile\": \"fr_rail.geojson\"\n    }\n  },\n  \"worldBuild\": \"distribution:" + p.world_version + "\"\n}";
}

// Three installations on one folder: a full one, one with everything in place, and one where just
// the world build is missing from the record.
TEST(Installer, FullInstallThenNothingToDo) {
  InstallHarness h("install");
  SamplePack pack;
  pack.publish(h.dist);
  h.dist.server().clear_requests();
  // The spaces and lower case are deliberate: the code is expected to be normalised to "FR", which
  // the events below confirm.
  EXPECT_EQ(run(install_oaci_country(h.ctx, " fr ")), OaciInstallOutcome::Installed);

  EXPECT_EQ(fs::read_file(h.data / "oaci-data.json"), expected_metadata(pack));
  for (const auto* list : {&pack.world, &pack.country})
    for (const auto& f : *list) EXPECT_EQ(read_bytes(h.data / f.file), f.bytes) << f.file;
  for (const auto& f : pack.tiles) EXPECT_EQ(read_bytes(h.data / "terrain" / f.file), f.bytes);
  EXPECT_TRUE(fonts_installed(h.data));
  EXPECT_FALSE(stdfs::exists(h.data / ".downloads"));
  // 15 glyph files, 3 world files, 7 country files and 2 relief tiles make 27 jobs. With the
  // manifest, that is 28 requests.
  const std::size_t jobs = 15 + 3 + 7 + 2;
  EXPECT_EQ(h.dist.server().request_count(), jobs + 1);
  EXPECT_LE(h.dist.server().max_concurrent_answers(), 6u);
  EXPECT_GE(h.invalidations.load(), 2);

  auto events = h.take_events();
  // At least one opening event with nothing done, then one for each finished job. Further events
  // may report bytes within a job, hence no exact count.
  ASSERT_GE(events.size(), jobs + 1);
  EXPECT_EQ(events.front().at("done"), 0);
  EXPECT_EQ(events.front().at("bytesDone"), 0);
  EXPECT_FALSE(events.front().contains("completedLabel"));
  std::uint64_t last_done = 0, finished = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.at("country"), "FR");
    EXPECT_EQ(e.at("phase"), "distribution");
    EXPECT_EQ(e.at("total"), bj::value(jobs));
    const auto done = e.at("done").to_number<std::uint64_t>();
    EXPECT_GE(done, last_done);
    // Counts the times "done" rises, not by how much. As it never falls and ends at 27, finding 27
    // rises proves that each one was by a single job; two jobs reported together would give 26.
    if (done > last_done) ++finished;
    last_done = done;
  }
  EXPECT_EQ(finished, jobs);
  EXPECT_EQ(events.back().at("done"), bj::value(jobs));
  EXPECT_EQ(events.back().at("bytesDone"), events.back().at("bytesTotal"));

  // Once more: the manifest only, no event, the record untouched.
  const auto before = stdfs::last_write_time(h.data / "oaci-data.json");
  // Resets the count, so that the single request expected below is the manifest of this run.
  h.dist.server().clear_requests();
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_EQ(h.dist.server().request_count(), 1u);
  EXPECT_TRUE(h.take_events().empty());
  EXPECT_EQ(stdfs::last_write_time(h.data / "oaci-data.json"), before);

  // The world build forgotten: the world files are hashed, nothing is downloaded, it comes back.
  auto m = read_oaci_metadata(h.data);
  // Simulates a record that lost its world build while the files stay on disk. A request count of
  // 1 shows that they were accepted without being fetched again.
  m.world_build.clear();
  write_oaci_metadata(h.data, m);
  h.dist.server().clear_requests();
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_EQ(h.dist.server().request_count(), 1u);
  EXPECT_EQ(read_oaci_metadata(h.data).world_build, "distribution:" + pack.world_version);
}

// A cancelled download keeps its partial file, and the next installation asks for the remainder
// only.
TEST(Installer, CancelThenResumeWithARange) {
  InstallHarness h("cancel-resume");
  SamplePack pack;
  pack.publish(h.dist);
  const std::string key = pack.world[0].key;
  // The slow answer leaves time to cancel in the middle of the file; at full speed it could be
  // complete before the flag is raised.
  h.dist.set_fault(key, DistributionFault::Trickle);
  // The partial file sits in a folder named after the lower-case country, under a hidden name. The
  // wait below and the resume check both depend on this path.
  const stdfs::path temp = h.data / ".downloads" / "fr" / ".world.pmtiles.download";
  // The installation blocks the test thread, so the flag has to be raised from another one.
  std::thread canceller([&] {
    // Cancelled once the trickled world archive has started to arrive (bounded wait).
    for (int i = 0; i < 500 && !(stdfs::exists(temp) && stdfs::file_size(temp) > 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.cancel = true;
  });
  EXPECT_EQ(error_of([&] { (void)run(install_oaci_country(h.ctx, "FR")); }), "Téléchargement annulé");
  canceller.join();
  // An interrupted installation shows neither a record nor a file under its final name.
  EXPECT_FALSE(stdfs::exists(h.data / "oaci-data.json"));
  EXPECT_FALSE(stdfs::exists(h.data / "world.pmtiles"));
  ASSERT_TRUE(stdfs::exists(temp));
  // This size is the offset where the resume must start: with 4096 bytes on disk, the expected
  // header is "bytes=4096-".
  const auto partial = stdfs::file_size(temp);
  EXPECT_GT(partial, 0u);
  // The context points to this same flag, so left raised it would cancel the second run as well.
  h.cancel = false;
  h.dist.clear_faults();
  h.dist.server().clear_requests();
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_EQ(h.dist.last_range(key), "bytes=" + std::to_string(partial) + "-");
  // Comparing the whole file shows that the old part and the new one were joined at the right
  // place.
  EXPECT_EQ(read_bytes(h.data / "world.pmtiles"), pack.world[0].bytes);
}

// Each case breaks one thing in the country code or the manifest and expects an exact message, or
// an outcome where no exception is due. "fra" is reported as "FRA", so upper-casing precedes the
// check. BE without a world gives CountryNotPublished while FR without one fails, so the country
// is looked up first. The bounds are compared closely: 85.0511 in place of 85.05112878 is refused.
TEST(Installer, RefusalsOfTheManifest) {
  SamplePack pack;
  struct Case {
    std::string country;
    std::function<void(bj::object&)> edit;
    std::string error;  // "" = the outcome below
    OaciInstallOutcome outcome = OaciInstallOutcome::Installed;
  } cases[] = {
      {"F1", {}, "code pays OACI invalide: F1"},
      {"fra", {}, "code pays OACI invalide: FRA"},
      {"BE", [](bj::object& m) { m.erase("world"); }, "", OaciInstallOutcome::CountryNotPublished},
      {"FR", [](bj::object& m) { m.erase("world"); }, "fond mondial absent du manifeste R2; republiez un pays avec l'atelier à jour"},
      {"FR", [](bj::object& m) { m["world"].as_object()["maxZoom"] = 6; },
       "caractéristiques du fond mondial R2 invalides (monde, zooms 0 à 5 requis)"},
      {"FR", [](bj::object& m) { m["world"].as_object()["bounds"].as_array()[3] = 85.0511; },
       "caractéristiques du fond mondial R2 invalides (monde, zooms 0 à 5 requis)"},
      {"FR", [](bj::object& m) { m["countries"].as_object()["FR"].as_object()["agglomerations"].as_array().pop_back(); },
       "paquet FR: deux fichiers d'agglomérations sont requis"},
      {"FR", [](bj::object& m) { m["countries"].as_object()["FR"].as_object()["terrainRasters"].as_object().erase("terrarium"); },
       "paquet FR: les deux archives de relief précalculé sont requises ensemble"},
      {"FR", [](bj::object& m) { m["countries"].as_object()["FR"].as_object().erase("terrainRasters"); },
       "paquet FR: archives de relief précalculé absentes"},
      {"FR", [](bj::object& m) { m["countries"].as_object()["FR"].as_object()["peak"].as_object()["file"] = "../x.geojson"; },
       "nom de fichier DATA invalide: ../x.geojson"},
      {"FR", [](bj::object& m) { m["countries"].as_object()["FR"].as_object()["peak"].as_object()["file"] = "world.pmtiles"; },
       "paquet FR: le fichier world.pmtiles porte le nom d'un fichier du fond mondial"},
      {"FR", [](bj::object& m) {
         // The railway takes the peaks' file name but keeps its own key and digest, so two
         // different contents claim one destination.
         auto& c = m["countries"].as_object()["FR"].as_object();
         c["railway"].as_object()["file"] = c["peak"].as_object()["file"];
       }, "paquet FR: deux fichiers différents pour fr_peaks.geojson"},
  };
  for (const auto& c : cases) {
    // A new folder and distribution for each case, so no file or manifest carries over from the
    // one before.
    InstallHarness h("refusals");
    pack.publish(h.dist, c.edit);
    // Stays empty when the call throws, which keeps a refusal distinct from any returned outcome.
    std::optional<OaciInstallOutcome> outcome;
    EXPECT_EQ(error_of([&] { outcome = run(install_oaci_country(h.ctx, c.country)); }), c.error) << c.country;
    if (c.error.empty()) EXPECT_EQ(outcome, c.outcome);
    // Whether refused or not published, the country must leave no record behind.
    EXPECT_FALSE(stdfs::exists(h.data / "oaci-data.json"));
  }
  // Nothing was published here. A missing manifest is an ordinary outcome, not an exception.
  InstallHarness absent("manifest-absent");
  EXPECT_EQ(run(install_oaci_country(absent.ctx, "FR")), OaciInstallOutcome::ManifestAbsent);
}

// The same name with the same key and digest is no conflict, unlike the peaks and railway case
// above; it counts as one file.
TEST(Installer, SameArtefactListedTwiceIsFetchedOnce) {
  InstallHarness h("duplicates");
  SamplePack pack;
  pack.publish(h.dist, [&](bj::object& m) {
    auto& c = m["countries"].as_object()["FR"].as_object();
    // The terrain list becomes first, second, first: three entries for two files.
    c["terrain"].as_array().push_back(c["terrain"].as_array()[0]);
  });
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  // Exactly one request for the repeated tile, not merely a correct file at the end.
  EXPECT_EQ(h.dist.gets(pack.tiles[0].key), 1u);
  EXPECT_EQ(read_bytes(h.data / "terrain" / pack.tiles[0].file), pack.tiles[0].bytes);
}

// Installs two tiles, then a newer version of the country that lists just the first; the second
// must leave the disk.
TEST(Installer, UpdateDropsTheTilesNoLongerListed) {
  InstallHarness h("update");
  SamplePack pack;
  pack.publish(h.dist);
  ASSERT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  pack.country_version = "2026-03";
  // Removes the N46 tile from the pack, so the next manifest omits it. Its name is written out
  // below because the pack no longer holds it.
  pack.tiles.pop_back();
  pack.publish(h.dist);
  ASSERT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_TRUE(stdfs::exists(h.data / "terrain" / pack.tiles[0].file));
  EXPECT_FALSE(stdfs::exists(h.data / "terrain" / "Copernicus_DSM_COG_30_N46_00_E006_00_DEM.dem"));
  // The record has to follow the new version as well as the files.
  EXPECT_EQ(read_oaci_metadata(h.data).countries.at("FR").source_build, "distribution:2026-03");
}

// Keys as an object store names them, with raw spaces: fetched percent-encoded.
TEST(Installer, KeysWithRawSpacesAreFetchedEncoded) {
  InstallHarness h("raw-space-keys");
  SamplePack pack;
  // Changes the keys in the manifest alone; the files are still served under their "%20" keys, so
  // a download works only if the installer encodes the spaces.
  pack.publish(h.dist, [](bj::object& m) {
    for (auto& f : m["fonts"].as_array()) {
      std::string key(f.as_object()["key"].as_string());
      // Each replacement removes one "%20", and the search starts over until none is left.
      for (auto p = key.find("%20"); p != std::string::npos; p = key.find("%20")) key.replace(p, 3, " ");
      f.as_object()["key"] = key;
    }
  });
  // Guards the test itself: without a space in some font name, the edit would change nothing and
  // the checks would prove little.
  ASSERT_NE(pack.manifest().find("%20"), std::string::npos);  // the fixture's fonts hold spaces
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_TRUE(fonts_installed(h.data));
  for (const auto& f : pack.font_files) EXPECT_EQ(h.dist.gets(f.key), 1u) << f.key;
}

// A second country that shares the world, the glyphs and the relief tiles of FR.
void add_belgium(const SamplePack& pack, fakes::FakeDistribution& dist) {
  // Renames both spellings: "countries/FR/fr.pmtiles" becomes "countries/BE/be.pmtiles". The
  // search resumes after the replaced letters. It can be run over a whole JSON text because
  // hexadecimal digests hold no "r", and the relief tile names and keys contain neither spelling.
  auto be = [](std::string s) {
    for (auto p = s.find("fr"); p != std::string::npos; p = s.find("fr", p + 2)) s.replace(p, 2, "be");
    for (auto p = s.find("FR"); p != std::string::npos; p = s.find("FR", p + 2)) s.replace(p, 2, "BE");
    return s;
  };
  // Same bytes under new keys, so the sizes and digests copied from FR remain true for BE.
  for (const auto& f : pack.country) dist.put(be(f.key), f.bytes);
  // Takes the place of the manifest put by publish(), and lists both countries. It must therefore
  // come after that call.
  dist.put("oaci-manifest.json", pack.manifest([&](bj::object& m) {
    auto& countries = m["countries"].as_object();
    // The entry goes through text so that the renaming reaches its nested file names and keys at
    // once.
    countries["BE"] = json::parse(be(json::write(countries["FR"])));
  }));
}

// Two installations share one context, one folder and the files common to both countries; neither
// may fail or damage the other's work.
TEST(Installer, TwoCountriesAtOnceOnAFreshFolder) {
  // The interleaving varies from run to run, so three rounds on new folders give a clash more
  // chances to appear.
  for (int round = 0; round < 3; ++round) {
    InstallHarness h("two-at-once");
    SamplePack pack;
    pack.publish(h.dist);
    add_belgium(pack, h.dist);
    // Both are started before either result is awaited; run() would block on the first and make
    // them sequential.
    auto fr = boost::asio::co_spawn(Runtime::get().executor(), install_oaci_country(h.ctx, "FR"), boost::asio::use_future);
    auto be = boost::asio::co_spawn(Runtime::get().executor(), install_oaci_country(h.ctx, "BE"), boost::asio::use_future);
    std::optional<OaciInstallOutcome> fr_outcome, be_outcome;
    // Catching the error of the first still lets the second be awaited, so the harness is not
    // destroyed under a running installation.
    EXPECT_EQ(error_of([&] { fr_outcome = fr.get(); }), "") << round;
    EXPECT_EQ(error_of([&] { be_outcome = be.get(); }), "") << round;
    EXPECT_EQ(fr_outcome, OaciInstallOutcome::Installed);
    EXPECT_EQ(be_outcome, OaciInstallOutcome::Installed);
    EXPECT_TRUE(fonts_installed(h.data));
    const auto m = read_oaci_metadata(h.data);
    // Each installation adds its own entry to the same record. One entry would mean that a late
    // write had erased the other's.
    EXPECT_EQ(m.countries.size(), 2u);
    EXPECT_EQ(read_bytes(h.data / "be.pmtiles"), pack.country[0].bytes);
    EXPECT_EQ(read_bytes(h.data / "world.pmtiles"), pack.world[0].bytes);
    for (const auto& f : pack.tiles) EXPECT_EQ(read_bytes(h.data / "terrain" / f.file), f.bytes);
    // Nothing left behind: no temporary or set-aside file of either installation.
    for (const auto& name : listing(h.data)) EXPECT_FALSE(name.find("/.") != std::string::npos || name[0] == '.') << name;
  }
}

// ---- removal --------------------------------------------------------------------------------

TEST(Removal, TamperedRecordNeverReachesOutside) {
  InstallHarness h("removal");
  // Both files lie beside the data folder, within reach of the paths in the record: "../../x" from
  // data/terrain and "../x" from data both lead to this x.
  write_bytes(h.root / "x", "outside");
  write_bytes(h.root / "abs.pmtiles", "outside too");
  write_bytes(h.data / "world.pmtiles", "world");
  // Each file holds its own name. BE's map is in the record but is not created, so it is absent
  // from the listing below.
  for (auto n : {"fr.pmtiles", "a.geojson", "b.geojson", "p.geojson", "shared.pmtiles", "own.pmtiles"})
    write_bytes(h.data / n, n);
  for (auto n : {"keep.dem", "mine.dem"}) write_bytes(h.data / "terrain" / n, n);
  const std::string abs = (h.root / "abs.pmtiles").string();
  // The record is written by hand, because it needs entries that an installation would refuse,
  // such as "../x", an absolute path and world.pmtiles as the railway.
  fs::write_file_atomic(h.data / "oaci-data.json",
      R"({"countries":{"FR":{"pmtiles":"fr.pmtiles","terrainFiles":["keep.dem","mine.dem","../../x"],)"
      R"("terrainTerrarium":"shared.pmtiles","terrainHypsometric":"own.pmtiles",)"
      R"("agglomerationFiles":["a.geojson","../x",")" + abs + R"("],"peakFile":"p.geojson","railwayFile":"world.pmtiles"},)"
      R"("BE":{"pmtiles":"be.pmtiles","terrainFiles":["keep.dem"],"terrainTerrarium":"shared.pmtiles",)"
      R"("agglomerationFiles":["b.geojson"]}},"worldBuild":"distribution:w"})");
  EXPECT_TRUE(remove_oaci_country(h.ctx, " fr"));
  // The list is sorted, as listing() returns it. Gone are fr.pmtiles, a.geojson, p.geojson,
  // own.pmtiles and mine.dem. keep.dem and shared.pmtiles stay because BE names them too, and
  // world.pmtiles stays although FR calls it its railway.
  EXPECT_EQ(listing(h.root), (std::vector<std::string>{"abs.pmtiles", "data/b.geojson", "data/oaci-data.json",
                                                        "data/shared.pmtiles", "data/terrain/keep.dem",
                                                        "data/world.pmtiles", "x"}));
  auto m = read_oaci_metadata(h.data);
  EXPECT_EQ(m.countries.size(), 1u);
  EXPECT_EQ(m.world_build, std::string("distribution:w"));
  // One removal invalidates twice. The second attempt finds no FR entry, returns false and adds
  // none.
  EXPECT_EQ(h.invalidations.load(), 2);
  EXPECT_FALSE(remove_oaci_country(h.ctx, "FR"));
  EXPECT_EQ(h.invalidations.load(), 2);
}

// The sample distribution (Natural Earth, ETOPO5, Noto Sans; France built by skarvel-distribution
// from the OSM fixture) installs whole.
TEST(SampleDistribution, InstallsFromTheLoopbackServer) {
  const stdfs::path sample = SAMPLE_DISTRIBUTION_DIR;
  ASSERT_TRUE(stdfs::exists(sample / "oaci-manifest.json"));
  InstallHarness h("sample");
  h.dist.put_folder(sample);
  ASSERT_EQ(run(install_oaci_country(h.ctx, "fr")), OaciInstallOutcome::Installed);
  const auto m = read_oaci_metadata(h.data);
  const auto& fr = m.countries.at("FR");
  // The manifest is parsed again because the record holds local names, while the files of the
  // sample folder are found by their keys.
  const auto manifest = parse_oaci_manifest(read_bytes(sample / "oaci-manifest.json"));
  const auto& terrain = manifest.countries.at("FR").terrain;
  ASSERT_EQ(fr.terrain_files.size(), 1u);
  ASSERT_EQ(terrain.size(), 1u);
  EXPECT_EQ(fr.terrain_files[0], "Copernicus_DSM_COG_30_N47_00_E002_00_DEM.dem");
  EXPECT_EQ(read_bytes(h.data / "terrain" / fr.terrain_files[0]), read_bytes(sample / terrain[0].key));
  EXPECT_EQ(read_bytes(h.data / "world.pmtiles"), read_bytes(sample / "world/world.pmtiles"));
  // The status is built from the data folder alone, so it checks that what was installed is enough
  // to be recognised later.
  auto status = json::parse(build_oaci_data_status(h.data)).as_object();
  EXPECT_EQ(status.at("ready"), true);
  EXPECT_EQ(status.at("countries").as_array().at(0).at("terrainTiles"), 1);
  // Its Noto Sans glyph ranges complete the pack: the country counts as installed offline.
  EXPECT_TRUE(fonts_installed(h.data));
  EXPECT_EQ(status.at("countries").as_array().at(0).at("installed"), true);
  EXPECT_FALSE(stdfs::exists(h.data / ".downloads"));
}

}  // namespace
}  // namespace skarvel::oaci_data::testing
