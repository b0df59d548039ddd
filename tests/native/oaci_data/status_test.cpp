// What the data panel reads: the installed countries with their addresses, the catalogue and its cache.
#include "core/json.hpp"
#include "fixtures.hpp"
#include "install_helpers.hpp"
#include "install_support.hpp"
#include "oaci_data/routes/status.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace skarvel::oaci_data::testing {
namespace {

namespace bj = boost::json;
using fakes::DistributionFault;

// ---- status and catalogue -------------------------------------------------------------------

TEST(Status, InstalledCountryAndItsUrls) {
  InstallHarness h("status");
  // The folder is passed as an argument, so the state before set-up can be tested without touching
  // the process-wide cell: nullopt stands for a cell not yet set.
  EXPECT_EQ(error_of([] { (void)build_oaci_data_status(std::nullopt); }), "dossier DATA OACI non initialisé");
  auto empty = json::parse(build_oaci_data_status(h.data)).as_object();
  EXPECT_EQ(empty.at("ready"), false);
  EXPECT_TRUE(empty.at("worldUrl").is_null());
  // Even with nothing installed the version is a 64-character string. It is compared again after
  // the installation, where it must have changed.
  EXPECT_EQ(empty.at("terrainVersion").as_string().size(), 64u);
  SamplePack pack;
  // The space and the '#' make URL encoding visible: the name must come back as
  // fr%20agglo%231.geojson, since a raw '#' would start a fragment and cut the path.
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
  // The version parameter starts with the file's byte count, then a dash. What follows the dash is
  // left unchecked.
  const std::string size = std::to_string(pack.country[0].bytes.size());
  EXPECT_EQ(std::string(fr.at("pmtilesUrl").as_string()).rfind("http://127.0.0.1:14300/oaci-data/fr.pmtiles?v=" + size + "-", 0), 0u);
  EXPECT_EQ(fr.at("continent"), "Europe");
  std::string keys;
  for (const auto& kv : fr) keys += std::string(kv.key()) + ",";
  EXPECT_EQ(keys, "country,installed,sourceBuild,continent,countryBounds,continentBounds,pmtilesUrl,pmtilesSize,"
                  "terrainTerrariumUrl,terrainHypsometricUrl,terrainTiles,agglomerationUrls,peakUrl,railwayUrl,supportLayers,");
  // One absent glyph range is enough to turn the country to not installed. The archive address
  // then becomes null, while the peak address is still given.
  stdfs::remove(h.data / "fonts" / "Noto Sans Bold" / "0-255.pbf");
  auto partial = json::parse(build_oaci_data_status(h.data)).as_object().at("countries").as_array().at(0).as_object();
  EXPECT_EQ(partial.at("installed"), false);
  EXPECT_TRUE(partial.at("pmtilesUrl").is_null());
  EXPECT_FALSE(partial.at("peakUrl").is_null());
}

TEST(Catalogue, KeptFor300SecondsUnlessRefreshed) {
  InstallHarness h("catalogue");
  // The cache is not tied to the harness, so it is emptied here and again at the end. Otherwise an
  // answer kept from one test could be served in another.
  reset_oaci_catalog_cache();
  SamplePack pack;
  pack.publish(h.dist, [](bj::object& m) {
    // This is a copy of the FR entry, so FR keeps its own version. Stored under the lower-case key
    // "be", the copy must come out as "BE", ahead of FR.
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
  // The forced refresh goes to the server despite the kept answer, and its failure replaces that
  // answer: the next plain call still says unavailable, with the count still at 2.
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
