// skarvel-distribution world on inputs made here with the real tools (land polygons by
// ogr2ogr, an OSM extract by osmium): the world archive decoded by the test's own reader at
// zooms 0 to 5, the world relief archives, the manifest's world entry, and bad inputs.
#include "distribution_support.hpp"
#include "oaci_data/manifest.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using namespace skarvel;
using namespace dist_test;

// Land: two squares side by side as the split land polygons are cut (0°-10°E and 10°-20°E,
// 40°-55°N) and an island (40°-30°W, 30°-38°N) holding a lake (36°-34°W, 33°-35°N).
constexpr const char* kLand = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"FID":0},"geometry":{"type":"Polygon","coordinates":[[[0,40],[10,40],[10,55],[0,55],[0,40]]]}},
{"type":"Feature","properties":{"FID":1},"geometry":{"type":"Polygon","coordinates":[[[10,40],[20,40],[20,55],[10,55],[10,40]]]}},
{"type":"Feature","properties":{"FID":2},"geometry":{"type":"Polygon","coordinates":[[[-40,30],[-30,30],[-30,38],[-40,38],[-40,30]],[[-36,33],[-34,33],[-34,35],[-36,35],[-36,33]]]}}]})";

// The motorway along 45°N from 2°E to 18°E, a node every 0.1° swinging 0.0008° north and
// south (1/50 of a pixel of zoom 5, about one unit of its tiles): wiggles the world base must
// not carry.
constexpr int kMotorwayNodes = 161;
constexpr double kWiggle = 0.0008;

// Builds the whole OSM extract as XML, with every node before the ways that refer to it. Some
// features are there to be kept and others to be dropped: the cities of 600,000 and 2.5 million
// appear in the cases below, while the city of 200,000, the town, the primary road, the motorway
// link and the region border must not.
std::string world_osm() {
  std::ostringstream o;
  // Ten significant digits keep 44.9992 and 45.0008 apart on the motorway, and print 2.0 + i * 0.1
  // without its binary rounding noise.
  o.precision(10);
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\" generator=\"skarvel test\">\n";
  // A node without tags closes itself; one with tags gets a body. Names and values are written
  // unescaped, so they must hold no double quote, ampersand or less-than sign. The apostrophe of
  // "Mer d'Essai" is fine inside double quotes.
  auto node = [&](int id, double lat, double lon, std::vector<std::pair<const char*, const char*>> tags = {}) {
    o << "  <node id=\"" << id << "\" version=\"1\" lat=\"" << lat << "\" lon=\"" << lon << "\"";
    if (tags.empty()) {
      o << "/>\n";
      return;
    }
    o << ">\n";
    for (const auto& [k, v] : tags) o << "    <tag k=\"" << k << "\" v=\"" << v << "\"/>\n";
    o << "  </node>\n";
  };
  // This node has two names so that the cases can tell which one is published: they look for
  // "Grandeville", so name:fr has to win over name. Its population is expected to give rank 11,
  // and that of node 2 rank 12.
  node(1, 48.0, 5.0, {{"place", "city"}, {"name", "Big City"}, {"name:fr", "Grandeville"}, {"population", "600000"}});
  node(2, 44.0, 12.5, {{"place", "city"}, {"name", "Métropole"}, {"population", "2500000"}});
  node(3, 48.0, 15.0, {{"place", "city"}, {"name", "Moyenneville"}, {"population", "200000"}});
  node(4, 52.5, 7.0, {{"place", "town"}, {"name", "Bourg"}});
  node(5, 47.0, -20.0, {{"place", "sea"}, {"name", "Mer d'Essai"}});
  // Two-node ways: trunk (50°N), primary (52°N), motorway link (46°N), national border (12°E),
  // region border (8°E).
  const struct {
    double lat1, lon1, lat2, lon2;
  } ends[] = {{50, 2, 50, 18}, {52, 2, 52, 18}, {46, 2, 46, 6}, {41, 12, 54, 12}, {41, 8, 54, 8}};
  // Each entry of ends takes two ids in a row, so the order of the table fixes what the ways name:
  // 10 and 11 are the trunk, 12 and 13 the primary, 14 and 15 the link, 16 and 17 the national
  // border, 18 and 19 the region border. A new entry belongs at the end, or the ways must be
  // renumbered.
  int id = 10;
  for (const auto& e : ends) {
    node(id++, e.lat1, e.lon1);
    node(id++, e.lat2, e.lon2);
  }
  // Ids run from 100 to 260, clear of those above. Even nodes lie south of 45°N and odd ones
  // north, and the last one falls at 2 + 160 × 0.1 = 18°E.
  for (int i = 0; i < kMotorwayNodes; ++i) node(100 + i, 45.0 + (i % 2 ? kWiggle : -kWiggle), 2.0 + i * 0.1);
  // Nodes are referenced in the order given, which is the order the line is drawn in.
  auto way = [&](int wid, std::vector<int> nodes, std::vector<std::pair<const char*, const char*>> tags) {
    o << "  <way id=\"" << wid << "\" version=\"1\">\n";
    for (int n : nodes) o << "    <nd ref=\"" << n << "\"/>\n";
    for (const auto& [k, v] : tags) o << "    <tag k=\"" << k << "\" v=\"" << v << "\"/>\n";
    o << "  </way>\n";
  };
  std::vector<int> motorway;
  for (int i = 0; i < kMotorwayNodes; ++i) motorway.push_back(100 + i);
  way(1, motorway, {{"highway", "motorway"}, {"ref", "A 1"}});
  way(2, {10, 11}, {{"highway", "trunk"}});
  way(3, {12, 13}, {{"highway", "primary"}});
  way(4, {14, 15}, {{"highway", "motorway_link"}});
  way(5, {16, 17}, {{"boundary", "administrative"}, {"admin_level", "2"}});
  way(6, {18, 19}, {{"boundary", "administrative"}, {"admin_level", "4"}});
  o << "</osm>\n";
  return o.str();
}

