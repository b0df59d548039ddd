// skarvel-distribution on the fixture (an OSM file of every kind the style draws, a GeoTIFF
// of known values): the built tiles decoded apart from the tools, the DEM1 samples against
// GDAL's own reading of the GeoTIFF, the manifest, bad inputs and an interrupted run.
#include "distribution_support.hpp"
#include "oaci_data/manifest.hpp"
#include "terrain/relief_format.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace skarvel;
using namespace dist_test;

// The country build is slow, so the suite runs it once and the tests read its result from `out`.
// The killed-run test later replaces v1 with v2 and drops v1's files, so tests that read v1
// through country_file must come before it, as they do in declaration order. Tests that need
// another state of the distribution use folders of their own under `root`.
class DistributionTool : public ::testing::Test {
 protected:
  // Static because googletest makes a new fixture object for each test, while these paths must
  // last for the whole suite.
  static inline stdfs::path root, in, out;
  // Exit status and stderr of the shared build. Tests that depend on the build assert on it first,
  // so a broken build shows its own message and not a string of missing files.
  static inline Outcome first;

  // A complete, valid command line; only the output folder and the version vary. The bad-input
  // tests start from it and alter or remove one option, which keeps that option the sole cause of
  // a refusal.
  static std::vector<std::string> country(const stdfs::path& dir, const std::string& version) {
    return {DISTRIBUTION_BIN, "country", "--code", "FR", "--osm", (in / "fixture.osm.pbf").string(),
            "--dem", (in / "dem.tif").string(), "--land-polygons", (in / "land.shp").string(),
            "--dem-samples", "120", "--version", version, "--threads", "2", "--out", dir.string()};
  }

  static void SetUpTestSuite() {
    root = stdfs::temp_directory_path() / ("skarvel-dist-test-" + std::to_string(getpid()));
    stdfs::remove_all(root);
    in = root / "in";
    out = root / "dist";
    stdfs::create_directories(root);
    // A failed ASSERT leaves the set-up here. `first` then keeps its default status of -1, so the
    // tests that check it fail too.
    ASSERT_EQ(run({DISTRIBUTION_FIXTURES "/make_inputs.sh", in.string()}, root).status, 0);
    // An existing distribution with a world entry the build must keep.
    const stdfs::path world = out / "oaci/v1/world";
    stdfs::create_directories(world);
    // The text is the same five bytes that world_entry measures and hashes below; they have to
    // agree for verify to accept the folder.
    std::ofstream(world / "world.pmtiles") << "monde";
    oaci_data::OaciDistributionManifest m;
    m.schema_version = 3;
    m.world = world_entry("w1", "world/world.pmtiles", "monde");
    // The manifest must be in place before the build starts, since the test is whether the build
    // merges its country into an existing one.
    fs::write_file_atomic(out / "oaci/v1/oaci-manifest.json", oaci_data::write_oaci_manifest(m));
    // The outcome is stored and not asserted here, so that each dependent test can report the
    // stderr.
    first = run(country(out, "v1"), root);
  }
  static void TearDownTestSuite() { stdfs::remove_all(root); }

  // The version defaults to that of the shared build; the path exists only until a later version
  // of FR is published.
  static stdfs::path country_file(const std::string& name, const std::string& version = "v1") {
    return out / "oaci/v1/countries/FR" / version / name;
  }
  // Read from disk at each call, so it shows the state after the latest run.
  static oaci_data::OaciDistributionManifest manifest() {
    return oaci_data::parse_oaci_manifest(fs::read_file(out / "oaci/v1/oaci-manifest.json"));
  }
};

TEST_F(DistributionTool, BuildsAndVerifies) {
  ASSERT_EQ(first.status, 0) << first.err;
  // Verification covers the whole folder, the world entry written by the set-up included.
  EXPECT_EQ(run({DISTRIBUTION_BIN, "verify", out.string()}, root).status, 0);
  EXPECT_EQ(staging_left(out), 0);
}

