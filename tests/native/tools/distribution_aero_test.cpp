// skarvel-distribution aero: a country's layer files published with the aero manifest, read
// back with the program's own manifest reader and installer check; verify, and bad inputs.
#include "distribution_support.hpp"
#include "geojson_data/layer_reader.hpp"
#include "geojson_data/sources.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace stdfs = std::filesystem;
using namespace skarvel;
using namespace dist_test;

// Real-form layer files: an openAIP-style restricted area, a reporting point, an SIA
// parachuting zone.
constexpr const char* kAirspace = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"R 45 A","type":1,"icaoClass":8,
 "lowerLimit":{"value":0,"unit":1,"referenceDatum":0},"upperLimit":{"value":65,"unit":6,"referenceDatum":2}},
 "geometry":{"type":"Polygon","coordinates":[[[2.30,47.10],[2.60,47.10],[2.60,47.30],[2.30,47.30],[2.30,47.10]]]}}]})";
// This text doubles as the wrong-geometry input: handed over as an asp layer, its Point is refused
// because that layer takes only Polygon or MultiPolygon.
constexpr const char* kReporting = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"NOVEMBER","type":0,"compulsory":true},
 "geometry":{"type":"Point","coordinates":[2.37,47.06]}}]})";
constexpr const char* kActivity = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Vierzon","sia":{"kind":"Pje","id":"LF-P-118"}},
 "geometry":{"type":"Point","coordinates":[2.05,47.22]}}]})";

// Makes missing parent folders and replaces an existing file. The unnamed stream closes at the end
// of its statement, so a tool started next reads the whole text.
void write(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The layers come as a vector of pairs, not a map, so that a test can pass the same key twice. The
// cycle is fixed at 2612, hence successive calls publish into one cycle unless a test changes the
// option.
std::vector<std::string> aero(const stdfs::path& out, const std::string& country,
                              std::vector<std::pair<std::string, stdfs::path>> layers, const std::string& version) {
  std::vector<std::string> argv{DISTRIBUTION_BIN, "aero", "--country", country, "--out", out.string(),
                                "--cycle", "2612", "--version", version};
  for (const auto& [k, f] : layers) argv.insert(argv.end(), {"--layer", k + "=" + f.string()});
  return argv;
}

// Gives each test fresh inputs under `in` and an empty output under `out`. The tool's captured
// stdout.txt and stderr.txt land in `root`, outside `out`, so they never show up in a snapshot of
// the published folder.
class AeroLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. Tests within one process share the name,
    // which is why the folder is emptied first.
    root = stdfs::temp_directory_path() / ("skarvel-aero-" + std::to_string(::getpid()));
    stdfs::remove_all(root);
    in = root / "in";
    out = root / "dist";
    write(in / "asp.geojson", kAirspace);
    write(in / "rpp.geojson", kReporting);
    write(in / "act.geojson", kActivity);
    stdfs::create_directories(out);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a failed clean-up does not
    // hide the test's own result.
    stdfs::remove_all(root, ec);
  }
  geojson_data::AeroManifest manifest() const {
    return geojson_data::parse_aero_manifest(fs::read_file(out / "oaci/v1/aero-manifest.json"));
  }
  stdfs::path root, in, out;
};

TEST_F(AeroLayers, PublishesTheFilesAndTheManifestKeepingTheOtherCountries) {
  // BE goes first so that the FR publication below has another country's entry to preserve.
  ASSERT_EQ(run(aero(out, "BE", {{"asp", in / "asp.geojson"}}, "b1"), root).status, 0);
  // The code is given in lower case on purpose: the manifest entry is still keyed "FR", while the
  // folder and file names use "fr".
  const Outcome r =
      run(aero(out, "fr", {{"asp", in / "asp.geojson"}, {"rpp", in / "rpp.geojson"}, {"act", in / "act.geojson"}}, "v1"),
          root);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto m = manifest();
  ASSERT_EQ(m.countries.size(), 2u);
  ASSERT_TRUE(m.countries.contains("BE"));
  const auto& fr = m.countries.at("FR");
  EXPECT_EQ(fr.cycle, "2612");
  ASSERT_EQ(fr.files.size(), 3u);
  const std::map<std::string, const char*> sources{{"asp", kAirspace}, {"rpp", kReporting}, {"act", kActivity}};
  for (const auto& f : fr.files) {
    SCOPED_TRACE(f.key);
    // Paths are relative to oaci/v1; asp gives aero/fr/2612/v1/fr_asp.geojson.
    EXPECT_EQ(f.path, "aero/fr/2612/v1/fr_" + f.key + ".geojson");
    const std::string bytes = fs::read_file(out / "oaci/v1" / f.path);
    EXPECT_EQ(bytes, sources.at(f.key));
    // Both fields are optional in the manifest, so their presence is asserted before they are
    // dereferenced.
    ASSERT_TRUE(f.size && f.sha256);
    EXPECT_EQ(*f.size, bytes.size());
    EXPECT_EQ(*f.sha256, crypto::sha256_file(out / "oaci/v1" / f.path));
    EXPECT_FALSE(geojson_data::check_feature_collection(bytes));
  }
  // Same cycle: a later publication of one layer keeps the country's others.
  ASSERT_EQ(run(aero(out, "FR", {{"rpp", in / "rpp.geojson"}}, "v2"), root).status, 0);
  // Copied, not bound by reference: manifest() returns a temporary, and a reference into its map
  // would dangle after this statement.
  const auto again = manifest().countries.at("FR");
  ASSERT_EQ(again.files.size(), 3u);
  // Checks both directions at once: rpp must have moved to /v2/, and asp and act must still point
  // at their /v1/ files.
  for (const auto& f : again.files) EXPECT_EQ(f.path.find("/v2/") != std::string::npos, f.key == "rpp") << f.path;
  EXPECT_EQ(staging_left(out), 0);
}

