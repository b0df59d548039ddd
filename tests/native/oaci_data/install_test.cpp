#include "core/crypto.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "fixtures.hpp"
#include "install_support.hpp"
#include "oaci_data/routes/download.hpp"
#include "oaci_data/routes/fonts.hpp"
#include "oaci_data/routes/status.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace skarvel::oaci_data::testing {
namespace {

namespace bj = boost::json;
using fakes::DistributionFault;

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> listing(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(stdfs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- manifest fetch -------------------------------------------------------------------------

TEST(ManifestFetch, AnswersOfTheDistribution) {
  InstallHarness h("manifest-fetch");
  SamplePack pack;
  pack.publish(h.dist);
  auto fetch = [&] { return run(fetch_oaci_manifest(h.ctx.client(), h.ctx.base)); };
  EXPECT_EQ(fetch()->countries.count("FR"), 1u);
  EXPECT_EQ(h.dist.server().requests().back().header("Cache-Control").value_or(""), "no-cache");
  struct Case {
    DistributionFault fault;
    int status;
    std::string text;
  } cases[] = {
      {DistributionFault::Status, 403, "manifest OACI: HTTP 403 Forbidden"},
      {DistributionFault::Status, 503, "manifest OACI: HTTP 503 Service Unavailable"},
      {DistributionFault::InvalidJson, 0, "manifest OACI invalide: "},
  };
  for (const auto& c : cases) {
    h.dist.set_fault("oaci-manifest.json", c.fault, c.status);
    EXPECT_EQ(error_of([&] { (void)fetch(); }).substr(0, c.text.size()), c.text);
  }
  h.dist.set_fault("oaci-manifest.json", DistributionFault::Status, 404);
  EXPECT_FALSE(fetch());
  h.dist.clear_faults();
  for (int v : {0, 4}) {
    h.dist.put("oaci-manifest.json", "{\"schemaVersion\":" + std::to_string(v) + "}");
    EXPECT_EQ(error_of([&] { (void)fetch(); }), "version de manifest OACI non prise en charge: " + std::to_string(v));
  }
  h.dist.put("oaci-manifest.json", R"({"schemaVersion":4,"world":{}})");
  EXPECT_EQ(error_of([&] { (void)fetch(); }).rfind("manifest OACI invalide: ", 0), 0u);
}

// ---- one download ---------------------------------------------------------------------------

struct OneDownload : ::testing::Test {
  InstallHarness h{"download"};
  std::string bytes = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>('a' + i % 23));
    return s;
  }();
  stdfs::path staged = h.data / ".downloads" / "fr" / "x.pmtiles";
  stdfs::path temp = h.data / ".downloads" / "fr" / ".x.pmtiles.download";
  std::optional<OaciProgressReporter> reporter{
      OaciProgressReporter(h.ctx.emit, "FR", 1, 5000)};

  void SetUp() override {
    h.dist.put("k/x.pmtiles", bytes);
    stdfs::create_directories(staged.parent_path());
  }
  DownloadJob job() const { return {"X", "k/x.pmtiles", "sha256:" + crypto::sha256_hex(bytes), staged, 5000, h.data / "x.pmtiles"}; }
  std::string download() {
    DownloadEnv env{h.ctx.client(), h.ctx.base, &h.cancel, nullptr, std::chrono::milliseconds(20)};
    return error_of([&] { (void)run(download_artifact(env, job(), reporter)); });
  }
};

TEST_F(OneDownload, FaultsOfTheServerAndWhatTheyLeave) {
  const std::string url = h.dist.base() + "/k/x.pmtiles";
  struct Case {
    DistributionFault fault;
    std::size_t partial;       // bytes of the temporary file before
    std::string error;         // "" = success
    std::size_t temp_after;    // length of the temporary file after (npos = none)
  } cases[] = {
      {DistributionFault::None, 0, "", std::string::npos},
      {DistributionFault::None, 1000, "", std::string::npos},
      {DistributionFault::IgnoreRange, 1000, "", std::string::npos},
      {DistributionFault::BadContentRange, 1000,
       "téléchargement " + url + ": Content-Range inattendu (bytes 1001-4999/5000)", 1000},
      {DistributionFault::RangeRefused, 1000, "téléchargement " + url + ": HTTP 416 Range Not Satisfiable", 1000},
      {DistributionFault::Status, 0, "téléchargement " + url + ": HTTP 404 Not Found", std::string::npos},
      {DistributionFault::ShortBody, 0, staged.string() + ": 4999 octets reçus sur 5000", 4999},
      {DistributionFault::LongBody, 0, staged.string() + ": taille reçue supérieure aux 5000 octets annoncés", 5001},
      {DistributionFault::WrongBytes, 0, staged.string() + ": checksum SHA-256 différent", std::string::npos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    stdfs::remove_all(staged.parent_path());
    stdfs::create_directories(staged.parent_path());
    if (c.partial) write_bytes(temp, bytes.substr(0, c.partial));
    h.dist.clear_faults();
    if (c.fault != DistributionFault::None) h.dist.set_fault("k/x.pmtiles", c.fault, 404);
    h.dist.put("k/x.pmtiles", bytes);
    h.dist.server().clear_requests();
    EXPECT_EQ(download(), c.error);
    EXPECT_EQ(h.dist.last_range("k/x.pmtiles"), c.partial ? "bytes=" + std::to_string(c.partial) + "-" : "");
    if (c.error.empty()) EXPECT_EQ(read_bytes(staged), bytes);
    if (c.temp_after == std::string::npos) EXPECT_FALSE(stdfs::exists(temp));
    else EXPECT_EQ(stdfs::file_size(temp), c.temp_after);
    EXPECT_FALSE(stdfs::exists(staged.parent_path() / ".x.pmtiles.previous"));
  }
}

TEST_F(OneDownload, StagedOrCompleteFilesNeedNoRequest) {
  write_bytes(staged, bytes);
  EXPECT_EQ(download(), "");
  write_bytes(staged, std::string(5000, 'z'));  // right size, wrong content: fetched again
  EXPECT_EQ(download(), "");
  EXPECT_EQ(read_bytes(staged), bytes);
  EXPECT_EQ(h.dist.gets("k/x.pmtiles"), 1u);
  stdfs::remove(staged);
  write_bytes(temp, bytes);  // finished but unchecked
  EXPECT_EQ(download(), "");
  EXPECT_EQ(h.dist.gets("k/x.pmtiles"), 1u);
  write_bytes(temp, bytes + "extra");  // longer than announced: restarted
  stdfs::remove(staged);
  EXPECT_EQ(download(), "");
  EXPECT_EQ(h.dist.last_range("k/x.pmtiles"), "");
}

TEST_F(OneDownload, ADrippingServerEndsByTheMinimumRate) {
  // One byte every 300 ms never trips the client's 30 s read time-out (the body would take
  // 25 minutes); the rule here: 400 bytes in every 2 s window. A slow but steady server
  // (500 bytes every 200 ms) still completes.
  const std::string path = "/oaci/v1/k/x.pmtiles";
  const std::string url = h.dist.base() + "/k/x.pmtiles";
  struct Case {
    std::size_t bytes_per_piece;
    int interval_ms;
    std::string error;
  } cases[] = {
      {1, 300, "téléchargement " + url + ": débit trop faible (moins de 200 octets/s pendant 2 s), réessayez plus tard"},
      {500, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes_per_piece);
    stdfs::remove_all(staged.parent_path());
    stdfs::create_directories(staged.parent_path());
    h.dist.server().on(path, [&](const fakes::RecordedRequest&) {
      fakes::ScriptedResponse r;
      r.body = bytes;
      r.trickle_bytes = c.bytes_per_piece;
      r.trickle_interval = std::chrono::milliseconds(c.interval_ms);
      return r;
    });
    DownloadEnv env{h.ctx.client(), h.ctx.base, &h.cancel, nullptr, std::chrono::milliseconds(20)};
    env.rate_window = std::chrono::seconds(2);
    env.min_window_bytes = 400;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { (void)run(download_artifact(env, job(), reporter)); }), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    if (c.error.empty()) EXPECT_EQ(read_bytes(staged), bytes);
    else EXPECT_GT(stdfs::file_size(temp), 0u) << "the partial file stays for a resume";
  }
}

TEST_F(OneDownload, CancelWhileSilentOrTrickling) {
  // A server that never answers, then one whose body would take 50 s: the cancel comes once
  // the request has arrived (or the first bytes are written), so load cannot reorder it.
  const std::string path = "/oaci/v1/k/x.pmtiles";
  for (bool trickle : {false, true}) {
    h.cancel = false;
    h.dist.server().clear_requests();
    h.dist.server().on(path, [&, trickle](const fakes::RecordedRequest&) {
      fakes::ScriptedResponse r;
      if (!trickle) r.hang = true;
      r.body = bytes;
      r.trickle_bytes = trickle ? 100 : 0;
      r.trickle_interval = std::chrono::milliseconds(1000);
      return r;
    });
    std::thread canceller([&, trickle] {
      for (int i = 0; i < 3000; ++i) {  // 60 s at most
        if (trickle ? stdfs::exists(temp) && stdfs::file_size(temp) > 0 : h.dist.server().request_count() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      h.cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download(), "Téléchargement annulé") << (trickle ? "trickle" : "stall");
    // Well before the client's 30 s read time-out or the 50 s body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    canceller.join();
  }
  EXPECT_GT(stdfs::file_size(temp), 0u) << "the partial file stays for a resume";
}

// ---- installation ---------------------------------------------------------------------------

std::string expected_metadata(const SamplePack& p) {
  return "{\n  \"countries\": {\n    \"FR\": {\n      \"pmtiles\": \"fr.pmtiles\",\n      \"sourceBuild\": "
         "\"distribution:" + p.country_version + "\",\n      \"terrainFiles\": [\n        \"" + p.tiles[0].file +
         "\",\n        \"" + p.tiles[1].file + "\"\n      ],\n      \"terrainTerrarium\": \"fr_terrarium.pmtiles\",\n"
         "      \"terrainHypsometric\": \"fr_hypsometric.pmtiles\",\n      \"agglomerationFiles\": [\n        "
         "\"fr_agglo_a.geojson\",\n        \"fr_agglo_b.geojson\"\n      ],\n      \"peakFile\": \"fr_peaks.geojson\",\n"
         "      \"railwayFile\": \"fr_rail.geojson\"\n    }\n  },\n  \"worldBuild\": \"distribution:" + p.world_version + "\"\n}";
}

TEST(Installer, FullInstallThenNothingToDo) {
  InstallHarness h("install");
  SamplePack pack;
  pack.publish(h.dist);
  h.dist.server().clear_requests();
  EXPECT_EQ(run(install_oaci_country(h.ctx, " fr ")), OaciInstallOutcome::Installed);

  EXPECT_EQ(fs::read_file(h.data / "oaci-data.json"), expected_metadata(pack));
  for (const auto* list : {&pack.world, &pack.country})
    for (const auto& f : *list) EXPECT_EQ(read_bytes(h.data / f.file), f.bytes) << f.file;
  for (const auto& f : pack.tiles) EXPECT_EQ(read_bytes(h.data / "terrain" / f.file), f.bytes);
  EXPECT_TRUE(fonts_installed(h.data));
  EXPECT_FALSE(stdfs::exists(h.data / ".downloads"));
  const std::size_t jobs = 15 + 3 + 7 + 2;
  EXPECT_EQ(h.dist.server().request_count(), jobs + 1);
  EXPECT_LE(h.dist.server().max_concurrent_answers(), 6u);
  EXPECT_GE(h.invalidations.load(), 2);

  auto events = h.take_events();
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
    if (done > last_done) ++finished;
    last_done = done;
  }
  EXPECT_EQ(finished, jobs);
  EXPECT_EQ(events.back().at("done"), bj::value(jobs));
  EXPECT_EQ(events.back().at("bytesDone"), events.back().at("bytesTotal"));

  // Once more: the manifest only, no event, the record untouched.
  const auto before = stdfs::last_write_time(h.data / "oaci-data.json");
  h.dist.server().clear_requests();
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_EQ(h.dist.server().request_count(), 1u);
  EXPECT_TRUE(h.take_events().empty());
  EXPECT_EQ(stdfs::last_write_time(h.data / "oaci-data.json"), before);

  // The world build forgotten: the world files are hashed, nothing is downloaded, it comes back.
  auto m = read_oaci_metadata(h.data);
  m.world_build.clear();
  write_oaci_metadata(h.data, m);
  h.dist.server().clear_requests();
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_EQ(h.dist.server().request_count(), 1u);
  EXPECT_EQ(read_oaci_metadata(h.data).world_build, "distribution:" + pack.world_version);
}

TEST(Installer, CancelThenResumeWithARange) {
  InstallHarness h("cancel-resume");
  SamplePack pack;
  pack.publish(h.dist);
  const std::string key = pack.world[0].key;
  h.dist.set_fault(key, DistributionFault::Trickle);
  const stdfs::path temp = h.data / ".downloads" / "fr" / ".world.pmtiles.download";
  std::thread canceller([&] {
    // Cancelled once the trickled world archive has started to arrive (bounded wait).
    for (int i = 0; i < 500 && !(stdfs::exists(temp) && stdfs::file_size(temp) > 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.cancel = true;
  });
  EXPECT_EQ(error_of([&] { (void)run(install_oaci_country(h.ctx, "FR")); }), "Téléchargement annulé");
  canceller.join();
  EXPECT_FALSE(stdfs::exists(h.data / "oaci-data.json"));
  EXPECT_FALSE(stdfs::exists(h.data / "world.pmtiles"));
  ASSERT_TRUE(stdfs::exists(temp));
  const auto partial = stdfs::file_size(temp);
  EXPECT_GT(partial, 0u);
  h.cancel = false;
  h.dist.clear_faults();
  h.dist.server().clear_requests();
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_EQ(h.dist.last_range(key), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(read_bytes(h.data / "world.pmtiles"), pack.world[0].bytes);
}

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
         auto& c = m["countries"].as_object()["FR"].as_object();
         c["railway"].as_object()["file"] = c["peak"].as_object()["file"];
       }, "paquet FR: deux fichiers différents pour fr_peaks.geojson"},
  };
  for (const auto& c : cases) {
    InstallHarness h("refusals");
    pack.publish(h.dist, c.edit);
    std::optional<OaciInstallOutcome> outcome;
    EXPECT_EQ(error_of([&] { outcome = run(install_oaci_country(h.ctx, c.country)); }), c.error) << c.country;
    if (c.error.empty()) EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(stdfs::exists(h.data / "oaci-data.json"));
  }
  InstallHarness absent("manifest-absent");
  EXPECT_EQ(run(install_oaci_country(absent.ctx, "FR")), OaciInstallOutcome::ManifestAbsent);
}

TEST(Installer, SameArtefactListedTwiceIsFetchedOnce) {
  InstallHarness h("duplicates");
  SamplePack pack;
  pack.publish(h.dist, [&](bj::object& m) {
    auto& c = m["countries"].as_object()["FR"].as_object();
    c["terrain"].as_array().push_back(c["terrain"].as_array()[0]);
  });
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_EQ(h.dist.gets(pack.tiles[0].key), 1u);
  EXPECT_EQ(read_bytes(h.data / "terrain" / pack.tiles[0].file), pack.tiles[0].bytes);
}

TEST(Installer, UpdateDropsTheTilesNoLongerListed) {
  InstallHarness h("update");
  SamplePack pack;
  pack.publish(h.dist);
  ASSERT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  pack.country_version = "2026-03";
  pack.tiles.pop_back();
  pack.publish(h.dist);
  ASSERT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_TRUE(stdfs::exists(h.data / "terrain" / pack.tiles[0].file));
  EXPECT_FALSE(stdfs::exists(h.data / "terrain" / "Copernicus_DSM_COG_30_N46_00_E006_00_DEM.dem"));
  EXPECT_EQ(read_oaci_metadata(h.data).countries.at("FR").source_build, "distribution:2026-03");
}

// Keys as an object store names them, with raw spaces: fetched percent-encoded.
TEST(Installer, KeysWithRawSpacesAreFetchedEncoded) {
  InstallHarness h("raw-space-keys");
  SamplePack pack;
  pack.publish(h.dist, [](bj::object& m) {
    for (auto& f : m["fonts"].as_array()) {
      std::string key(f.as_object()["key"].as_string());
      for (auto p = key.find("%20"); p != std::string::npos; p = key.find("%20")) key.replace(p, 3, " ");
      f.as_object()["key"] = key;
    }
  });
  ASSERT_NE(pack.manifest().find("%20"), std::string::npos);  // the fixture's fonts hold spaces
  EXPECT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  EXPECT_TRUE(fonts_installed(h.data));
  for (const auto& f : pack.font_files) EXPECT_EQ(h.dist.gets(f.key), 1u) << f.key;
}

// A second country that shares the world, the glyphs and the relief tiles of FR.
void add_belgium(const SamplePack& pack, fakes::FakeDistribution& dist) {
  auto be = [](std::string s) {
    for (auto p = s.find("fr"); p != std::string::npos; p = s.find("fr", p + 2)) s.replace(p, 2, "be");
    for (auto p = s.find("FR"); p != std::string::npos; p = s.find("FR", p + 2)) s.replace(p, 2, "BE");
    return s;
  };
  for (const auto& f : pack.country) dist.put(be(f.key), f.bytes);
  dist.put("oaci-manifest.json", pack.manifest([&](bj::object& m) {
    auto& countries = m["countries"].as_object();
    countries["BE"] = json::parse(be(json::write(countries["FR"])));
  }));
}

TEST(Installer, TwoCountriesAtOnceOnAFreshFolder) {
  for (int round = 0; round < 3; ++round) {
    InstallHarness h("two-at-once");
    SamplePack pack;
    pack.publish(h.dist);
    add_belgium(pack, h.dist);
    auto fr = boost::asio::co_spawn(Runtime::get().executor(), install_oaci_country(h.ctx, "FR"), boost::asio::use_future);
    auto be = boost::asio::co_spawn(Runtime::get().executor(), install_oaci_country(h.ctx, "BE"), boost::asio::use_future);
    std::optional<OaciInstallOutcome> fr_outcome, be_outcome;
    EXPECT_EQ(error_of([&] { fr_outcome = fr.get(); }), "") << round;
    EXPECT_EQ(error_of([&] { be_outcome = be.get(); }), "") << round;
    EXPECT_EQ(fr_outcome, OaciInstallOutcome::Installed);
    EXPECT_EQ(be_outcome, OaciInstallOutcome::Installed);
    EXPECT_TRUE(fonts_installed(h.data));
    const auto m = read_oaci_metadata(h.data);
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
  write_bytes(h.root / "x", "outside");
  write_bytes(h.root / "abs.pmtiles", "outside too");
  write_bytes(h.data / "world.pmtiles", "world");
  for (auto n : {"fr.pmtiles", "a.geojson", "b.geojson", "p.geojson", "shared.pmtiles", "own.pmtiles"})
    write_bytes(h.data / n, n);
  for (auto n : {"keep.dem", "mine.dem"}) write_bytes(h.data / "terrain" / n, n);
  const std::string abs = (h.root / "abs.pmtiles").string();
  fs::write_file_atomic(h.data / "oaci-data.json",
      R"({"countries":{"FR":{"pmtiles":"fr.pmtiles","terrainFiles":["keep.dem","mine.dem","../../x"],)"
      R"("terrainTerrarium":"shared.pmtiles","terrainHypsometric":"own.pmtiles",)"
      R"("agglomerationFiles":["a.geojson","../x",")" + abs + R"("],"peakFile":"p.geojson","railwayFile":"world.pmtiles"},)"
      R"("BE":{"pmtiles":"be.pmtiles","terrainFiles":["keep.dem"],"terrainTerrarium":"shared.pmtiles",)"
      R"("agglomerationFiles":["b.geojson"]}},"worldBuild":"distribution:w"})");
  EXPECT_TRUE(remove_oaci_country(h.ctx, " fr"));
  EXPECT_EQ(listing(h.root), (std::vector<std::string>{"abs.pmtiles", "data/b.geojson", "data/oaci-data.json",
                                                        "data/shared.pmtiles", "data/terrain/keep.dem",
                                                        "data/world.pmtiles", "x"}));
  auto m = read_oaci_metadata(h.data);
  EXPECT_EQ(m.countries.size(), 1u);
  EXPECT_EQ(m.world_build, std::string("distribution:w"));
  EXPECT_EQ(h.invalidations.load(), 2);
  EXPECT_FALSE(remove_oaci_country(h.ctx, "FR"));
  EXPECT_EQ(h.invalidations.load(), 2);
}

// ---- status and catalogue -------------------------------------------------------------------

TEST(Status, InstalledCountryAndItsUrls) {
  InstallHarness h("status");
  EXPECT_EQ(error_of([] { (void)build_oaci_data_status(std::nullopt); }), "dossier DATA OACI non initialisé");
  auto empty = json::parse(build_oaci_data_status(h.data)).as_object();
  EXPECT_EQ(empty.at("ready"), false);
  EXPECT_TRUE(empty.at("worldUrl").is_null());
  EXPECT_EQ(empty.at("terrainVersion").as_string().size(), 64u);
  SamplePack pack;
  pack.country[1].file = "fr agglo#1.geojson";
  pack.publish(h.dist);
  ASSERT_EQ(run(install_oaci_country(h.ctx, "FR")), OaciInstallOutcome::Installed);
  const std::string text = build_oaci_data_status(h.data);
  auto s = json::parse(text).as_object();
  EXPECT_EQ(text.rfind("{\"ready\":true,\"dataDir\":", 0), 0u) << text;
  EXPECT_NE(s.at("terrainVersion"), empty.at("terrainVersion"));
  const auto& fr = s.at("countries").as_array().at(0).as_object();
  EXPECT_EQ(fr.at("installed"), true);
  EXPECT_EQ(fr.at("terrainTiles"), 2);
  EXPECT_EQ(fr.at("agglomerationUrls").as_array().at(0), "http://127.0.0.1:14300/oaci-data/fr%20agglo%231.geojson");
  const std::string size = std::to_string(pack.country[0].bytes.size());
  EXPECT_EQ(std::string(fr.at("pmtilesUrl").as_string()).rfind("http://127.0.0.1:14300/oaci-data/fr.pmtiles?v=" + size + "-", 0), 0u);
  EXPECT_EQ(fr.at("continent"), "Europe");
  std::string keys;
  for (const auto& kv : fr) keys += std::string(kv.key()) + ",";
  EXPECT_EQ(keys, "country,installed,sourceBuild,continent,countryBounds,continentBounds,pmtilesUrl,pmtilesSize,"
                  "terrainTerrariumUrl,terrainHypsometricUrl,terrainTiles,agglomerationUrls,peakUrl,railwayUrl,supportLayers,");
  stdfs::remove(h.data / "fonts" / "Noto Sans Bold" / "0-255.pbf");
  auto partial = json::parse(build_oaci_data_status(h.data)).as_object().at("countries").as_array().at(0).as_object();
  EXPECT_EQ(partial.at("installed"), false);
  EXPECT_TRUE(partial.at("pmtilesUrl").is_null());
  EXPECT_FALSE(partial.at("peakUrl").is_null());
}

TEST(Catalogue, KeptFor300SecondsUnlessRefreshed) {
  InstallHarness h("catalogue");
  reset_oaci_catalog_cache();
  SamplePack pack;
  pack.publish(h.dist, [](bj::object& m) {
    auto fr = m["countries"].as_object()["FR"];
    fr.as_object()["version"] = "2024-05";
    m["countries"].as_object()["be"] = fr;
  });
  h.dist.server().clear_requests();
  const std::string first = run(get_oaci_catalog(h.ctx, false));
  auto c = json::parse(first).as_object();
  EXPECT_EQ(c.at("available"), true);
  EXPECT_EQ(c.at("countries").as_array().at(0).at("country"), "BE");
  EXPECT_EQ(c.at("countries").as_array().at(0).at("marker"), bj::value("distribution:2024-05"));
  std::uint64_t shared = 0;
  for (const auto& f : pack.font_files) shared += f.bytes.size();
  for (const auto& f : pack.world) shared += f.bytes.size();
  EXPECT_EQ(c.at("sharedSize"), bj::value(shared));
  EXPECT_EQ(c.at("sourceUrl"), bj::value(h.dist.base() + "/oaci-manifest.json"));
  EXPECT_EQ(run(get_oaci_catalog(h.ctx, false)), first);
  EXPECT_EQ(h.dist.server().request_count(), 1u);
  h.dist.set_fault("oaci-manifest.json", DistributionFault::Status, 404);
  auto gone = json::parse(run(get_oaci_catalog(h.ctx, true))).as_object();
  EXPECT_EQ(gone.at("available"), false);
  EXPECT_EQ(gone.at("message"), "catalogue absent du bucket (HTTP 404)");
  EXPECT_EQ(h.dist.server().request_count(), 2u);
  EXPECT_EQ(json::parse(run(get_oaci_catalog(h.ctx, false))).at("available"), false);
  EXPECT_EQ(h.dist.server().request_count(), 2u);
  reset_oaci_catalog_cache();
}

}  // namespace
}  // namespace skarvel::oaci_data::testing

namespace skarvel::oaci_data::testing {
namespace {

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
  const auto manifest = parse_oaci_manifest(read_bytes(sample / "oaci-manifest.json"));
  const auto& terrain = manifest.countries.at("FR").terrain;
  ASSERT_EQ(fr.terrain_files.size(), 1u);
  ASSERT_EQ(terrain.size(), 1u);
  EXPECT_EQ(fr.terrain_files[0], "Copernicus_DSM_COG_30_N47_00_E002_00_DEM.dem");
  EXPECT_EQ(read_bytes(h.data / "terrain" / fr.terrain_files[0]), read_bytes(sample / terrain[0].key));
  EXPECT_EQ(read_bytes(h.data / "world.pmtiles"), read_bytes(sample / "world/world.pmtiles"));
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