// Runs a shell line (the inputs' tools) and says whether it succeeded.
bool sh(const std::string& line, const stdfs::path& scratch) { return run({"sh", "-c", line}, scratch).status == 0; }

// Hashes with the system's tool rather than the project's own code, so that the manifest's sums
// are checked independently. The first 64 characters of the output are the hexadecimal digest; the
// file name after them is cut off. A failed command gives an empty string, which matches no
// digest.
std::string sha256sum(const stdfs::path& file, const stdfs::path& scratch) {
  const stdfs::path out = scratch / "sum.txt";
  if (!sh("sha256sum '" + file.string() + "' > '" + out.string() + "'", scratch)) return {};
  return fs::read_file(out).substr(0, 64);
}

// The inputs and both builds are made once for the suite, and the tests then only inspect them.
// The last test aims its refused runs at the same out folder and expects it unchanged, so no test
// may alter what is published there: the others would see it, whatever order they run in.
class WorldBase : public ::testing::Test {
 protected:
  static inline stdfs::path root, in, out, bare;
  // Results of the two builds: first has the OSM extract and goes to out, land_only has none and
  // goes to bare. Tests assert the status before opening archives, so a failed build shows its
  // error text instead of a missing file.
  static inline Outcome first, land_only;

  // Builds the command line without running it, so that tests can alter it first. The land option
  // and its value must stay at positions 2 and 3, after the program and its subcommand, because
  // the bad input test erases exactly those two.
  static std::vector<std::string> world(const stdfs::path& dir, const std::string& version, bool with_osm = true) {
    std::vector<std::string> argv{DISTRIBUTION_BIN, "world", "--land-polygons", (in / "land.shp").string(),
                                  "--version", version, "--threads", "2", "--out", dir.string()};
    if (with_osm) argv.insert(argv.end(), {"--osm", (in / "world.osm.pbf").string()});
    return argv;
  }

  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder.
    // Clearing it first removes what an interrupted run with the same id may have left.
    root = stdfs::temp_directory_path() / ("skarvel-world-test-" + std::to_string(getpid()));
    stdfs::remove_all(root);
    in = root / "in";
    out = root / "dist";
    bare = root / "bare";
    stdfs::create_directories(in);
    // Each stream is a temporary destroyed at the end of its statement, so the file is flushed and
    // closed before the tools below read it.
    std::ofstream(in / "land.geojson") << kLand;
    std::ofstream(in / "world.osm") << world_osm();
    std::ofstream(in / "coast.geojson")
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"FID":0},"geometry":{"type":"LineString","coordinates":[[0,40],[10,40],[10,55]]}}]})";
    // The opening quote is part of d and the closing one comes with each file name: d +
    // "land.shp'" gives the quoted path of land.shp in the input folder.
    const std::string d = "'" + in.string() + "/";
    // ogr2ogr takes the destination before the source.
    ASSERT_TRUE(sh("ogr2ogr -q -f 'ESRI Shapefile' " + d + "land.shp' " + d + "land.geojson'", root));
    // The same land in metres: 10° of longitude becomes about 1,113,195, far outside the range of
    // degrees. The bad input test expects this to be refused.
    ASSERT_TRUE(sh("ogr2ogr -q -f 'ESRI Shapefile' -t_srs EPSG:3857 " + d + "land3857.shp' " + d + "land.geojson'", root));
    // A valid shapefile holding a line, to tell a wrong geometry type from an unreadable file.
    ASSERT_TRUE(sh("ogr2ogr -q -f 'ESRI Shapefile' " + d + "coast.shp' " + d + "coast.geojson'", root));
    ASSERT_TRUE(sh("head -c 1000 /dev/urandom > " + d + "noise.shp'", root));
    ASSERT_TRUE(sh("osmium cat -o " + d + "world.osm.pbf' " + d + "world.osm'", root));
    // Cut from the finished extract, so this must follow the osmium conversion. The start of the
    // file is genuine and only its end is lacking.
    ASSERT_TRUE(sh("head -c 300 " + d + "world.osm.pbf' > " + d + "truncated.osm.pbf'", root));

    // An existing distribution: a world w0 the build replaces and a font it keeps.
    const stdfs::path v1 = out / "oaci/v1";
    stdfs::create_directories(v1 / "world/w0");
    stdfs::create_directories(v1 / "fonts/f0/noto-sans-regular");
    std::ofstream(v1 / "world/w0/world.pmtiles") << "ancien monde";
    std::ofstream(v1 / "fonts/f0/noto-sans-regular/0-255.pbf") << "glyphes";
    oaci_data::OaciDistributionManifest m;
    m.schema_version = 3;
    // The text must be the one written to world.pmtiles above, and likewise for the font below,
    // whose size of 7 is the byte count of "glyphes". The entries then describe the files truly,
    // and the build starts from a consistent distribution.
    m.world = world_entry("w0", "world/w0/world.pmtiles", "ancien monde");
    m.fonts.push_back({"Noto Sans Regular", "0-255", "fonts/f0/noto-sans-regular/0-255.pbf", 7, crypto::sha256_hex("glyphes")});
    fs::write_file_atomic(v1 / "oaci-manifest.json", oaci_data::write_oaci_manifest(m));

    // Both builds at once, each with its own scratch folder.
    const stdfs::path scratch = root / "bare-run";
    stdfs::create_directories(scratch);
    // The thread writes only land_only and this one only first, so they share no result. The join
    // must come before the function ends: the lambda holds scratch by reference, and the tests
    // read land_only without any locking.
    std::thread other([&] { land_only = run(world(bare, "w1", false), scratch); });
    first = run(world(out, "w1"), root);
    other.join();
  }
  static void TearDownTestSuite() { stdfs::remove_all(root); }

  static stdfs::path file(const std::string& name, const stdfs::path& dir = out) { return dir / "oaci/v1/world/w1" / name; }
  static oaci_data::OaciDistributionManifest manifest(const stdfs::path& dir = out) {
    return oaci_data::parse_oaci_manifest(fs::read_file(dir / "oaci/v1/oaci-manifest.json"));
  }
};