// Positions from the fixture's coordinates (tests/fixtures/distribution/fixture.osm).
const TileCase kTileCases[] = {
    {"point inside the lake is water", 10, 2.14, 47.28, "water", 3, "kind", "water", true},
    {"the lake is a lake", 6, 2.14, 47.28, "water", 3, "kind_detail", "lake", true},
    {"lake label point", 10, 2.14, 47.28, "water", 1, "name", "Lac de l'Essai", true},
    {"motorway at zoom 6", 6, 2.16, 47.10, "roads", 2, "kind_detail", "motorway", true},
    {"motorway at zoom 10", 10, 2.16, 47.10, "roads", 2, "kind_detail", "motorway", true},
    {"motorway is a highway", 11, 2.16, 47.10, "roads", 2, "kind", "highway", true},
    {"primary road from zoom 7", 7, 2.15, 47.21, "roads", 2, "kind_detail", "primary", true},
    {"no primary road at zoom 6", 6, 2.15, 47.21, "roads", 2, "kind_detail", "primary", false},
    {"secondary road", 9, 2.085, 47.09, "roads", 2, "kind_detail", "secondary", true},
    {"tertiary road", 10, 2.44, 47.13, "roads", 2, "kind_detail", "tertiary", true},
    {"river", 6, 2.15, 47.34, "water", 2, "kind", "river", true},
    {"canal", 8, 2.25, 47.10, "water", 2, "kind", "canal", true},
    {"forest", 10, 2.50, 47.32, "landuse", 3, "kind", "forest", true},
    {"urban area", 11, 2.40, 47.095, "landuse", 3, "kind", "residential", true},
    {"aerodrome area", 9, 2.515, 47.045, "landuse", 3, "kind", "aerodrome", true},
    {"aerodrome point", 9, 2.515, 47.055, "pois", 1, "name", "Aérodrome d'Essai", true},
    {"runway", 10, 2.515, 47.055, "roads", 2, "kind_detail", "runway", true},
    {"region border", 6, 2.35, 47.20, "boundaries", 2, "kind", "region", true},
    {"scrub", 10, 2.04, 47.015, "landcover", 3, "kind", "scrub", true},
    {"land", 8, 2.30, 47.20, "earth", 3, "kind", "earth", true},
    {"town named at zoom 9", 9, 2.40, 47.10, "places", 1, "name", "Bourg-sur-Essai", true},
    {"town shown from zoom 6", 6, 2.40, 47.10, "places", 1, "name", "Bourg-sur-Essai", true},
    {"town rank", 9, 2.40, 47.10, "places", 1, "population_rank", "7", true},
    {"village named at zoom 9", 9, 2.20, 47.05, "places", 1, "name", "Villeneuve-d'Essai", true},
    {"no village at zoom 8", 8, 2.20, 47.05, "places", 1, "name", "Villeneuve-d'Essai", false},
};

TEST_F(DistributionTool, TilesHoldEachKindWhereTheFixturePutIt) {
  ASSERT_EQ(first.status, 0) << first.err;
  const auto archive = oaci_data::pmtiles::Archive::open_file(country_file("fr.pmtiles"));
  // The shared build's zoom range; the cases above stay within 6 to 11.
  EXPECT_EQ(archive->header().min_zoom, 6);
  EXPECT_EQ(archive->header().max_zoom, 11);
  for (const auto& c : kTileCases) {
    SCOPED_TRACE(c.what);
    const auto layers = tile_at(*archive, c.z, c.lon, c.lat);
    // Required even for the cases that expect nothing, so that an absence means the feature is
    // missing from an existing tile and not that the tile itself is missing.
    ASSERT_TRUE(layers.has_value());
    // One comparison serves both kinds of case: a feature must be found when `present` is true,
    // and none when it is false.
    EXPECT_EQ(!features_at(*layers, c).empty(), c.present);
  }
}

// Values GDAL itself reads from the GeoTIFF at a point (gdallocationinfo).
double gdal_value(const stdfs::path& tif, double lon, double lat, const stdfs::path& scratch) {
  // Nine decimals of a degree are about a tenth of a millimetre, far finer than the 1/120 degree
  // between samples, so rounding cannot pick a neighbouring pixel.
  char a[32], b[32];
  std::snprintf(a, sizeof a, "%.9f", lon);
  std::snprintf(b, sizeof b, "%.9f", lat);
  // The arguments after the script become $0 to $3. Quoted there, they stay whole even if a path
  // has spaces. The shell is needed for the redirection, as run itself starts programs without
  // one.
  run({"sh", "-c", "gdallocationinfo -valonly -geoloc \"$0\" \"$1\" \"$2\" > \"$3\"", tif.string(), a, b,
       (scratch / "value.txt").string()},
      scratch);
  // Empty or unreadable output gives 0, which matches none of the values expected by the caller,
  // so a failed GDAL call cannot pass unnoticed.
  return std::atof(fs::read_file(scratch / "value.txt").c_str());
}

