// The merged layer answer: its exact bytes, the empty answers and the France fallback, the
// whole-answer refusal of a bad file, and the check of downloaded bodies.
#include "core/fs.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/layer_reader.hpp"
#include "geojson_data/metadata.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace skarvel::geojson_data {
namespace {

using testing::LayerFolder;

// record() only collects entries in memory; read() writes them to the folder before it asks for
// the layer, so a test may set up files and entries in either order.
class LayerReader : public LayerFolder {
 protected:
  // The size is recorded as 1 whatever the file holds, so these tests rely on the reader not
  // comparing it with the file.
  void record(std::optional<std::string> country, std::string file, bool active = true, std::string key = "asp") {
    meta.files.push_back({std::move(key), std::move(country), std::move(file), "2026-05-15T10:00:00Z", "2605", 1,
                          active, "openAIP", std::nullopt});
  }
  std::optional<std::string> read(std::string_view key) {
    // With no entry and no country nothing is written, which gives the state of a folder that has
    // never had a record.
    if (!meta.files.empty() || meta.country) EXPECT_FALSE(write_installed_metadata(dir, meta));
    return read_active_layer_geojson(dir, key);
  }
  std::string read_error(std::string_view key) {
    try {
      (void)read(key);
    } catch (const std::exception& e) {
      return e.what();
    }
    // Marks the test as failed without stopping it; the empty text returned then fails the
    // caller's comparison as well.
    ADD_FAILURE() << "no error";
    return {};
  }
  InstalledMetadata meta;
};

TEST_F(LayerReader, MergedCollectionIsByteExact) {
  // Members out of order, a name given twice, numbers of each kind, every shape of feature.
  put("fr_asp.geojson",
      R"({"type":"FeatureCollection","name":"non repris","skarvel":{"airac":"2026-08-06","attribution":"© SIA"},)"
      R"("features":[{"type":"Feature","properties":{"z":1,"a":"é\"\n\u0001","b":1,"b":2,"_skarvelCountry":"XX"},)"
      R"("geometry":{"type":"Point","coordinates":[2.50,0.1,1.0,-3,12345678901234567890,1E2]}},)"
      R"({"type":"Feature","geometry":null},{"type":"Feature","properties":null},42]})");
  // A null airac is copied into the tags as null, while the missing attribution adds no tag.
  put("ch_asp.geojson", R"({"features":[{"properties":{"n":true}}],"type":"FeatureCollection","skarvel":{"airac":null}})");
  put("abc_asp.geojson", R"({"type":"FeatureCollection","skarvel":"texte","features":[{"properties":{}}]})");
  put("de_asp.geojson", R"({"type":"FeatureCollection","features":[{"properties":{"coupé":1}}]})");
  put("fr_apt.geojson", R"({"type":"FeatureCollection","features":[{"properties":{"autre":1}}]})");
  // The record's own order (unsorted, so the scan keeps it) gives the order of the files.
  record("FR", "fr_asp.geojson");
  record("CH", "ch_asp.geojson");
  record(std::nullopt, "abc_asp.geojson");
  // This entry is switched off and the next is of another layer, so neither file may leave a trace
  // in the answer.
  record("DE", "de_asp.geojson", false);
  record("FR", "fr_apt.geojson", true, "apt");

  // The tags come first in sorted order because '_' (0x5F) precedes the lower-case letters. The
  // country tag replaces the "XX" that the file gave itself.
  const std::string tags = R"("_skarvelAirac":"2026-08-06","_skarvelAttribution":"© SIA","_skarvelCountry":"FR",)"
                           R"("_skarvelSourceFile":"fr_asp.geojson")";
  // Each shape of feature has its own outcome: missing properties are created to hold the tags,
  // null properties stay null, and the bare 42 passes through. Numbers take the writer's form, so
  // 2.50 gives 2.5 and 1E2 gives 100, and the later of the two "b" members wins.
  EXPECT_EQ(read("asp"),
            R"({"features":[)"
            R"({"geometry":{"coordinates":[2.5,0.1,1,-3,12345678901234567890,100],"type":"Point"},"properties":{)" +
                tags + R"(,"a":"é\"\n\u0001","b":2,"z":1},"type":"Feature"},)"
                R"({"geometry":null,"properties":{)" + tags + R"(},"type":"Feature"},)"
                R"({"properties":null,"type":"Feature"},42,)"
                R"({"properties":{"_skarvelAirac":null,"_skarvelCountry":"CH","_skarvelSourceFile":"ch_asp.geojson",)"
                R"("n":true}},)"
                R"({"properties":{"_skarvelCountry":"??","_skarvelSourceFile":"abc_asp.geojson"}}],)"
                R"("type":"FeatureCollection"})");
}

