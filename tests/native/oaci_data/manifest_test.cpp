/*
 * Checks the parts of a data download that need no network: the URL built from a distribution key,
 * the manifest reader, the installed metadata written and read back, the rules on file names and
 * digests, and the progress messages. Refusals go through error_of, which turns an exception into
 * its message, so the wording of the errors is held fixed along with the results. The manifest
 * cases assemble their JSON from kArtifact and country(), then bend one detail per case. No state
 * passes from one test to the next.
 */
#include "oaci_data/routes/download.hpp"
#include "oaci_data/manifest.hpp"
#include "oaci_data/metadata.hpp"
#include "oaci_data/routes/progress.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace skarvel::oaci_data {
namespace {

// Gives the message of what fn throws, or an empty string when it returns normally, so a
// comparison with an expected message also fails when nothing is thrown. An exception that does
// not derive from std::exception passes through to the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(DistributionUrl, KeysJoinedOrRefused) {
  // Slashes at the end of the base are dropped, however many, and one is put before the key, so
  // this base and the next one give the same URL.
  EXPECT_EQ(join_distribution_url("https://b.example/oaci/v1///", "countries/FR/fr.pmtiles"),
            "https://b.example/oaci/v1/countries/FR/fr.pmtiles");
  EXPECT_EQ(join_distribution_url("https://b.example/oaci/v1", "countries/FR/fr.pmtiles"),
            "https://b.example/oaci/v1/countries/FR/fr.pmtiles");
  // Dots inside a name are kept. They are refused when they make up a whole segment, as in a/../b
  // further down.
  EXPECT_EQ(join_distribution_url("https://b", "a.b/c..d"), "https://b/a.b/c..d");
  // A valid escape is left alone: %20 does not become %2520. A percent sign without two hex digits
  // behind it is encoded, which is why 50%/x gives 50%25/x below.
  EXPECT_EQ(join_distribution_url("https://b", "fonts/Noto%20Sans/0-255.pbf"), "https://b/fonts/Noto%20Sans/0-255.pbf");
  // What a path cannot carry as it is travels percent-encoded, once.
  const std::pair<std::string, std::string> encoded[] = {
      {"fonts/Noto Sans Regular/0-255.pbf", "fonts/Noto%20Sans%20Regular/0-255.pbf"},
      {"a?x", "a%3Fx"},
      {"a#x", "a%23x"},
      {"caf\xc3\xa9/x", "caf%C3%A9/x"},
      {"50%/x", "50%25/x"},
      {"a%2/x%zz", "a%252/x%25zz"},
      {"a\"<>^`{|}[]", "a%22%3C%3E%5E%60%7B%7C%7D%5B%5D"},
  };
  for (const auto& [key, path] : encoded) EXPECT_EQ(join_distribution_url("https://b/", key), "https://b/" + path) << key;
  // The NUL key needs its explicit length of 3, since a plain literal would end after the first
  // letter. The key "a b/../c" shows that a character needing encoding does not let a dot segment
  // through.
  for (std::string key : std::vector<std::string>{"", "/a", "a//b", "a/", "./a", "a/../b", "a\\b", "http://x/a", std::string("a\0b", 3),
                          "a\nb", "a\tb", "a\x7f", "a b/../c", "a\rb"}) {
    // (a NUL ends the C text of the message: compare up to it)
    EXPECT_EQ(error_of([&] { (void)join_distribution_url("https://b", key); }),
              "clé de distribution invalide: " + key.substr(0, key.find('\0')))
        << key;
  }
}

constexpr const char* kArtifact = R"({"file":"a.pmtiles","key":"k","size":1,"sha256":"x"})";

// The text in extra is spliced in just before the closing brace, so it has to begin with a comma.
// Repeating a field there is how the duplicate cases are made.
std::string country(const std::string& extra = "") {
  return std::string(R"({"version":"1","pmtiles":)") + kArtifact + R"(,"peak":)" + kArtifact + R"(,"railway":)" +
         kArtifact + extra + "}";
}