TEST_F(DistributionTool, Dem1SamplesAreTheGeoTiffValues) {
  ASSERT_EQ(first.status, 0) << first.err;
  // The cell is named after its south-west corner: N47 E002 spans 47 to 48 north and 2 to 3 east.
  const auto file = fs::read_file(country_file("terrain/Copernicus_DSM_COG_30_N47_00_E002_00_DEM.dem"));
  const auto tile = terrain::decode_dem_tile(file);
  ASSERT_TRUE(tile.has_value());
  // The size is asserted before anything else because the sample index below is computed from it.
  ASSERT_EQ(tile->width, 120u);
  ASSERT_EQ(tile->height, 120u);
  EXPECT_DOUBLE_EQ(tile->lon_step, 1.0 / 120);
  // The origin is the centre of the first sample, half a step inside the cell: 2 + 0.5/120 =
  // 2.0041667 east and 48 - 0.5/120 = 47.9958333 north.
  EXPECT_NEAR(tile->west, 2 + 0.5 / 120, 1e-12);
  EXPECT_NEAR(tile->north, 48 - 0.5 / 120, 1e-12);
  // (row, column, elevation by the fixture's rule 100 + 3 r + 2 c, or -32768 in its no-data corner).
  const struct {
    // For row 50, column 60 the rule gives 100 + 150 + 120 = 370. The corners would expose a
    // flipped or transposed grid: (119, 0) is 457. Row 9 still lies in the no-data corner and row
    // 10 at column 119 is already outside it, which pins its lower edge.
    int r, c, expected;
  } cases[] = {{0, 0, 100}, {50, 60, 370}, {119, 119, 695}, {119, 0, 457}, {10, 119, 368}, {5, 115, -32768}, {9, 110, -32768}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.r) + "," + std::to_string(k.c));
    // Rows run from north to south, so latitude falls as the row number grows.
    const double lon = tile->west + k.c * tile->lon_step, lat = tile->north - k.r * tile->lat_step;
    const double gdal = gdal_value(in / "dem.tif", lon, lat, root);
    const int sample = tile->samples[static_cast<std::size_t>(k.r) * tile->width + k.c];
    EXPECT_EQ(sample, k.expected);
    // The two formats mark missing data differently: GDAL reports -9999 for this GeoTIFF, and the
    // DEM1 tile stores -32768. Other values must match exactly.
    EXPECT_EQ(sample, gdal == -9999 ? -32768 : static_cast<int>(gdal));
  }
}

// The PNG tile of one archive at (z, x, y), decoded as 256 × 256 RGB.
std::vector<std::uint8_t> relief_pixels(const stdfs::path& file, std::uint8_t z, std::uint32_t x, std::uint32_t y) {
  const auto archive = oaci_data::pmtiles::Archive::open_file(file);
  const auto bytes = archive->tile(z, x, y);
  // Failures are thrown because googletest's ASSERT macros cannot be used in a function that
  // returns a value; the exception still fails the calling test.
  if (!bytes) throw std::runtime_error("tuile absente");
  const auto img = decode_png(*bytes);
  // stored_as_rgb8 is checked as well because decode_png converts to RGB whatever the file holds,
  // which would hide a palette or an alpha channel.
  if (!img || img->width != 256 || img->height != 256 || !img->stored_as_rgb8) throw std::runtime_error("PNG invalide");
  return img->pixels;
}