// The CH file is sound and comes first in the record, yet one bad FR file still turns the answer
// into an error, so a partial map is not passed off as complete. The type name is compared with
// its case, and text after the closing brace counts as invalid JSON.
TEST_F(LayerReader, ABadSelectedFileRejectsTheWholeAnswer) {
  struct Case {
    const char* content;
    std::string error;  // prefix
  } cases[] = {
      {"{\"type\":", "fr_asp.geojson: JSON invalide: "},
      {"{\"type\":\"FeatureCollection\",\"features\":[]} x", "fr_asp.geojson: JSON invalide: "},
      {"[]", "fr_asp.geojson: GeoJSON FeatureCollection attendu"},
      {R"({"type":"featurecollection","features":[]})", "fr_asp.geojson: GeoJSON FeatureCollection attendu"},
      {R"({"type":"FeatureCollection","features":null})", "fr_asp.geojson: tableau features attendu"},
  };
  put("ch_asp.geojson", R"({"type":"FeatureCollection","features":[{"properties":{}}]})");
  record("CH", "ch_asp.geojson");
  record("FR", "fr_asp.geojson");
  for (const auto& c : cases) {
    put("fr_asp.geojson", c.content);
    const std::string error = read_error("asp");
    EXPECT_TRUE(error.starts_with(c.error)) << c.content << " -> " << error;
    // Only the JSON cases end in ": ", and there the parser's own message must follow.
    if (c.error.ends_with(": ")) EXPECT_GT(error.size(), c.error.size()) << "parser message missing";
  }
}

TEST_F(LayerReader, AnswersWhenNoSelectedFileApplies) {
  const std::string empty(kEmptyFeatureCollection);
  // The length is pinned apart from the content, because the other checks compare against the same
  // constant and would follow a change to it.
  ASSERT_EQ(empty.size(), 42u);
  // No answer stands for the shipped France file, so it is right when the country is FR or absent.
  // CH gets an empty collection for asp, or French airspace would be shown as its own. The act and
  // itv rows give no answer, even for CH. A file that is recorded but switched off gives the empty
  // collection, as the user's choice must not bring the France file back.
  struct Case {
    const char* label;
    bool installed;                      // fr_asp.geojson switched off, else nothing at all
    std::optional<std::string> country;  // top-level country of the record
    const char* key;
    std::optional<std::string> answer;
  } cases[] = {
      {"rien, pays absent", false, std::nullopt, "asp", std::nullopt},
      {"rien, FR", false, "FR", "apt", std::nullopt},
      {"rien, CH", false, "CH", "asp", empty},
      {"rien, act", false, "CH", "act", std::nullopt},
      {"couche coupée", true, std::nullopt, "asp", empty},
      // A layer the installed country lacks (its download failed): the shipped France file.
      {"couche absente du pays, FR", true, "FR", "apt", std::nullopt},
      {"couche absente du pays, pays absent", true, std::nullopt, "apt", std::nullopt},
      {"clé inconnue, fichier installé", true, std::nullopt, "xyz", empty},
      {"itv, fichier installé", true, std::nullopt, "itv", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from no folder and an empty record, since a file left by the case before
    // would change the answer.
    std::filesystem::remove_all(dir);
    meta = {};
    meta.country = c.country;
    if (c.installed) {
      put("fr_asp.geojson", R"({"type":"FeatureCollection","features":[]})");
      record("FR", "fr_asp.geojson", false);
    }
    EXPECT_EQ(read(c.key), c.answer) << c.label;
  }
  std::filesystem::remove_all(dir);
  meta = {};
  // An unknown key is an error only when nothing is installed; with a file installed, the table
  // above expects an empty collection.
  EXPECT_EQ(read_error("xyz"), "calque inconnu: xyz");
}

TEST_F(LayerReader, TamperedRecordedCountryNeverLeavesTheFolder) {
  // "../x" would name ../x_asp.geojson beside the layer folder.
  std::filesystem::create_directories(dir);
  // The file really exists, so a reader that built the path from the recorded country would find
  // something to read and raise a different error.
  fs::write_file_atomic(dir.parent_path() / "x_asp.geojson", "secret");
  meta.country = "../x";
  // The recorded country has to pass the two-letter rule before it becomes part of a path.
  EXPECT_EQ(read_error("asp"), kInvalidCountryText);
  // A recorded country in lower case still names its file.
  meta.country = "ch";
  // "ch" passes the rule and no CH file exists, so the answer is the empty collection, not the
  // France file.
  EXPECT_EQ(read("asp"), std::string(kEmptyFeatureCollection));
}

// No value means the body is accepted; otherwise the text is the reason, without the file name
// that the layer reader puts in front. The type is checked before the features, so a body wrong in
// both gets the type message.
TEST(FeatureCollectionCheck, Shapes) {
  EXPECT_EQ(check_feature_collection(R"({"type":"FeatureCollection","features":[]})"), std::nullopt);
  EXPECT_EQ(check_feature_collection("[]"), "GeoJSON invalide: type FeatureCollection attendu");
  EXPECT_EQ(check_feature_collection(R"({"type":"Feature","properties":{}})"),
            "GeoJSON invalide: type FeatureCollection attendu");
  EXPECT_EQ(check_feature_collection(R"({"type":"FeatureCollection"})"), "GeoJSON invalide: tableau features attendu");
  EXPECT_EQ(check_feature_collection(R"({"type":"FeatureCollection","features":{}})"),
            "GeoJSON invalide: tableau features attendu");
  const auto truncated = check_feature_collection(R"({"type":"FeatureCollection","features":[)");
  // Must hold before the text is dereferenced below. Only its prefix is compared, because the rest
  // comes from the parser.
  ASSERT_TRUE(truncated);
  EXPECT_TRUE(truncated->starts_with("JSON invalide: ")) << *truncated;
}

}  // namespace
}  // namespace skarvel::geojson_data