TEST(ManifestReader, AcceptsAndRefuses) {
  auto m = parse_oaci_manifest(R"({"schemaVersion":1})");
  EXPECT_EQ(m.schema_version, 1u);
  EXPECT_FALSE(m.world);
  EXPECT_TRUE(m.countries.empty());
  // A null world reads the same as an absent one, and an unknown field is skipped.
  EXPECT_TRUE(parse_oaci_manifest(R"({"schemaVersion":1,"world":null,"extra":{"x":1}})").world == std::nullopt);
  // Country codes are map keys, so a repeated one replaces the earlier entry. A repeated field of
  // a structure is an error instead, as the peak case below shows.
  auto c = parse_oaci_manifest(R"({"schemaVersion":2,"countries":{"FR":)" + country() + R"(,"FR":)" +
                               country(R"(,"terrain":[)" + std::string(kArtifact) + "]") + "}}");
  ASSERT_EQ(c.countries.size(), 1u);
  EXPECT_EQ(c.countries.at("FR").terrain.size(), 1u) << "the later entry of a country wins";
  EXPECT_FALSE(c.countries.at("FR").terrain_rasters.terrarium);
  // The digest is kept exactly as written, prefix and capitals included. Bringing it to a common
  // form is left to normalize_sha256_checksum.
  auto s = parse_oaci_manifest(std::string(R"({"schemaVersion":3,"countries":{"BE":)") +
                               country(R"(,"unknown":1,"terrainRasters":{"terrarium":{"file":"t.pmtiles","key":"k","size":9,"sha256":"sha256:ABC","more":true}})") + "}}");
  EXPECT_EQ(s.countries.at("BE").terrain_rasters.terrarium->sha256, "sha256:ABC");

  // The fault is a fragment of the message, not the whole of it. Some refusals depend on the type
  // more than the value: 3.0 is no unsigned integer, a zoom of 256 passes the limit of 255, and a
  // null terrainRasters is refused although a null world is accepted.
  struct Case {
    std::string text, fault;
  } cases[] = {
      {R"({"schemaVersion":1,"schemaVersion":2})", "duplicate field `schemaVersion`"},
      {R"({"schemaVersion":"1"})", "expected an unsigned integer"},
      {R"({"schemaVersion":3.0})", "expected an unsigned integer"},
      {R"({"schemaVersion":1,"countries":{"FR":{"version":"1","pmtiles":)" + std::string(kArtifact) +
           R"(,"railway":)" + kArtifact + "}}}", "missing field `peak`"},
      {R"({"schemaVersion":1,"countries":{"FR":)" + country(R"(,"peak":)" + std::string(kArtifact)) + "}}",
       "duplicate field `peak`"},
      {R"({"schemaVersion":1,"countries":{"FR":{"version":"1","pmtiles":{"file":"a","key":"k","size":-1,"sha256":"x"},"peak":)" +
           std::string(kArtifact) + R"(,"railway":)" + kArtifact + "}}}", "invalid value"},
      {R"({"schemaVersion":1,"world":{"version":"1","sourceBuild":"b","minZoom":256,"maxZoom":5,"bounds":[1,2,3,4],"pmtiles":)" +
           std::string(kArtifact) + R"(,"terrainRasters":{}}})", "expected at most 255"},
      {R"({"schemaVersion":1,"world":{"version":"1","sourceBuild":"b","minZoom":0,"maxZoom":5,"bounds":[1,2,3],"pmtiles":)" +
           std::string(kArtifact) + R"(,"terrainRasters":{}}})", "expected 4 numbers"},
      {R"({"schemaVersion":1,"world":{"version":"1","sourceBuild":"b","minZoom":0,"maxZoom":5,"bounds":[1,2,3,4],"pmtiles":)" +
           std::string(kArtifact) + R"(,"terrainRasters":null}})", "expected struct DistributedTerrainRasters"},
      {R"({"schemaVersion":1} {})", "extra"},
      {R"({"schemaVersion":1,"fonts":[{"font":"a","range":"0-255","key":"k","size":1}]})", "missing field `sha256`"},
      // A number beyond a double reads as infinite and is named, not written (found by fuzzing).
      {"6e4442", "floating point `inf`"},
      {R"({"schemaVersion":-1e999})", "floating point `-inf`"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of([&] { (void)parse_oaci_manifest(c.text); });
    EXPECT_NE(e.find(c.fault), std::string::npos) << c.text << " gave " << e;
  }
}

TEST(InstalledMetadata, WrittenInItsFixedLayout) {
  OaciMetadata empty;
  // Empty objects stay on one line and the text has no newline at its end.
  EXPECT_EQ(serialize_oaci_metadata(empty), "{\n  \"countries\": {},\n  \"worldBuild\": \"\"\n}");
  OaciMetadata m;
  m.world_build = "distribution:w";
  // The values are positional, so they follow the member order of CountryInstall. The quote must
  // come out escaped, while the é stays as UTF-8.
  m.countries["FR"] = CountryInstall{"fr.pmtiles", "distribution:1", {"a.dem"}, "", "h\"é.pmtiles", {}, "p.geojson", ""};
  EXPECT_EQ(serialize_oaci_metadata(m),
            "{\n  \"countries\": {\n    \"FR\": {\n      \"pmtiles\": \"fr.pmtiles\",\n      \"sourceBuild\": "
            "\"distribution:1\",\n      \"terrainFiles\": [\n        \"a.dem\"\n      ],\n      \"terrainTerrarium\": "
            "\"\",\n      \"terrainHypsometric\": \"h\\\"é.pmtiles\",\n      \"agglomerationFiles\": [],\n      "
            "\"peakFile\": \"p.geojson\",\n      \"railwayFile\": \"\"\n    }\n  },\n  \"worldBuild\": \"distribution:w\"\n}");
  m.countries["BE"] = CountryInstall{"be.pmtiles", "", {}, "", "", {"x", "y"}, "", ""};
  // The reader returns an optional, so this fails both on a refused text and on a changed value.
  // BE is added after FR and carries the empty and filled lists the other way round.
  EXPECT_EQ(parse_oaci_metadata(serialize_oaci_metadata(m)), m);
}

TEST(InstalledMetadata, LenientReader) {
  // The countries field is required. A worldBuild may be missing, which reads as empty, but it may
  // not be null.
  EXPECT_FALSE(parse_oaci_metadata("{}"));
  EXPECT_FALSE(parse_oaci_metadata(R"({"countries":{},"worldBuild":null})"));
  // Refused because agglomerationFiles is missing. The accepted text below has that list, still
  // leaves out the peak and railway names, and adds an unknown x.
  EXPECT_FALSE(parse_oaci_metadata(R"({"countries":{"FR":{"pmtiles":"a","terrainFiles":[]}}})"));
  EXPECT_FALSE(parse_oaci_metadata(R"({"countries":{},"countries":{}})"));
  EXPECT_FALSE(parse_oaci_metadata("{\"countries\":{},\"worldBuild\":\"\xff\"}"));
  auto m = parse_oaci_metadata(R"({"countries":{"FR":{"pmtiles":"a","terrainFiles":[],"agglomerationFiles":[],"x":1}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->world_build, "");
  EXPECT_EQ(m->countries.at("FR").peak_file, "");
  // Without a path, reading gives empty metadata while writing throws, so a save cannot be lost
  // silently.
  EXPECT_EQ(read_oaci_metadata(std::nullopt), OaciMetadata{});
  EXPECT_EQ(error_of([] { write_oaci_metadata(std::nullopt, {}); }), "dossier DATA OACI non initialisé");
}

TEST(FileRules, NamesDigestsAndTargets) {
  // Blanks are trimmed, each leading sha256: is removed, then the rest is lowered.
  EXPECT_EQ(normalize_sha256_checksum("  sha256:sha256:ABCdef\t"), "abcdef");
  // The prefix is matched before lowering, so SHA256: is not removed and remains in lower case.
  // The no-break space counts as a blank.
  EXPECT_EQ(normalize_sha256_checksum("\u00a0SHA256:ab"), "sha256:ab");
  for (std::string bad : {"", ".", "..", "a/b", "../x.pmtiles", "a\\b", "/abs.pmtiles", "C:x"})
    EXPECT_EQ(error_of([&] { (void)check_plain_file_name(bad); }), "nom de fichier DATA invalide: " + bad);
  const stdfs::path d = "/data";
  // The last argument selects the terrain folder and its .dem extension. Extensions are compared
  // with their case, hence the refusals of x.PMTILES and x.DEM.
  EXPECT_EQ(resolve_artifact_path(d, {"world.pmtiles", "", 0, ""}, false), d / "world.pmtiles");
  EXPECT_EQ(resolve_artifact_path(d, {"x.dem", "", 0, ""}, true), d / "terrain" / "x.dem");
  EXPECT_EQ(error_of([&] { (void)resolve_artifact_path(d, {"x.PMTILES", "", 0, ""}, false); }),
            "artefact OACI distribué invalide: x.PMTILES");
  EXPECT_EQ(error_of([&] { (void)resolve_artifact_path(d, {"x.DEM", "", 0, ""}, true); }), "relief distribué invalide: x.DEM");
  // The temporary file sits in the folder of its target, so a final rename stays on one file
  // system. The optional tag keeps downloads with different tags apart.
  EXPECT_EQ(download_temp_path("/s/fr.pmtiles"), stdfs::path("/s/.fr.pmtiles.download"));
  EXPECT_EQ(download_temp_path("/f/0-255.pbf", "be"), stdfs::path("/f/.0-255.pbf.be.download"));
}

TEST(ProgressReporter, ThrottleAndPayload) {
  std::vector<boost::json::object> sent;
  OaciProgressReporter r([&](const std::string&, const boost::json::value& v) { sent.push_back(v.as_object()); }, "FR",
                         3, 100);
  // Building the reporter sends nothing; the first message comes from the forced emit.
  EXPECT_TRUE(sent.empty());
  r.emit(true);
  r.add_bytes(40);  // within 150 ms: dropped
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("done"), 0);
  EXPECT_FALSE(sent[0].contains("completedLabel"));
  // Just past the 150 ms window, so the next add_bytes may send again.
  std::this_thread::sleep_for(std::chrono::milliseconds(160));
  r.add_bytes(100);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].at("bytesDone"), 100) << "never more than the total";
  // Finishing an item is sent at once, although the previous message has only just gone out.
  r.finish_item("Carte vectorielle");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].at("completedLabel"), "Carte vectorielle");
  EXPECT_EQ(sent[2].at("done"), 1);
  // Taking back more than was counted stops at 0, the counterpart of the cap at the total.
  r.withdraw_bytes(1000);
  EXPECT_EQ(sent.back().at("bytesDone"), 0);
  std::string keys;
  // The order of the keys is checked too, on the one message here that is known to carry
  // completedLabel.
  for (const auto& kv : sent[2]) keys += std::string(kv.key()) + ",";
  EXPECT_EQ(keys, "country,phase,done,total,label,bytesDone,bytesTotal,completedLabel,");
  EXPECT_EQ(sent[2].at("label"), "Téléchargement des données cartographiques");
}

}  // namespace
}  // namespace skarvel::oaci_data