// A z11 tile inside the fixture's cell: every pixel is the bilinear reading of the rule
// 100 + 3 × row + 2 × column, between the hypsometric stops 305 m (239, 226, 164) and 610 m
// (238, 213, 149).
TEST_F(DistributionTool, ReliefArchivesHoldTheDemElevations) {
  ASSERT_EQ(first.status, 0) << first.err;
  const std::uint32_t z = 11, x = 1038, y = 716;  // 2.46..2.64 E, 47.40..47.52 N
  const auto t = relief_pixels(country_file("terrain_fr_terrarium.pmtiles"), z, x, y);
  const auto h = relief_pixels(country_file("terrain_fr_hypsometric.pmtiles"), z, x, y);
  // n is 2048, the number of tiles along one side at zoom 11. west and north are the centre of the
  // DEM's first sample, from which rows and columns are counted.
  const double n = std::ldexp(1.0, z), west = 2 + 0.5 / 120, north = 48 - 0.5 / 120;
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      // Inverse Web Mercator at the centre of the pixel, hence the added half. Tile rows count
      // southwards from the top of the map.
      const double lat = std::atan(std::sinh(M_PI * (1 - 2 * ((r + 0.5) / 256 + y) / n))) * 180 / M_PI;
      const double lon = ((c + 0.5) / 256 + x) / n * 360 - 180;
      // The rule is linear in row and column, so bilinear interpolation reproduces it exactly and
      // it can be evaluated at fractional positions. At 47.5 N, 2.5 E both are 59.5, which gives
      // 100 + 178.5 + 119 = 397.5 m.
      const double e = 100 + 3 * (north - lat) * 120 + 2 * (lon - west) * 120;
      // Keeps the colour check on a single segment of the hypsometric scale; outside it the
      // formulas below would not apply.
      ASSERT_TRUE(e > 305 && e < 610) << e;
      const std::size_t at = (static_cast<std::size_t>(r) * 256 + c) * 3;
      // Terrarium stores the height plus 32768 as red × 256 + green, with blue for fractions. Here
      // heights are rounded to whole metres, so blue is 0. 400 m gives 33168, that is red 129 and
      // green 144.
      const long v = std::lround(e + 32768);
      // ASSERT and not EXPECT: a systematic error would otherwise print a failure for each of the
      // 65,536 pixels.
      ASSERT_EQ(t[at], v / 256) << r << "," << c;
      ASSERT_EQ(t[at + 1], v % 256) << r << "," << c;
      ASSERT_EQ(t[at + 2], 0);
      // Share of the way from the 305 m stop to the 610 m one. At 366 m it is 0.2, giving 239 -
      // 0.2, 226 - 2.6 and 164 - 3, rounded to (239, 223, 161).
      const double k = (e - 305) / 305;
      ASSERT_EQ(h[at], std::lround(239 - 1 * k)) << r << "," << c;
      ASSERT_EQ(h[at + 1], std::lround(226 - 13 * k)) << r << "," << c;
      ASSERT_EQ(h[at + 2], std::lround(164 - 15 * k)) << r << "," << c;
    }
}

TEST_F(DistributionTool, ManifestNamesEveryFileAndKeepsOtherEntries) {
  ASSERT_EQ(first.status, 0) << first.err;
  const auto m = manifest();
  EXPECT_EQ(m.schema_version, 3u);
  // The world entry was in the manifest before the build and belongs to no country; it has to
  // survive the rewrite.
  ASSERT_TRUE(m.world.has_value());
  EXPECT_EQ(m.world->version, "w1");
  const auto& c = m.countries.at("FR");
  EXPECT_EQ(c.version, "v1");
  EXPECT_EQ(c.pmtiles.file, "fr.pmtiles");
  // Keys are relative to oaci/v1, while `file` is the bare name.
  EXPECT_EQ(c.pmtiles.key, "countries/FR/v1/fr.pmtiles");
  // The fixture's elevation model covers one cell of one degree, hence a single terrain tile.
  ASSERT_EQ(c.terrain.size(), 1u);
  EXPECT_EQ(c.terrain[0].file, "Copernicus_DSM_COG_30_N47_00_E002_00_DEM.dem");
  ASSERT_EQ(c.agglomerations.size(), 2u);
  EXPECT_NE(c.agglomerations[0].file.find("_large."), std::string::npos);
  ASSERT_TRUE(c.terrain_rasters.terrarium && c.terrain_rasters.hypsometric);
  // Size and hash are recomputed from the file on disk, so the manifest is checked against what
  // was really published.
  EXPECT_EQ(c.pmtiles.size, stdfs::file_size(country_file("fr.pmtiles")));
  EXPECT_EQ(c.pmtiles.sha256, crypto::sha256_file(country_file("fr.pmtiles")));
  // Support files as the program's style reads them.
  const auto peaks = fs::read_file(country_file("fr_sommets.geojson"));
  // The search text has no quotes around 312, so it matches only an elevation written as a JSON
  // number.
  EXPECT_NE(peaks.find("\"elevation\":312"), std::string::npos);
  EXPECT_NE(peaks.find("Mont d'Essai"), std::string::npos);
  EXPECT_NE(fs::read_file(country_file("fr_voies_ferrees.geojson")).find("LineString"), std::string::npos);
  EXPECT_NE(fs::read_file(country_file("fr_agglomerations.geojson")).find("Polygon"), std::string::npos);
  // The relief archives cover zooms 6 to 11 with PNG tiles.
  const auto t = oaci_data::pmtiles::Archive::open_file(country_file("terrain_fr_terrarium.pmtiles"));
  EXPECT_EQ(t->header().min_zoom, 6);
  EXPECT_EQ(t->header().max_zoom, 11);
  // In the PMTiles header, type 2 means PNG.
  EXPECT_EQ(t->header().tile_type, 2);
}

