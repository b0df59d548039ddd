// The update run against a loopback publisher: downloads, currency, the metadata rewrite,
// the phase outcomes, the scope and the cancel flag.
#include "core/fs.hpp"
#include "geojson_data/metadata.hpp"
#include "geojson_data/update_run.hpp"
#include "layer_run_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace skarvel::geojson_data {
namespace {

using namespace std::chrono_literals;
using testing::feature_collection;
using testing::kExportsPath;
using testing::run;
using testing::run_error;

// Drives run_geojson_update end to end against a local server. A test publishes a listing and a
// manifest, may put files or a record into the folder, then calls update() and checks the outcome
// texts, the requests the server counted and what is left on disk. Successive runs of one test
// share server, flag and folder, so a test clears what the next run must not find.
class UpdateRun : public testing::LayerRunFixture {
 protected:
  // The country goes in as lower case while the expectations say FR, so normalising it is tested
  // too. What the coroutine throws is rethrown to the test.
  GeojsonDataStatus update(std::optional<UpdateScope> scope = std::nullopt) {
    return run(run_geojson_update(ctx, std::string("fr"), scope));
  }
  static std::string outcome(const GeojsonDataStatus& s, const std::string& key) {
    for (const auto& f : s.files)
      if (f.key == key) return f.message.value_or("");
    return "<absente>";
  }
  // Points into m, so the record must be held in a variable for as long as the result is used.
  const InstalledFileMeta* entry(const InstalledMetadata& m, const std::string& file) {
    for (const auto& e : m.files)
      if (e.file == file) return &e;
    return nullptr;
  }
  // Catches leftovers such as a partial download. The folder must exist, or the iterator throws.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> out;
    for (const auto& p : std::filesystem::directory_iterator(dir))
      if (p.path().extension() != ".geojson" && p.path().filename() != "metadata.json")
        out.push_back(p.path().filename().string());
    return out;
  }
};

TEST_F(UpdateRun, FullRunInstallsEverythingAndASecondRunDownloadsNothing) {
  publish_openaip({"asp", "apt", "nav"});
  publish_manifest(sia_file("act") + "," + sia_file("itv"));
  // A switched-off layer of another country survives; a cancel sent before the run is void.
  put("ch_asp.geojson", feature_collection("ch"));
  InstalledMetadata before;
  before.files.push_back({"asp", "CH", "ch_asp.geojson", "2026-01-01T00:00:00Z", "2601", 10, false, "openAIP", "ab"});
  ASSERT_FALSE(write_installed_metadata(dir, before));
  cancel = true;

  const auto first = update();
  EXPECT_EQ(first.data_state, "ok");
  EXPECT_EQ(first.data_message, std::nullopt);
  EXPECT_EQ(first.oaci_state, "installed");
  EXPECT_EQ(map_calls, std::vector<std::string>{"FR"});
  // The run cleared the flag raised above; had it been obeyed, the downloads would not have taken
  // place.
  EXPECT_FALSE(cancel);
  for (const char* key : {"asp", "apt", "nav", "act", "itv"}) EXPECT_EQ(outcome(first, key), "OK: installé") << key;
  // Three layers from the listing and two from the manifest.
  EXPECT_EQ(file_requests(), 5u);
  // no-cache makes a cache on the way revalidate before it answers with a stored layer.
  for (const auto& r : server.requests())
    if (r.path.ends_with(".geojson")) EXPECT_EQ(r.header("Cache-Control"), "no-cache") << r.path;

  const InstalledMetadata m = read_installed_metadata(dir);
  EXPECT_EQ(m.country, "FR");
  ASSERT_EQ(m.files.size(), 6u);
  EXPECT_EQ(m.files.front().file, "ch_asp.geojson");  // sorted: CH before FR
  EXPECT_FALSE(m.files.front().active);
  const auto* act = entry(m, "fr_act.geojson");
  ASSERT_TRUE(act);
  EXPECT_EQ(act->source, "SIA");
  EXPECT_EQ(act->airac_cycle, "2605");
  // Digest and size describe the bytes received; a later run can compare the digest with a
  // published one without reading the file.
  EXPECT_EQ(act->sha256, crypto::sha256_hex(feature_collection("act")));
  EXPECT_EQ(act->size, feature_collection("act").size());
  EXPECT_EQ(entry(m, "fr_asp.geojson")->source, "openAIP");
  EXPECT_EQ(fs::read_file(dir / "fr_nav.geojson"), feature_collection("nav"));
  EXPECT_TRUE(stray_files().empty());

  // Emptying the log makes the count below belong to the second run alone.
  server.clear_requests();
  const auto second = update();
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_EQ(second.data_state, "ok");
  for (const char* key : {"asp", "apt", "nav", "act", "itv"}) EXPECT_EQ(outcome(second, key), "OK: inchangé") << key;
  EXPECT_EQ(read_installed_metadata(dir).files.size(), 6u);
}