// Compares the manifest with the files on disk in both directions: each artefact it names exists
// with the stated size and sum, and the folder holds no file beyond the expected five.
TEST_F(WorldBase, PublishesTheWorldEntryAndKeepsTheOthers) {
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(run({DISTRIBUTION_BIN, "verify", out.string()}, root).status, 0);
  EXPECT_EQ(staging_left(out), 0);
  const auto m = manifest();
  EXPECT_EQ(m.schema_version, 3u);
  ASSERT_TRUE(m.world.has_value());
  const auto& w = *m.world;
  EXPECT_EQ(w.version, "w1");
  EXPECT_EQ(w.min_zoom, 0);
  EXPECT_EQ(w.max_zoom, 5);
  // The latitude limit is where Web Mercator makes the world a square, so these bounds are exactly
  // the single tile of zoom 0.
  EXPECT_EQ(w.bounds, (std::array<double, 4>{-180, -85.05112878, 180, 85.05112878}));
  // Asserted rather than expected, because both optionals are dereferenced in the table below.
  ASSERT_TRUE(w.terrain_rasters.terrarium && w.terrain_rasters.hypsometric);
  const struct {
    const oaci_data::DistributedArtifact& a;
    const char* file;
  } artefacts[] = {{w.pmtiles, "world.pmtiles"},
                   {*w.terrain_rasters.terrarium, "terrain_world_v1_terrarium.pmtiles"},
                   {*w.terrain_rasters.hypsometric, "terrain_world_v1_hypsometric.pmtiles"}};
  // The entries refer to artefacts inside m, which therefore has to outlive the loop. The trace
  // names the file in any failure message.
  for (const auto& a : artefacts) {
    SCOPED_TRACE(a.file);
    EXPECT_EQ(a.a.file, a.file);
    EXPECT_EQ(a.a.key, std::string("world/w1/") + a.file);
    ASSERT_TRUE(stdfs::is_regular_file(file(a.file)));
    EXPECT_EQ(a.a.size, stdfs::file_size(file(a.file)));
    EXPECT_EQ(a.a.sha256, sha256sum(file(a.file), root));
  }
  // The font is kept; the replaced world's file is gone, nothing else is left.
  ASSERT_EQ(m.fonts.size(), 1u);
  EXPECT_EQ(m.fonts[0].key, "fonts/f0/noto-sans-regular/0-255.pbf");
  std::set<std::string> files;
  // Only the names are kept: the sums of the new archives were checked above. A set makes the
  // comparison independent of the listing order, and catches a leftover w0 as well as a missing
  // file.
  for (const auto& [name, sum] : snapshot(out)) files.insert(name);
  EXPECT_EQ(files, (std::set<std::string>{"oaci/v1/oaci-manifest.json", "oaci/v1/fonts/f0/noto-sans-regular/0-255.pbf",
                                          "oaci/v1/world/w1/world.pmtiles",
                                          "oaci/v1/world/w1/terrain_world_v1_terrarium.pmtiles",
                                          "oaci/v1/world/w1/terrain_world_v1_hypsometric.pmtiles"}));
}

