// The check and activation commands: removing a country, switching layers and countries,
// and the status they answer.
#include "core/fs.hpp"
#include "geojson_data/activation.hpp"
#include "geojson_data/layer_reader.hpp"
#include "geojson_data/metadata.hpp"
#include "layer_run_support.hpp"

#include <gtest/gtest.h>

namespace skarvel::geojson_data {
namespace {

using testing::feature_collection;
using testing::run;
using testing::run_error;

// Keeps the record of installed files in memory. install() writes a layer file at once but only
// appends its entry to `meta`, so save() must run before a command that is to see the entries.
class Activation : public testing::LayerRunFixture {
 protected:
  void install(std::optional<std::string> country, const std::string& file, bool active = true) {
    put(file, feature_collection(file));
    // The layer key is cut out of the file name: "fr_asp.geojson" gives "asp". Names passed here
    // therefore need a two-letter prefix, an underscore and a three-letter key.
    meta.files.push_back({file.substr(3, 3), std::move(country), file, "2026-05-15T10:00:00Z", "2605",
                          feature_collection(file).size(), active, "openAIP", std::nullopt});
  }
  void save() { ASSERT_FALSE(write_installed_metadata(dir, meta)); }
  bool exists(const std::string& file) const { return std::filesystem::exists(dir / file); }
  InstalledMetadata meta;
};

TEST_F(Activation, RemovingACountryDeletesItsRecordedAndUnrecordedFilesAndItsMapPack) {
  install("FR", "fr_asp.geojson");
  install("FR", "fr_apt.geojson", false);
  install(std::nullopt, "fr_obs.geojson");
  std::filesystem::remove(dir / "fr_obs.geojson");  // deleted by hand
  install("CH", "ch_asp.geojson", false);
  // The recorded country counts before the file name: this entry belongs to CH despite its xx
  // prefix, and the spaces and lower case do not matter.
  install(" ch ", "xx_nav.geojson");
  save();
  put("fr_nav.geojson", feature_collection("jamais enregistré"));  // unknown to the record
  map_pack_installed = true;

  // Files reach the removal by three routes: a recorded FR, an fr_ name when the entry has no
  // country, and an fr_ file in the folder that no entry mentions. The lower-case argument arrives
  // at the map-pack remover as "FR".
  const auto status = run(set_geojson_country_active(ctx, "fr", false));
  for (const char* f : {"fr_asp.geojson", "fr_apt.geojson", "fr_nav.geojson"}) EXPECT_FALSE(exists(f)) << f;
  EXPECT_EQ(removed_map_packs, std::vector<std::string>{"FR"});
  const InstalledMetadata after = read_installed_metadata(dir);
  EXPECT_EQ(after.country, "FR");
  EXPECT_TRUE(after.updated_at);
  ASSERT_EQ(after.files.size(), 2u);  // the other country's entries, in their order and state
  EXPECT_EQ(after.files[0], meta.files[3]);
  EXPECT_EQ(after.files[1], meta.files[4]);
  EXPECT_EQ(status.installed_countries, std::vector<std::string>{"CH"});

  // Nothing left: refused, and nothing written.
  map_pack_installed = false;
  // The raw text is kept so that even a rewrite with a new update time would be noticed.
  const std::string text = metadata_text();
  // The refusal needs both conditions: no layer file for the country, and a map-pack remover that
  // answers false.
  EXPECT_EQ(run_error(set_geojson_country_active(ctx, "FR", false)), "FR: aucune donnée installée");
  EXPECT_EQ(metadata_text(), text);
  // A map pack alone is enough to remove.
  map_pack_installed = true;
  run(set_geojson_country_active(ctx, "DE", false));
  // The list grows over the whole test and already holds FR, so only its last entry is looked at.
  EXPECT_EQ(removed_map_packs.back(), "DE");
}

TEST_F(Activation, RemovalRefusesARecordedNameOutsideTheFolder) {
  std::filesystem::create_directories(dir);
  // A real file is placed where the recorded name leads, so that a deletion outside the folder
  // would be seen.
  fs::write_file_atomic(dir.parent_path() / "garde.geojson", "x");
  // Appended by hand because install() would write a file under this name and cut a key out of it.
  meta.files.push_back({"asp", "FR", "../garde.geojson", "2026-05-15T10:00:00Z", std::nullopt, 1, true, {}, {}});
  save();
  EXPECT_EQ(run_error(set_geojson_country_active(ctx, "FR", false)), "../garde.geojson: nom de fichier invalide");
  EXPECT_TRUE(std::filesystem::exists(dir.parent_path() / "garde.geojson"));
  // The bad name is refused before the map pack is touched, so the country is not left half
  // removed.
  EXPECT_TRUE(removed_map_packs.empty());
}

TEST_F(Activation, SwitchingLayersAndCountries) {
  install("FR", "fr_obs.geojson");
  install("FR", "fr_asp.geojson", false);
  install(std::nullopt, "ch_apt.geojson", false);
  save();

  run(set_geojson_data_active(ctx, "FR", "obs", false));
  EXPECT_FALSE(read_installed_metadata(dir).files.at(2).active);
  // A layer whose only file is switched off answers an empty collection, which differs from the
  // absent answer given when the layer is not recorded.
  EXPECT_EQ(read_active_layer_geojson(dir, "obs"), std::string(kEmptyFeatureCollection));
  // An unknown key and a known layer that FR lacks get the same message. The apt file here belongs
  // to CH, so it does not help FR.
  EXPECT_EQ(run_error(set_geojson_data_active(ctx, "FR", "xyz", true)), "FR xyz: donnée non importée");
  EXPECT_EQ(run_error(set_geojson_data_active(ctx, "FR", "apt", true)), "FR apt: donnée non importée");

  // An entry without a country belongs to the country of its file name.
  run(set_geojson_data_active(ctx, "ch", "apt", true));
  // This turns on the two FR files. The CH file was turned on by the call before, which makes
  // three active files in all.
  const auto switched_on = run(set_geojson_country_active(ctx, "FR", true));
  for (const auto& e : read_installed_metadata(dir).files) EXPECT_TRUE(e.active) << e.file;
  EXPECT_EQ(read_installed_metadata(dir).country, "FR");
  EXPECT_EQ(switched_on.active_files.size(), 3u);
  EXPECT_EQ(run_error(set_geojson_country_active(ctx, "DE", true)), "DE: aucune donnée installée");
  // The form of the code is checked before installed data is looked for, so three letters get the
  // format message, not the "no data" one.
  EXPECT_EQ(run_error(set_geojson_country_active(ctx, "FRA", true)),
            "code pays invalide: utilisez 2 lettres, ex. FR, CH, BE");
}

TEST_F(Activation, CheckAnswersTheStatusEvenWithoutCatalogue) {
  // The fake answers 404 to both catalogue requests.
  const auto ch = run(check_geojson_updates(ctx, std::string(" ch ")));
  EXPECT_EQ(ch.country, "CH");
  EXPECT_FALSE(ch.catalog_available);
  // An absent country stands for FR, whereas a malformed one is refused below.
  EXPECT_EQ(run(check_geojson_updates(ctx, std::nullopt)).country, "FR");
  EXPECT_EQ(run_error(check_geojson_updates(ctx, std::string("CHE"))),
            "code pays invalide: utilisez 2 lettres, ex. FR, CH, BE");
  // A check only reports: neither an answered nor a refused one may create the record.
  EXPECT_FALSE(has_metadata());
}

}  // namespace
}  // namespace skarvel::geojson_data