// A scope with both flags false means the same as no scope: both phases run.
TEST_F(UpdateRun, ScopeSelectsThePhases) {
  publish_openaip({"asp"});
  publish_manifest("");
  struct Case {
    std::optional<UpdateScope> scope;
    bool data, map;
  } cases[] = {
      {std::nullopt, true, true},   {UpdateScope{true, true}, true, true},   {UpdateScope{false, false}, true, true},
      {UpdateScope{true, false}, true, false}, {UpdateScope{false, true}, false, true},
  };
  for (const auto& c : cases) {
    // A layer left from the previous round would be current and not downloaded, so the expected
    // single request would be missing.
    std::filesystem::remove_all(dir);
    map_calls.clear();
    server.clear_requests();
    const auto s = update(c.scope);
    const std::string label = c.scope ? std::to_string(c.scope->data) + "/" + std::to_string(c.scope->map) : "null";
    EXPECT_EQ(s.data_state, c.data ? "ok" : "skipped") << label;
    EXPECT_EQ(file_requests(), c.data ? 1u : 0u) << label;
    EXPECT_EQ(s.oaci_state, c.map ? "installed" : "skipped") << label;
    EXPECT_EQ(map_calls.size(), c.map ? 1u : 0u) << label;
    // Every run that got this far rewrites the record, also without downloading.
    const InstalledMetadata m = read_installed_metadata(dir);
    EXPECT_EQ(m.country, "FR") << label;
    EXPECT_TRUE(m.updated_at) << label;
  }
}

// Six layers meet different ends: asp and act are installed, rpp is listed but answers 404, apt
// has the wrong type, nav has an object for features, and itv differs from its manifest digest.
TEST_F(UpdateRun, OutcomesOfEachLayerAndOfTheDataPhase) {
  publish_openaip({"asp", "apt", "nav", "rpp"});
  publish_manifest(sia_file("act") + R"(,{"key":"itv","path":"aero/FR/fr_itv.geojson","sha256":")" +
                   std::string(64, '0') + R"("})");
  serve("/oaci/v1/aero/FR/fr_itv.geojson", feature_collection("itv"));
  serve(kExportsPath + "fr_apt.geojson", R"({"type":"Feature","properties":{}})");
  serve(kExportsPath + "fr_nav.geojson", R"({"type":"FeatureCollection","features":{}})");
  serve(kExportsPath + "fr_rpp.geojson", "", 404);
  const std::string old_nav = feature_collection("ancien");
  // The 2023 modification time makes the file outdated, so its replacement is attempted and
  // refused.
  put("fr_nav.geojson", old_nav, 1700000000);

  const auto s = update();
  EXPECT_EQ(outcome(s, "asp"), "OK: installé");
  EXPECT_EQ(outcome(s, "act"), "OK: installé");
  EXPECT_EQ(outcome(s, "rpp"), "OK: non publié");
  EXPECT_EQ(outcome(s, "apt"), "fr_apt.geojson: GeoJSON invalide: type FeatureCollection attendu");
  EXPECT_EQ(outcome(s, "nav"), "fr_nav.geojson: GeoJSON invalide: tableau features attendu");
  EXPECT_EQ(outcome(s, "itv"), "fr_itv.geojson: empreinte SHA-256 différente du manifest");
  EXPECT_EQ(s.data_state, "partial");
  ASSERT_TRUE(s.data_message);
  // Two of six planned layers were installed. The 404 stays in the total but adds no error, so
  // apt, nav and itv leave three texts with two separators.
  EXPECT_TRUE(s.data_message->starts_with("FR: 2/6 fichiers installés — ")) << *s.data_message;
  EXPECT_EQ(std::count(s.data_message->begin(), s.data_message->end(), ';'), 2) << *s.data_message;
  // Refused bodies leave the installed file and write nothing.
  EXPECT_EQ(fs::read_file(dir / "fr_nav.geojson"), old_nav);
  EXPECT_FALSE(std::filesystem::exists(dir / "fr_apt.geojson"));
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(UpdateRun, DataPhaseStates) {
  struct Case {
    const char* label;
    std::vector<int> statuses;  // asp, apt (0: not published)
    const char* state;
    std::optional<std::string> message;
  } cases[] = {
      {"rien de publié", {0, 0}, "no-data", "FR: aucune donnée aéronautique publiée"},
      {"tout en 404", {404, 404}, "no-data", "FR: aucune donnée aéronautique publiée"},
      {"deux échecs",
       {500, 503},
       "error",
       "FR: aucune donnée aéronautique installée — fr_apt.geojson: HTTP 503 Service Unavailable ; "
       "fr_asp.geojson: HTTP 500 Internal Server Error"},
      {"un échec", {200, 500}, "partial", "FR: 1/2 fichiers installés — fr_apt.geojson: HTTP 500 Internal Server Error"},
  };
  publish_manifest("");
  // The row that installs asp comes last: the folder is kept between rounds, so rows after it
  // would find asp already on disk.
  for (const auto& c : cases) {
    std::vector<fakes::ListedObject> objects;
    const char* keys[] = {"asp", "apt"};
    for (int i = 0; i < 2; ++i) {
      // Zero leaves the file out of the listing, while 404 lists it and then refuses it; both end
      // in no-data.
      if (c.statuses[i] == 0) continue;
      const std::string file = std::string("fr_") + keys[i] + ".geojson";
      objects.push_back({file, "10"});
      // Errors are listed as they arise: apt's first.
      server.on(kExportsPath + file, testing::answer(c.statuses[i], c.statuses[i] == 200 ? feature_collection(keys[i]) : "<p>erreur</p>",
                                                     i == 0 ? 150ms : 0ms));
    }
    fakes::serve_s3_listing(server, kExportsPath, {{objects}});
    const auto s = update(UpdateScope{true, false});
    EXPECT_EQ(s.data_state, c.state) << c.label;
    EXPECT_EQ(s.data_message, c.message) << c.label;
  }
}