// A case over a range of zooms.
struct WorldCase {
  // Both ends are included: {3, 5} runs at zooms 3, 4 and 5. A feature that starts at some zoom
  // has a pair of cases, such as {4, 5} present and {0, 3} absent for the motorway, which pins the
  // threshold from both sides.
  int z_from, z_to;
  TileCase c;  // c.z unused
};

// Positions from the inputs above.
const WorldCase kWorldCases[] = {
    {0, 5, {"land", 0, 6, 47, "earth", 3, "kind", "earth", true}},
    {0, 5, {"land west of the cut", 0, 9.99, 47.5, "earth", 3, "kind", "earth", true}},
    {0, 5, {"land east of the cut", 0, 10.01, 47.5, "earth", 3, "kind", "earth", true}},
    {0, 5, {"island", 0, -38, 31, "earth", 3, "kind", "earth", true}},
    {0, 5, {"sea", 0, -20, 47, "earth", 3, "kind", "earth", false}},
    {0, 5, {"lake of the island", 0, -35, 34, "earth", 3, "kind", "earth", false}},
    {3, 5, {"city of 600,000 by its French name", 0, 5, 48, "places", 1, "name", "Grandeville", true}},
    {0, 2, {"no city below zoom 3", 0, 5, 48, "places", 1, "name", "Grandeville", false}},
    {3, 5, {"city rank", 0, 5, 48, "places", 1, "population_rank", "11", true}},
    {3, 5, {"city kind", 0, 5, 48, "places", 1, "kind", "locality", true}},
    {5, 5, {"city detail", 0, 5, 48, "places", 1, "kind_detail", "city", true}},
    {3, 5, {"city of 2.5 million", 0, 12.5, 44, "places", 1, "population_rank", "12", true}},
    {0, 5, {"no city of 200,000", 0, 15, 48, "places", 1, "name", "Moyenneville", false}},
    {0, 5, {"no town", 0, 7, 52.5, "places", 1, "name", "Bourg", false}},
    {4, 5, {"motorway", 0, 5, 45, "roads", 2, "kind_detail", "motorway", true}},
    {4, 5, {"motorway past the tile edge", 0, 17, 45, "roads", 2, "kind_detail", "motorway", true}},
    {5, 5, {"motorway is a highway", 0, 5, 45, "roads", 2, "kind", "highway", true}},
    {0, 3, {"no motorway below zoom 4", 0, 5, 45, "roads", 2, "kind_detail", "motorway", false}},
    {4, 5, {"trunk", 0, 10, 50, "roads", 2, "kind_detail", "trunk", true}},
    {0, 3, {"no trunk below zoom 4", 0, 10, 50, "roads", 2, "kind_detail", "trunk", false}},
    {0, 5, {"no primary road", 0, 10, 52, "roads", 2, "kind_detail", "primary", false}},
    {0, 5, {"no motorway link", 0, 4, 46, "roads", 2, "kind_detail", "motorway_link", false}},
    {0, 5, {"national border", 0, 12, 47.3, "boundaries", 2, "kind", "country", true}},
    {0, 5, {"no region border", 0, 8, 47.3, "boundaries", 2, "kind", "region", false}},
    {5, 5, {"sea name", 0, -20, 47, "water", 1, "name", "Mer d'Essai", true}},
};

