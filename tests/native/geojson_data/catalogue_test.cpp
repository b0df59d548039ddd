// The layer catalogue, the country-code and file-name rules, digests and catalogue lookups.
#include "geojson_data/catalogue.hpp"
#include "geojson_data/folder.hpp"
#include "geojson_data/sources.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace skarvel::geojson_data {
namespace {

// Joining all keys and publishers into one string pins the number of layers, their order and their
// sources in a single comparison, down to the trailing space.
TEST(LayerCatalogue, EightLayersInOrderWithTheirPublishers) {
  std::string keys;
  for (const auto& l : kCatalogue) {
    keys += std::string(l.key) + "/" + std::string(l.source) + " ";
    EXPECT_EQ(l.stem, l.key);
  }
  EXPECT_EQ(keys, "asp/openAIP apt/openAIP nav/openAIP rpp/openAIP obs/openAIP hot/openAIP act/SIA itv/SIA ");
  EXPECT_EQ(find_layer("act")->label, "Zones d'activité");
  EXPECT_EQ(find_layer("asp")->label, "Espaces aériens");
  // Keys are matched exactly, and the miss is a null pointer that callers must test before using
  // it.
  EXPECT_EQ(find_layer("ASP"), nullptr);
}

// An absent code becomes the default FR, but an empty one is refused. White space is dropped at
// the ends only, so " fr\t\n" passes and "F R" does not. An empty `out` means refusal.
TEST(LayerCatalogue, CountryCodes) {
  const struct {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, "FR"},
      {" fr\t\n", "FR"},
      {"\u00a0ch\u3000", "CH"},  // Unicode white space
      {"fR", "FR"},
      {"ZZ", "ZZ"},  // no list of countries is consulted
      {"", std::nullopt},
      {"FRA", std::nullopt},
      {"F1", std::nullopt},
      {"F", std::nullopt},
      {"F R", std::nullopt},
      {"\u00c9S", std::nullopt},  // an accented letter
      {"fr\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("(absent)"));
    EXPECT_EQ(validate_country_code(c.in), c.out);
  }
  EXPECT_EQ(kInvalidCountryText, "code pays invalide: utilisez 2 lettres, ex. FR, CH, BE");
}

TEST(LayerCatalogue, FileNamesAndTheirCountries) {
  EXPECT_EQ(layer_file_name("FR", *find_layer("asp")), "fr_asp.geojson");
  EXPECT_EQ(layer_file_name("CH", *find_layer("itv")), "ch_itv.geojson");
  const auto d = describe_layer("BE", *find_layer("rpp"));
  EXPECT_EQ(d.file, "be_rpp.geojson");
  EXPECT_EQ(d.label, "Points de report");
  // Describing a layer from its country and catalogue entry alone yields no size.
  EXPECT_FALSE(d.size);

  // The country prefix may be in either case and is returned in capitals, while the layer key and
  // the extension must match exactly. Anything before or after the bare name, such as a folder,
  // ".part" or ".gz", gives no country.
  const struct {
    const char* name;
    std::optional<std::string> country;
  } cases[] = {
      {"fr_asp.geojson", "FR"},    {"FR_asp.geojson", "FR"},     {"ch_itv.geojson", "CH"},
      {"fr_ASP.geojson", {}},      {"fr_asp.GEOJSON", {}},       {"fra_asp.geojson", {}},
      {"f1_asp.geojson", {}},      {"fr_asp.geojson.part", {}},  {"fr_xyz.geojson", {}},
      {"sub/fr_asp.geojson", {}},  {"exports/fr_asp.geojson", {}}, {"fr_asp.json", {}},
      {"fr_asp.geojson.gz", {}},   {".fr_asp.geojson.previous", {}}, {"fr_asp_geojson", {}},
      {"metadata.json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(layer_file_country(c.name), c.country) << c.name;
}

TEST(LayerCatalogue, LayerFolderBesideTheMapData) {
  ::setenv("XDG_DATA_HOME", "/srv/pilot", 1);
  EXPECT_EQ(geojson_data_dir(), std::filesystem::path("/srv/pilot/fr.skarvel.vfr/geojson"));
  ::setenv("XDG_DATA_HOME", "/srv/other", 1);  // resolved on every call
  // The layer folder and the map data folder share one parent, so both must follow a change of the
  // variable together.
  EXPECT_EQ(geojson_data_dir().parent_path() / "data", std::filesystem::path("/srv/other/fr.skarvel.vfr/data"));
}

TEST(LayerCatalogue, InstalledFilePathsAreBareNames) {
  const std::filesystem::path dir = "/d/geojson";
  EXPECT_EQ(installed_file_path(dir, "fr_asp.geojson"), dir / "fr_asp.geojson");
  // Backslashes and "C:x" are refused too, although Linux would accept them in a file name.
  for (const char* bad : {"../x.geojson", "a/b.geojson", "a\\b.geojson", "", ".", "..", "/etc/passwd", "C:x"})
    EXPECT_FALSE(installed_file_path(dir, bad)) << bad;
  // The explicit length 4 keeps the NUL inside the string; without it the name would end at "fr".
  EXPECT_FALSE(installed_file_path(dir, std::string("fr\0x", 4)));
  EXPECT_EQ(installed_file_name_error("../x.geojson"), "../x.geojson: nom de fichier invalide");
}

TEST(LayerCatalogue, DigestComparison) {
  const std::string d = sha256_hex("abc");
  EXPECT_EQ(d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string upper = d;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Both sides are normalised, then compared for plain equality. The lower-case prefix is removed
  // even when repeated, "SHA256:" stays and so makes the texts differ, and two empty digests are
  // equal.
  const struct {
    std::string a, b;
    bool match;
  } cases[] = {
      {"sha256:" + upper, d, true},
      {"  " + d + "\n", d, true},
      {"sha256:sha256:" + d, d, true},
      {"SHA256:" + d, d, false},  // the prefix is removed before lower-casing
      {d.substr(0, 63), d, false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_matches(c.a, c.b), c.match) << c.a;
    EXPECT_EQ(digest_matches(c.b, c.a), c.match) << c.a;  // symmetric
  }
  // Here the bytes are hashed first, and the expected digest may carry the prefix and capitals.
  EXPECT_TRUE(bytes_match_digest("abc", "sha256:" + upper));
  EXPECT_FALSE(bytes_match_digest("abd", d));
}

// Neither the country nor the layer key is normalised by this lookup, so "ch" is not found under
// "CH". When a package lists two files for one key, the first one is taken.
TEST(LayerCatalogue, AeroFileLookupIsExact) {
  AeroCountries countries;
  countries["FR"] = AeroPackage{"2603", {{"act", "fr/a1.geojson", 1, {}}, {"act", "fr/a2.geojson", 2, {}}}};
  countries["ch"] = AeroPackage{"2603", {{"itv", "ch/itv.geojson", {}, {}}}};
  auto ref = find_aero_file(countries, "FR", "act");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->file->path, "fr/a1.geojson");  // the first of two
  // The result gives the package beside the file, so the cycle can be read without a second
  // lookup.
  EXPECT_EQ(ref->package->cycle, "2603");
  EXPECT_FALSE(find_aero_file(countries, "FR", "itv"));
  EXPECT_FALSE(find_aero_file(countries, "CH", "itv"));  // filed under "ch"
  EXPECT_FALSE(find_aero_file(countries, "fr", "act"));
}

// Three objects share two names, so two entries remain, and the size 3 replaces the earlier 1.
TEST(LayerCatalogue, ExportIndexKeepsTheLaterObject) {
  const auto index = index_export_objects({{"fr_asp.geojson", 1}, {"fr_apt.geojson", 2}, {"fr_asp.geojson", 3}});
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("fr_asp.geojson").size, 3u);
}

}  // namespace
}  // namespace skarvel::geojson_data