TEST_F(AeroLayers, VerifyChecksTheLayerFilesAndCatchesATamperedOne) {
  ASSERT_EQ(run(aero(out, "FR", {{"asp", in / "asp.geojson"}, {"act", in / "act.geojson"}}, "v1"), root).status, 0);
  Outcome ok = run({DISTRIBUTION_BIN, "verify", out.string()}, root);
  EXPECT_EQ(ok.status, 0) << ok.err;
  // Outcome carries stderr only, so the success line is read from the captured stdout, before the
  // next run truncates it.
  EXPECT_NE(fs::read_file(root / "stdout.txt").find("2 fichiers conformes"), std::string::npos);
  const stdfs::path asp = out / "oaci/v1/aero/fr/2612/v1/fr_asp.geojson";
  std::string bytes = fs::read_file(asp);
  // "R 45 A" becomes "D 45 A". The length is unchanged, so a size comparison passes and only the
  // hash can reveal the change.
  bytes[bytes.find("R 45 A")] = 'D';
  write(asp, bytes);
  const Outcome bad = run({DISTRIBUTION_BIN, "verify", out.string()}, root);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("n'a pas l'empreinte SHA-256 annoncée"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("fr_asp.geojson"), std::string::npos) << bad.err;
}

TEST_F(AeroLayers, BadInputsLeaveTheFolderAsItWas) {
  // A valid v1 is published first, so the snapshots compared below hold real files that each
  // refused v2 run must leave alone.
  ASSERT_EQ(run(aero(out, "FR", {{"asp", in / "asp.geojson"}}, "v1"), root).status, 0);
  write(in / "text.geojson", "Ceci n'est pas du GeoJSON");
  write(in / "point-asp.geojson", kReporting);
  write(in / "noname.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},
    "geometry":{"type":"Point","coordinates":[2.37,47.06]}}]})");
  write(in / "far.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"X"},
    "geometry":{"type":"Point","coordinates":[200,47]}}]})");
  write(in / "empty.geojson", "");
  // A sparse file past the installer's bound (256 MiB): refused before it is read.
  { std::ofstream(in / "huge.geojson"); }
  // The size is 268,435,457 bytes, a single byte over the limit. Extending the file this way
  // writes no data.
  stdfs::resize_file(in / "huge.geojson", (256u << 20) + 1);
  const auto one = [&](const std::string& key, const std::string& file) {
    return aero(out, "FR", {{key, in / file}}, "v2");
  };
  auto twice = aero(out, "FR", {{"asp", in / "asp.geojson"}, {"asp", in / "asp.geojson"}}, "v2");
  // Each entry pairs a command with a piece of the sentence expected from it, so a refusal for
  // another reason fails the case.
  expect_refused({
      {"not GeoJSON", one("asp", "text.geojson"), "text.geojson n'est pas une couche « asp » valide : JSON invalide"},
      {"wrong geometry", one("asp", "point-asp.geojson"), "géométrie Polygon ou MultiPolygon attendue"},
      {"missing name", one("rpp", "noname.geojson"), "propriété « name » absente"},
      {"longitude out of range", one("rpp", "far.geojson"), "longitude et latitude dans leurs bornes"},
      {"empty file", one("asp", "empty.geojson"), "est vide"},
      {"file too large", one("asp", "huge.geojson"), "dépasse 256 Mo"},
      {"missing file", one("asp", "absent.geojson"), "est absent ou illisible"},
      {"unknown layer key", one("xyz", "asp.geojson"), "La couche « xyz » est inconnue"},
      {"layer given twice", twice, "donnée deux fois"},
      {"bad country", aero(out, "FRA", {{"asp", in / "asp.geojson"}}, "v2"), "n'est pas un code ISO"},
      {"bad cycle", with_option(one("asp", "asp.geojson"), "--cycle", "26x2"), "n'est pas valide"},
      {"layer without file", with_option(one("asp", "asp.geojson"), "--layer", "asp="), "attend CLE=FICHIER"},
  }, out, root);
}

TEST_F(AeroLayers, AFullDiskLeavesThePublishedFolderAsItWas) {
  const stdfs::path disk = root / "disk";
  stdfs::create_directories(disk);
  // The mount is attempted only as root, and a refused mount also skips the test. 64 KiB holds the
  // small first layer but not the large one.
  if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a small tmpfs needs root (mount)";
  // Declared only once the mount has succeeded. Its destructor also runs when an ASSERT leaves the
  // test early, and before TearDown deletes `root`; MNT_DETACH lets it work even while the disk is
  // busy.
  struct Unmount {
    stdfs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{disk};
  const stdfs::path small = disk / "dist";
  ASSERT_EQ(run(aero(small, "FR", {{"rpp", in / "rpp.geojson"}}, "v1"), root).status, 0);
  // A layer larger than the disk's free room (valid GeoJSON of 100 kB).
  std::string big = R"({"type":"FeatureCollection","features":[)";
  // 1200 features of about 100 bytes each go well past 65,536 bytes. The comma precedes every
  // feature but the first, which keeps the JSON valid.
  for (int i = 0; i < 1200; ++i)
    big += std::string(i ? "," : "") + R"({"type":"Feature","properties":{"name":"P)" + std::to_string(i) +
           R"("},"geometry":{"type":"Point","coordinates":[2.0,47.0]}})";
  big += "]}";
  // The large input lies on the ordinary disk, as do the captured outputs, so only the tool's own
  // writes meet the full one.
  write(in / "big.geojson", big);
  expect_refused({{"disk full", aero(small, "FR", {{"rpp", in / "big.geojson"}}, "v2"), "ne peut pas être écrit"}}, small,
                 root);
}

}  // namespace