// Runs each case at each of its zooms by decoding the tile that contains the position and looking
// there for a feature with the wanted layer, type and property.
TEST_F(WorldBase, TilesHoldTheLandAndTheMajorFeaturesByZoom) {
  ASSERT_EQ(first.status, 0) << first.err;
  const auto archive = oaci_data::pmtiles::Archive::open_file(file("world.pmtiles"));
  EXPECT_EQ(archive->header().min_zoom, 0);
  EXPECT_EQ(archive->header().max_zoom, 5);
  EXPECT_EQ(archive->header().tile_type, 1);         // vector tiles
  EXPECT_EQ(archive->header().tile_compression, 2);  // gzip
  for (const auto& wc : kWorldCases)
    for (int z = wc.z_from; z <= wc.z_to; ++z) {
      // The table is constant, so the zoom is set on a copy.
      TileCase c = wc.c;
      c.z = z;
      SCOPED_TRACE(std::string(c.what) + " at zoom " + std::to_string(z));
      const auto layers = tile_at(*archive, z, c.lon, c.lat);
      // A tile may be missing only where the feature must be absent. For those cases a missing
      // tile and a tile without the feature both count as success in the check below.
      if (c.present) ASSERT_TRUE(layers.has_value());
      EXPECT_EQ(layers && !features_at(*layers, c).empty(), c.present);
    }
  // Nothing past zoom 5 (the countries' archives start at 6).
  const auto at6 = locate(6, 47, 6);
  // Position 6°E, 47°N is on land, so the tile is absent because of the zoom limit and not for
  // want of content.
  EXPECT_FALSE(archive->tile(6, at6.x, at6.y).has_value());
}