TEST_F(DistributionTool, BadInputsLeaveTheFolderAsItWas) {
  ASSERT_EQ(first.status, 0) << first.err;
  // The version "bad" is not published, so a refusal can come only from the option being replaced;
  // the v1 case overrides it to collide on purpose.
  auto with = [&](const std::string& opt, const std::string& value) { return with_option(country(out, "bad"), opt, value); };
  // The "ES" case keeps the French inputs and changes the code alone, so the refusal comes from
  // comparing the data with the country's area.
  expect_refused({
      {"truncated pbf", with("--osm", (in / "truncated.osm.pbf").string()), "illisible ou tronqué"},
      {"missing pbf", with("--osm", (in / "absent.osm.pbf").string()), "introuvable"},
      {"GeoTIFF without georeference", with("--dem", (in / "nogeo.tif").string()), "n'a pas de géoréférence"},
      {"unknown country", with("--code", "ZZ"), "est inconnu"},
      {"lower-case code", with("--code", "fr"), "deux lettres majuscules"},
      {"DEM elsewhere", with("--dem", (in / "spain.tif").string()), "ne couvrent pas le pays FR"},
      {"OSM outside the country", with("--code", "ES"), "ne recouvre pas le pays ES"},
      {"version already published", with("--version", "v1"), "déjà publiée"},
      {"unsafe version", with("--version", "../x"), "n'est pas valide"},
      {"no land polygons (no earth layer)", without(country(out, "bad"), "--land-polygons"), "--land-polygons"},
      {"land polygons that are not a shapefile", with("--land-polygons", (in / "dem.tif").string()), "terres émergées"},
  }, out, root);
}