// A returned error text gives cancelled when the flag is set and error when it is not. An
// exception is caught and wrapped, so the run still returns a status.
TEST_F(UpdateRun, MapPhaseOutcomes) {
  // Nothing published: a cancel seen while planning would end the run itself.
  publish_manifest("");
  publish_openaip({});
  struct Case {
    MapPackResult result;
    bool cancel_set, abnormal;
    const char* state;
    std::optional<std::string> message;
  } cases[] = {
      {{MapPackOutcome::Installed, ""}, false, false, "installed", std::nullopt},
      {{MapPackOutcome::NotPublished, ""}, false, false, "not-published",
       "FR: données aéronautiques installées, fond de carte hors-ligne pas encore publié"},
      {{MapPackOutcome::CatalogueUnavailable, ""}, false, false, "catalog-unavailable",
       "FR: données aéronautiques installées, catalogue des fonds de carte injoignable"},
      {{std::nullopt, "manifest OACI: HTTP 500"}, false, false, "error", "manifest OACI: HTTP 500"},
      {{std::nullopt, "Téléchargement annulé"}, true, false, "cancelled", "Téléchargement annulé"},
      {{}, false, true, "error", "tâche OACI interrompue: panne"},
  };
  for (const auto& c : cases) {
    // The coroutine reads the row through the lambda's reference; both stay alive because update()
    // finishes within the same round.
    ctx.install_map_pack = [&](std::string) -> boost::asio::awaitable<MapPackResult> {
      // Raised from inside the installer, because the run clears a flag that was set before it
      // started.
      if (c.cancel_set) cancel = true;  // a cancel that reached the installer
      if (c.abnormal) throw std::logic_error("panne");
      co_return c.result;
    };
    const auto s = update(UpdateScope{false, true});
    EXPECT_EQ(s.oaci_state, c.state);
    EXPECT_EQ(s.oaci_message, c.message);
  }
}

// The manifest takes 400 ms and the cancel comes after about 100, while the catalogue is still
// awaited. The run then ends with an exception, not with a status.
TEST_F(UpdateRun, CancelDuringTheCatalogueEndsTheRunBeforeAnyDownload) {
  publish_openaip({"asp"});
  server.on("/oaci/v1/aero-manifest.json", testing::answer(200, R"({"countries":{}})", 400ms));
  std::atomic<bool> map_saw_cancel{false};
  // Waits for the flag before returning, so the map phase is still busy when the cancel arrives;
  // without a cancel it would wait for ever.
  ctx.install_map_pack = [&](std::string) -> boost::asio::awaitable<MapPackResult> {
    while (!cancel) co_await testing::pause(10ms);
    map_saw_cancel = true;
    co_return MapPackResult{std::nullopt, "Téléchargement annulé"};
  };
  // The pause lets the run start first; a flag raised earlier would be cleared and the cancel
  // lost.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  EXPECT_EQ(run_error(run_geojson_update(ctx, std::nullopt, std::nullopt)), "Téléchargement annulé");
  canceller.join();
  EXPECT_TRUE(map_saw_cancel);
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_FALSE(has_metadata());
}