// Counts the vertices left of the wiggling motorway in the tile holding 5°E, 45°N, at the two
// zooms where motorways appear.
TEST_F(WorldBase, MotorwaysAreSimplifiedForTheirZoom) {
  ASSERT_EQ(first.status, 0) << first.err;
  const auto archive = oaci_data::pmtiles::Archive::open_file(file("world.pmtiles"));
  for (int z = 4; z <= 5; ++z) {
    SCOPED_TRACE("zoom " + std::to_string(z));
    const auto layers = tile_at(*archive, z, 5, 45);
    ASSERT_TRUE(layers.has_value());
    // Input nodes inside the tile (from 2°E to its east edge), every 0.1°.
    const double east = -180 + 360.0 * (locate(5, 45, z).x + 1) / (1 << z);
    const int input_nodes = static_cast<int>((std::min(east, 18.0) - 2.0) / 0.1) + 1;
    std::size_t vertices = 0;
    // The property filter leaves out the other roads of the tile, such as the trunk. The sum runs
    // over all features and parts, so a line cut into pieces is counted whole.
    for (const auto* f : features_at(*layers, {"motorway", z, 5, 45, "roads", 2, "kind_detail", "motorway", true}))
      for (const auto& part : f->parts) vertices += part.size();
    // Without this lower bound, a tile that had lost the motorway would pass the limit below.
    EXPECT_GT(vertices, 0u);
    // A straight line needs two vertices, and the limit leaves a few more for cuts at tile edges.
    // Keeping the wiggles would give dozens. The number of input nodes serves only the failure
    // message.
    EXPECT_LE(vertices, 8u) << "of " << input_nodes << " nodes";
  }
}

TEST_F(WorldBase, WithoutOsmTheWorldHoldsTheLandOnly) {
  ASSERT_EQ(land_only.status, 0) << land_only.err;
  EXPECT_EQ(run({DISTRIBUTION_BIN, "verify", bare.string()}, root).status, 0);
  const auto archive = oaci_data::pmtiles::Archive::open_file(file("world.pmtiles", bare));
  for (int z = 0; z <= 5; ++z) {
    SCOPED_TRACE("zoom " + std::to_string(z));
    const auto layers = tile_at(*archive, z, 6, 47);
    ASSERT_TRUE(layers.has_value());
    EXPECT_FALSE(features_at(*layers, {"land", z, 6, 47, "earth", 3, "kind", "earth", true}).empty());
    // Each layer must be the land, so even an empty layer of another name fails.
    for (const auto& l : *layers) EXPECT_EQ(l.name, "earth");
  }
  EXPECT_EQ(manifest(bare).world->version, "w1");
}

// Terrarium height of a pixel: red × 256 + green + blue / 256 − 32768 m.
double terrarium_height(const Rgb& img, double fx, double fy) {
  // The fractions are the position inside the tile, from 0 up to but not including 1, which keeps
  // the indexes within the picture: 0.5 of 256 pixels gives column 128. Pixels are stored row by
  // row, three bytes each.
  const auto px = static_cast<std::size_t>(fx * img.width), py = static_cast<std::size_t>(fy * img.height);
  const std::uint8_t* p = &img.pixels[(py * img.width + px) * 3];
  // For example, red 145, green 0 and blue 128 give 37120 + 0 + 0.5 − 32768 = 4352.5 m; red 128
  // with the others at 0 is sea level.
  return p[0] * 256.0 + p[1] + p[2] / 256.0 - 32768;
}