// A bad elevation model or land file is reported before osmium and tilemaker start (the long
// work: about 20 minutes for France).
TEST_F(DistributionTool, BadInputsAreReportedBeforeTheLongWork) {
  ASSERT_EQ(first.status, 0) << first.err;
  const stdfs::path junk = root / "junk.tif";
  // The file exists and can be opened but is no image, so it reaches the GDAL check and not the
  // one for missing files.
  std::ofstream(junk) << "pas une image";
  auto with = [&](const std::string& opt, const std::string& value) { return with_option(country(out, "bad"), opt, value); };
  // These cases do not go through expect_refused because they also need the full stderr and the
  // elapsed time of each run.
  const struct {
    const char* what;
    std::vector<std::string> argv;
    const char* says;
  } cases[] = {
      {"unreadable DEM", with("--dem", junk.string()), "n'est pas une image lisible par GDAL"},
      {"DEM without georeference", with("--dem", (in / "nogeo.tif").string()), "n'a pas de géoréférence"},
      {"missing land polygons file", with("--land-polygons", (root / "absent.shp").string()), "est introuvable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    const Outcome r = run(c.argv, root);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(last_line(r.err).find(c.says), std::string::npos) << r.err;
    // The whole of stderr is searched, not just its last line: a message from a later step would
    // stand before the final sentence.
    EXPECT_EQ(r.err.find("tilemaker"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("OpenStreetMap"), std::string::npos) << r.err;
    // A generous bound for slow machines that is still far below the length of a full build.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

// --out on a file system of its own (a dedicated disk, a bucket mount, a container volume):
// the staging folder lies inside it, so the final renames never cross file systems.
TEST_F(DistributionTool, PublishesToAMountPoint) {
  ASSERT_EQ(first.status, 0) << first.err;
  if (geteuid() != 0) GTEST_SKIP() << "a tmpfs can be mounted only as root";
  const stdfs::path mnt = root / "mnt";
  stdfs::create_directories(mnt);
  // A refused mount, as in a container without the privilege, skips the test and does not fail it.
  if (run({"mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", mnt.string()}, root).status != 0)
    GTEST_SKIP() << "mount -t tmpfs refused here";
  // Declared after the mount so that a skip above unmounts nothing. It runs at every later exit, a
  // failed ASSERT included, and before the suite deletes `root`.
  struct Unmount {
    stdfs::path p;
    ~Unmount() { std::system(("umount " + p.string()).c_str()); }
  } unmount{mnt};
  // Without a real mount the build would succeed in an ordinary folder and the test would prove
  // nothing.
  ASSERT_EQ(run({"findmnt", "--mountpoint", mnt.string()}, root).status, 0) << "not a mount point";
  // The disk starts empty, with no manifest or world entry, so this run also covers a first
  // publication.
  const Outcome r = run(country(mnt, "m1"), root);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({DISTRIBUTION_BIN, "verify", mnt.string()}, root).status, 0);
  EXPECT_EQ(staging_left(mnt), 0);
  const auto m = oaci_data::parse_oaci_manifest(fs::read_file(mnt / "oaci/v1/oaci-manifest.json"));
  EXPECT_EQ(m.countries.at("FR").version, "m1");
  EXPECT_GT(stdfs::file_size(mnt / "oaci/v1/countries/FR/m1/fr.pmtiles"), 0u);
}

TEST_F(DistributionTool, KilledRunLeavesTheFolderAsItWasAndTheNextRunPublishes) {
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = snapshot(out);
  const auto argv = country(out, "v2");
  // The process is spawned here and not through run, which waits for the end; this test needs the
  // process id while the tool works. The pointers borrow argv's strings, so argv must outlive the
  // spawn, and the list ends with a null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // Killed in the middle of the work: as soon as the vector engine has been given its
  // configuration in the staging folder (the relief, support files and manifest are still to come).
  auto engine_started = [&] {
    // Staging folders are looked for at the top level of `out` only, where the tool makes them.
    // The configuration file shows that the run is past its input checks.
    for (const auto& e : stdfs::directory_iterator(out))
      if (is_staging(e.path().filename()) && stdfs::exists(e.path() / "tilemaker.json"))
        return true;
    return false;
  };
  // Waits for at least 30 seconds (60,000 pauses of 500 µs) and then goes on in any case, so a run
  // that never reaches this step cannot hang the test.
  for (int i = 0; i < 60000 && !engine_started(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
  // The child has not been waited for yet, so its process id cannot have been reused even if it
  // has already ended.
  kill(pid, SIGKILL);
  int st;
  waitpid(pid, &st, 0);
  // A run that finished on its own has a normal exit status, and the comparisons below would then
  // say nothing about an interruption.
  ASSERT_TRUE(WIFSIGNALED(st)) << "the run ended before it could be killed";
  // snapshot leaves out hidden staging folders: SIGKILL gives the tool no chance to remove its
  // own, and such a leftover does not count as published.
  EXPECT_EQ(snapshot(out), before);
  EXPECT_EQ(run({DISTRIBUTION_BIN, "verify", out.string()}, root).status, 0);

  // The next run removes the dead run's staging folder, publishes v2 and drops v1's files.
  const Outcome r = run(argv, root);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(staging_left(out), 0);
  EXPECT_EQ(manifest().countries.at("FR").version, "v2");
  // From here on `out` holds v2 only, so country_file with its default version no longer names an
  // existing file.
  EXPECT_FALSE(stdfs::exists(country_file("fr.pmtiles", "v1")));
  // Dropping the old version must stay within the country's folder and leave the world archive in
  // place.
  EXPECT_TRUE(stdfs::exists(out / "oaci/v1/world/world.pmtiles"));
  EXPECT_EQ(run({DISTRIBUTION_BIN, "verify", out.string()}, root).status, 0);
}

TEST_F(DistributionTool, VerifyNamesTheFirstBadEntry) {
  // Uses a folder of its own, because the damage done below would break the shared distribution.
  const stdfs::path dir = root / "verify";
  stdfs::create_directories(dir / "oaci/v1/world");
  // Six bytes against the five announced in the manifest, so the size is the first thing to
  // disagree.
  std::ofstream(dir / "oaci/v1/world/world.pmtiles") << "monde!";
  oaci_data::OaciDistributionManifest m;
  m.schema_version = 3;
  oaci_data::DistributedWorld w;
  w.version = "w1";
  w.source_build = "essai";
  w.pmtiles = {"world.pmtiles", "world/world.pmtiles", 5, crypto::sha256_hex("monde")};
  m.world = w;
  fs::write_file_atomic(dir / "oaci/v1/oaci-manifest.json", oaci_data::write_oaci_manifest(m));
  Outcome r = run({DISTRIBUTION_BIN, "verify", dir.string()}, root);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("world.pmtiles : le fichier world/world.pmtiles fait 6 octets au lieu de 5."), std::string::npos) << r.err;
  // Five bytes again with one letter changed: the size now agrees and the hash has to catch the
  // difference.
  std::ofstream(dir / "oaci/v1/world/world.pmtiles", std::ios::trunc) << "mondE";
  r = run({DISTRIBUTION_BIN, "verify", dir.string()}, root);
  EXPECT_NE(r.err.find("n'a pas l'empreinte SHA-256 annoncée"), std::string::npos) << r.err;
  stdfs::remove(dir / "oaci/v1/world/world.pmtiles");
  r = run({DISTRIBUTION_BIN, "verify", dir.string()}, root);
  EXPECT_NE(r.err.find("est absent"), std::string::npos) << r.err;
  // A folder that does not exist must give an error sentence too, not count as an empty and valid
  // distribution.
  r = run({DISTRIBUTION_BIN, "verify", (root / "nowhere").string()}, root);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("absent ou illisible"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST_F(DistributionTool, FontsPublishGlyphRangesAndReplaceTheirEntries) {
  const stdfs::path dir = root / "fonts";
  // Ranges are given by their first code point: 0 stands for 0-255 and 256 for 256-511. The output
  // folder does not exist yet.
  ASSERT_EQ(run({DISTRIBUTION_BIN, "fonts", "--out", dir.string(), "--version", "f1", "--ranges", "0,256"}, root).status, 0);
  auto m = oaci_data::parse_oaci_manifest(fs::read_file(dir / "oaci/v1/oaci-manifest.json"));
  ASSERT_EQ(m.fonts.size(), 6u);  // three faces, two ranges
  std::map<std::string, int> faces;
  for (const auto& f : m.fonts) {
    ++faces[f.font];
    // rfind with position 0 tests for a prefix: the key has to start with the folder of this
    // version.
    EXPECT_EQ(f.key.rfind("fonts/f1/", 0), 0u) << f.key;
    const std::string bytes = fs::read_file(dir / "oaci/v1" / f.key);
    EXPECT_EQ(bytes.size(), f.size);
    // A glyphs message: field 1 (stacks) holding the stack's name and range as the style asks.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x0A);
    EXPECT_NE(bytes.find(f.font), std::string::npos);
    EXPECT_NE(bytes.find(f.range), std::string::npos);
  }
  // Comparing the whole map also catches an unexpected face or an uneven split, which the total of
  // six would not show.
  EXPECT_EQ(faces, (std::map<std::string, int>{{"Noto Sans Bold", 2}, {"Noto Sans Italic", 2}, {"Noto Sans Regular", 2}}));
  ASSERT_EQ(run({DISTRIBUTION_BIN, "fonts", "--out", dir.string(), "--version", "f2", "--ranges", "0"}, root).status, 0);
  m = oaci_data::parse_oaci_manifest(fs::read_file(dir / "oaci/v1/oaci-manifest.json"));
  // Three faces with one range each. The f1 entries are replaced as a set and not merged, so the
  // 256-511 range disappears although f2 did not ask for it.
  EXPECT_EQ(m.fonts.size(), 3u);
  EXPECT_FALSE(stdfs::exists(dir / "oaci/v1/fonts/f1/noto-sans-regular/0-255.pbf"));
  EXPECT_EQ(run({DISTRIBUTION_BIN, "verify", dir.string()}, root).status, 0);
  // 100 is a valid number but not the start of a range, so it has to be refused and not rounded to
  // one.
  const Outcome bad = run({DISTRIBUTION_BIN, "fonts", "--out", dir.string(), "--ranges", "100"}, root);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("multiple de 256"), std::string::npos) << bad.err;
}

}  // namespace