TEST_F(UpdateRun, CancelWhileABodyArrivesKeepsTheInstalledFile) {
  publish_manifest("");
  publish_openaip({"asp"});
  auto slow = testing::answer(200, feature_collection("nouveau"));
  // Sixteen bytes every 20 ms stretch the body out, so a cancel 60 ms after the request finds it
  // unfinished.
  slow.trickle_bytes = 16;
  slow.trickle_interval = 20ms;
  server.on(kExportsPath + "fr_asp.geojson", slow);
  const std::string old = feature_collection("ancien");
  // Old enough to be outdated; a current file would not be requested, and the canceller would wait
  // for ever.
  put("fr_asp.geojson", old, 1700000000);
  map_result = {std::nullopt, "Téléchargement annulé"};
  std::thread canceller([&] {
    while (file_requests() == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(60ms);
    cancel = true;
  });
  const auto s = update();
  canceller.join();
  EXPECT_EQ(outcome(s, "asp"), "Téléchargement annulé");
  // Nothing was installed, so the phase ends in error; a cancel at this stage still returns a
  // status instead of throwing.
  EXPECT_EQ(s.data_state, "error");
  EXPECT_EQ(s.data_message, "FR: aucune donnée aéronautique installée — Téléchargement annulé");
  EXPECT_EQ(s.oaci_state, "cancelled");
  EXPECT_EQ(fs::read_file(dir / "fr_asp.geojson"), old);
  EXPECT_TRUE(stray_files().empty());
  // The adopted entry stays as the scan made it.
  const InstalledMetadata m = read_installed_metadata(dir);
  ASSERT_EQ(m.files.size(), 1u);
  // The download that would have given a source was cut short, so the entry still has none.
  EXPECT_EQ(m.files[0].source, std::nullopt);
}

TEST_F(UpdateRun, ReDownloadSwitchesOnAndOtherFailuresEndTheRun) {
  // A switched-off layer that is downloaded again comes back switched on.
  publish_manifest("");
  publish_openaip({"asp"});
  put("fr_asp.geojson", feature_collection("ancien"), 1700000000);
  InstalledMetadata m;
  // The date is 1700000000 in written form; its cycle 2312 is far behind, so the layer is
  // downloaded again.
  m.files.push_back({"asp", "FR", "fr_asp.geojson", "2023-11-14T22:13:20Z", "2312", 1, false, "openAIP", {}});
  ASSERT_FALSE(write_installed_metadata(dir, m));
  EXPECT_EQ(outcome(update(), "asp"), "OK: installé");
  EXPECT_TRUE(read_installed_metadata(dir).files.at(0).active);

  // A body over the cap is refused and nothing is written.
  std::filesystem::remove(dir / "fr_asp.geojson");  // a missing file is always downloaded
  ctx.max_layer_bytes = 16;
  const std::string too_large = outcome(update(), "asp");
  // Two openings are accepted, since the refusal may come from the download or from reading the
  // body.
  EXPECT_TRUE(too_large.starts_with("téléchargement fr_asp.geojson: ") ||
              too_large.starts_with("lecture fr_asp.geojson: ")) << too_large;
  EXPECT_NE(too_large.find("trop volumineuse"), std::string::npos) << too_large;
  EXPECT_TRUE(stray_files().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "fr_asp.geojson"));

  // A bad country ends the run with an exception; it is not the outcome of a single layer.
  EXPECT_EQ(run_error(run_geojson_update(ctx, std::string("FRA"), std::nullopt)),
            "code pays invalide: utilisez 2 lettres, ex. FR, CH, BE");
  ctx.dir = [] () -> std::filesystem::path { throw std::runtime_error("dossier introuvable"); };
  EXPECT_EQ(run_error(run_geojson_update(ctx, std::nullopt, UpdateScope{true, false})), "dossier introuvable");
}

// The flags are data, then map: setting one alone switches the other phase off.
TEST(UpdateScopes, PhaseSelection) {
  EXPECT_TRUE(select_phases(std::nullopt).data && select_phases(std::nullopt).map);
  EXPECT_FALSE(select_phases(UpdateScope{false, true}).data);
  EXPECT_FALSE(select_phases(UpdateScope{true, false}).map);
}

}  // namespace
}  // namespace skarvel::geojson_data