TEST_F(WorldBase, ReliefArchivesCoverZoomsZeroToFive) {
  ASSERT_EQ(first.status, 0) << first.err;
  const auto terrarium = oaci_data::pmtiles::Archive::open_file(file("terrain_world_v1_terrarium.pmtiles"));
  const auto hypsometric = oaci_data::pmtiles::Archive::open_file(file("terrain_world_v1_hypsometric.pmtiles"));
  for (const auto* a : {terrarium.get(), hypsometric.get()}) {
    EXPECT_EQ(a->header().min_zoom, 0);
    EXPECT_EQ(a->header().max_zoom, 5);
    EXPECT_EQ(a->header().tile_type, 2);  // PNG
    // Every tile of every zoom, a 256 × 256 picture.
    int bad = 0, tiles = 0;
    for (int z = 0; z <= 5; ++z)
      for (std::uint32_t x = 0; x < (1u << z); ++x)
        for (std::uint32_t y = 0; y < (1u << z); ++y) {
          ++tiles;
          // A missing tile, an undecodable one and one of the wrong size all add to the same
          // counter, so a broken archive gives one failure instead of a thousand.
          const auto t = a->tile(static_cast<std::uint8_t>(z), x, y);
          const auto img = t ? decode_png(*t) : std::nullopt;
          if (!img || img->width != 256 || img->height != 256) ++bad;
        }
    // The sum of 4 to the power z for zooms 0 to 5: 1 + 4 + 16 + 64 + 256 + 1024. It confirms that
    // the loops visited the full pyramid.
    EXPECT_EQ(tiles, 1365);
    EXPECT_EQ(bad, 0);
  }
  // Heights known apart from the program: the Tibetan plateau above 4,000 m, the central
  // Pacific below 3,000 m deep, the Paris basin between 0 and 500 m.
  const struct {
    // The ranges are wide because one pixel stands for a large area: at zoom 2 it spans 360 /
    // 1024, about 0.35° of longitude.
    const char* what;
    double lon, lat, low, high;
  } places[] = {{"Tibet", 88, 32, 4000, 6500}, {"Pacific", -150, 0, -6500, -3000}, {"Paris basin", 2.35, 48.85, 0, 500}};
  for (const auto& p : places)
    for (int z = 2; z <= 5; ++z) {
      SCOPED_TRACE(std::string(p.what) + " at zoom " + std::to_string(z));
      const auto at = locate(p.lon, p.lat, z);
      const auto t = terrarium->tile(static_cast<std::uint8_t>(z), at.x, at.y);
      ASSERT_TRUE(t.has_value());
      const auto img = decode_png(*t);
      ASSERT_TRUE(img.has_value());
      const double h = terrarium_height(*img, at.fx, at.fy);
      EXPECT_GE(h, p.low);
      EXPECT_LE(h, p.high);
    }
  // The tint tells the plateau from the ocean.
  const auto colour = [&](double lon, double lat) {
    // Reads one pixel at zoom 5, using the 256-pixel width checked for every tile above. The
    // colours come back as integers so that a failure prints them as numbers.
    const auto at = locate(lon, lat, 5);
    const auto img = decode_png(*hypsometric->tile(5, at.x, at.y));
    const std::size_t i = (static_cast<std::size_t>(at.fy * 256) * 256 + static_cast<std::size_t>(at.fx * 256)) * 3;
    return std::vector<int>{img->pixels[i], img->pixels[i + 1], img->pixels[i + 2]};
  };
  EXPECT_NE(colour(88, 32), colour(-150, 0));
}

// Each run changes one thing in a valid command, so the refusal can be tied to that change. The
// French fragments are the parts of the error messages that tell the cases apart.
TEST_F(WorldBase, BadInputsLeaveTheFolderAsItWas) {
  ASSERT_EQ(first.status, 0) << first.err;
  auto with = [&](const std::string& opt, const std::string& value) { return with_option(world(out, "bad"), opt, value); };
  auto without_land = world(out, "bad");
  // Removes positions 2 and 3, the option and its value together; leaving the value behind would
  // test a stray argument instead.
  without_land.erase(without_land.begin() + 2, without_land.begin() + 4);
  auto unknown = world(out, "bad");
  unknown.insert(unknown.end(), {"--code", "FR"});
  // The version w1 counts as already published because the suite's first build put it in this
  // folder, hence the assertion on its status at the top.
  expect_refused({
      {"no land polygons", without_land, "est requis"},
      {"land polygons missing", with("--land-polygons", (in / "absent.shp").string()), "doit exister"},
      {"land polygons not a shapefile", with("--land-polygons", (in / "noise.shp").string()), "est illisible"},
      {"coastlines instead of land", with("--land-polygons", (in / "coast.shp").string()), "ne contient pas de polygones"},
      {"Web Mercator land polygons", with("--land-polygons", (in / "land3857.shp").string()), "n'est pas en degrés"},
      {"truncated pbf", with("--osm", (in / "truncated.osm.pbf").string()), "illisible ou tronqué"},
      {"version already published", with("--version", "w1"), "déjà publiée"},
      {"unsafe version", with("--version", "../x"), "n'est pas valide"},
      {"unknown option", unknown, "est inconnue"},
  }, out, root);
}

}  // namespace
