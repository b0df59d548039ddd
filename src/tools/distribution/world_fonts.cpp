/*
 * Publishes two parts of the distribution, the world base map with its relief and the font glyph
 * ranges. Both commands follow the same path: validate the arguments, read the manifest, build in
 * a staging folder, move the files into place, rewrite the manifest, then delete the files it no
 * longer names. That order matters, since the manifest must not name a file before it is in place,
 * nor one already deleted. The version is part of each key, so new files sit beside the old ones
 * until the switch.
 */
#include "tools/distribution/world_fonts.hpp"

#include "glyph_range.hpp"
#include "oaci_data/pmtiles_writer.hpp"
#include "terrain/render.hpp"
#include "terrain/world_relief.hpp"
#include "tools/distribution/vector_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>

#include <stdlib.h>

namespace skarvel::distribution {
namespace {

namespace pmtiles = oaci_data::pmtiles;

// Deletes the files of `old_keys` that `new_keys` does not name (after the manifest moved on).
void drop_old(const stdfs::path& out, const std::set<std::string>& old_keys, const std::set<std::string>& new_keys) {
  // Keys come from the previous manifest, so each goes through join_distribution_url before
  // becoming a path. Its result is dropped and only its exception counts: a refused key is skipped
  // and its file left alone.
  for (const auto& k : old_keys) {
    if (new_keys.contains(k)) continue;
    try {
      (void)oaci_data::join_distribution_url("https://x", k);
      // Removal errors are ignored, because the manifest has already moved on and a leftover only
      // takes disk space.
      std::error_code ec;
      stdfs::remove(oaci_root(out) / k, ec);
    } catch (const std::exception&) {
    }
  }
}

// Terrarium and hypsometric tiles of zooms 0 to 5 from the world grid (NOAA ETOPO5 stored in
// the program), bilinear at each pixel centre.
std::pair<stdfs::path, stdfs::path> world_relief(const stdfs::path& staging) {
  const auto& decoded = terrain::world_relief();
  // The decoder answers either an error text or the grid; the text goes into the detail printed
  // with --verbose.
  if (const auto* err = std::get_if<std::string>(&decoded)) throw Failure("Le relief mondial du programme est illisible.", *err);
  const auto& world = std::get<terrain::WorldRelief>(decoded);
  pmtiles::WriterOptions wo;
  wo.tile_type = pmtiles::TileType::png;
  // PNG data is already compressed, so the archive declares no further layer.
  wo.tile_compression = pmtiles::Compression::none;
  wo.metadata = R"({"attribution":"NOAA ETOPO5","name":"relief mondial"})";
  pmtiles::Writer terrarium(wo), hypsometric(wo);
  std::uint64_t total = 0;
  // Zoom z has 4^z tiles: 1 + 4 + 16 + 64 + 256 + 1024 = 1365 for zooms 0 to 5.
  for (int z = 0; z <= 5; ++z) total += 1ull << (2 * z);
  Progress progress("relief mondial", total, "tuiles");
  for (int z = 0; z <= 5; ++z)
    for (std::uint32_t x = 0; x < (1u << z); ++x)
      for (std::uint32_t y = 0; y < (1u << z); ++y) {
        // One call renders both images of a tile, so the two archives hold exactly the same
        // addresses.
        const auto pair = terrain::render_world_relief_pair(world, static_cast<std::uint32_t>(z), x, y);
        terrarium.add(static_cast<std::uint8_t>(z), x, y, pair.terrarium);
        hypsometric.add(static_cast<std::uint8_t>(z), x, y, pair.hypsometric);
        // Counts one step per address, but the bytes of both images.
        progress.advance(1, pair.terrarium.size() + pair.hypsometric.size());
      }
  progress.done();
  std::pair<stdfs::path, stdfs::path> out{staging / "world_terrarium.pmtiles", staging / "world_hypsometric.pmtiles"};
  terrarium.write_file(out.first);
  hypsometric.write_file(out.second);
  return out;
}

}  // namespace

// UTC time as eight digits, T, six digits and Z: 16 characters that pass valid_version. The
// resolution is one second, so two calls within the same second answer the same version.
std::string default_version() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// The version becomes a folder name inside keys, hence no separator and neither "." nor "..".
// Explicit ASCII ranges keep the test independent of the locale, and each byte of an accented
// letter is refused.
bool valid_version(const std::string& v) {
  if (v.empty() || v.size() > 64 || v == "." || v == "..") return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
  });
}

// Builds zooms 0 to 5 for the whole world and replaces the manifest's world entry, leaving the
// rest of the manifest as read.
int world_command(const WorldArgs& args) {
  const std::string version = args.version.empty() ? default_version() : args.version;
  if (!valid_version(version))
    throw Failure("La version « " + version + " » n'est pas valide (lettres, chiffres, « . », « - », « _ »).");
  std::error_code ec;
  // Required here although build_vector_tiles accepts an empty path, since without it the world
  // base would have no earth layer.
  if (args.land_polygons.empty() || !stdfs::is_regular_file(args.land_polygons, ec))
    throw Failure("Le fichier des terres émergées (--land-polygons land_polygons.shp) est requis et doit exister.");
  auto manifest = read_manifest(args.out);
  // Reusing the published version would give the new files the same keys as the live ones and
  // overwrite them before the manifest changes. Refusing now also spares the long build.
  if (manifest.world && manifest.world->version == version)
    throw Failure("La version " + version + " du fond mondial est déjà publiée ; choisissez une autre version.");
  // Made after the checks, so a refused run creates no folder. The log lives inside and disappears
  // with it, which is why failures copy its last line when thrown.
  Staging staging(args.out);
  const stdfs::path log = staging.dir() / "outils.log";

  stdfs::path osm = args.osm;
  if (osm.empty()) {
    // tilemaker reads one OSM file: an empty one when only the land polygons are given.
    const stdfs::path empty = staging.dir() / "vide.osm";
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // osmium reads it.
    std::ofstream(empty) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\" generator=\"skarvel\"></osm>\n";
    osm = staging.dir() / "vide.osm.pbf";
    if (run_program({"osmium", "cat", "--overwrite", empty.string(), "-o", osm.string()}, log) != 0)
      throw Failure("osmium n'a pas pu préparer l'entrée du fond mondial.", last_log_line(log));
  } else if (run_program({"osmium", "fileinfo", "-e", osm.string()}, log) != 0) {
    // fileinfo -e reads the file through to its end, so truncation shows up here and not midway
    // through tilemaker.
    throw Failure("Le fichier OpenStreetMap " + osm.string() + " est illisible ou tronqué.", last_log_line(log));
  }
  // 85.05112878 is the latitude at which the Web Mercator world becomes a square.
  const Box world{-180, -85.05112878, 180, 85.05112878};
  // The profile keeps only what the world base draws when tilemaker's environment says so.
  ::setenv("SKARVEL_FOND_MONDIAL", "1", 1);
  // The variable has to be set before this call, because the child takes its environment when it
  // starts. The empty profile selects the built-in one, and a highest zoom of 5 selects the
  // world-base rules of tilemaker_config.
  const stdfs::path pm = build_vector_tiles(osm, args.land_polygons, {}, "monde", world, staging.dir(), log,
                                            args.threads, 0, 5);
  const auto [terrarium, hypsometric] = world_relief(staging.dir());

  const std::string prefix = "world/" + version + "/";
  oaci_data::DistributedWorld w;
  w.version = version;
  w.source_build = "skarvel-distribution " + version;
  w.min_zoom = 0;
  w.max_zoom = 5;
  w.bounds = {-180, -85.05112878, 180, 85.05112878};
  // Artefact records are taken from the staged files, so they have to be made before
  // move_into_place takes those files away.
  w.pmtiles = artifact_of(pm, prefix + "world.pmtiles", "world.pmtiles");
  w.terrain_rasters.terrarium =
      artifact_of(terrarium, prefix + "terrain_world_v1_terrarium.pmtiles", "terrain_world_v1_terrarium.pmtiles");
  w.terrain_rasters.hypsometric =
      artifact_of(hypsometric, prefix + "terrain_world_v1_hypsometric.pmtiles", "terrain_world_v1_hypsometric.pmtiles");
  step("publication dans " + args.out.string());
  std::set<std::string> old_keys, new_keys{w.pmtiles.key, w.terrain_rasters.terrarium->key, w.terrain_rasters.hypsometric->key};
  // Collected before manifest.world is overwritten below. The rasters are optional in the
  // manifest, so each is tested before its key is read.
  if (manifest.world) {
    old_keys.insert(manifest.world->pmtiles.key);
    if (manifest.world->terrain_rasters.terrarium) old_keys.insert(manifest.world->terrain_rasters.terrarium->key);
    if (manifest.world->terrain_rasters.hypsometric) old_keys.insert(manifest.world->terrain_rasters.hypsometric->key);
  }
  move_into_place({{pm, w.pmtiles.key}, {terrarium, w.terrain_rasters.terrarium->key},
                   {hypsometric, w.terrain_rasters.hypsometric->key}},
                  args.out);
  manifest.world = w;
  write_manifest(args.out, manifest);
  drop_old(args.out, old_keys, new_keys);
  std::cout << "fond mondial version " << version << " publié, manifeste mis à jour\n";
  return 0;
}

// Renders each requested range in three styles and replaces those fonts in the manifest; fonts
// with other names are kept.
int fonts_command(const FontsArgs& args) {
  const std::string version = args.version.empty() ? default_version() : args.version;
  if (!valid_version(version))
    throw Failure("La version « " + version + " » n'est pas valide (lettres, chiffres, « . », « - », « _ »).");
  // 65280 is 255 * 256, the start of the last range, 65280-65535, which ends the 16-bit code
  // points.
  for (long r : args.ranges)
    if (r < 0 || r % 256 != 0 || r > 65280)
      throw Failure("La plage " + std::to_string(r) + " n'est pas un multiple de 256 entre 0 et 65280.");
  auto manifest = read_manifest(args.out);
  Staging staging(args.out);
  // style completes both the font file's name and the font name in the manifest; folder is the
  // path segment used in keys.
  const struct {
    const char* style;
    const char* folder;
  } kStyles[] = {{"Regular", "noto-sans-regular"}, {"Bold", "noto-sans-bold"}, {"Italic", "noto-sans-italic"}};
  std::vector<oaci_data::DistributedFont> fonts;
  std::vector<std::pair<stdfs::path, std::string>> staged;
  // Font names rendered in this run; they decide below which manifest entries are replaced.
  std::set<std::string> names;
  Progress progress("plages de glyphes", std::size(kStyles) * args.ranges.size(), "fichiers");
  for (const auto& s : kStyles) {
    const stdfs::path ttf = args.font_dir / (std::string("NotoSans-") + s.style + ".ttf");
    std::error_code ec;
    if (!stdfs::is_regular_file(ttf, ec))
      throw Failure("La police " + ttf.string() + " est introuvable (paquet Debian fonts-noto-core).");
    const std::string font = std::string("Noto Sans ") + s.style;
    names.insert(font);
    for (long first : args.ranges) {
      glyphs::GlyphRange g;
      try {
        g = glyphs::glyph_range_pbf(ttf.string(), font, first);
      } catch (const std::exception& e) {
        // Turns the renderer's exception into the one-sentence form a command reports, keeping its
        // message as detail.
        throw Failure("La police " + ttf.string() + " n'a pas pu être rendue en glyphes.", e.what());
      }
      // A first code point of 256 gives "256-511", both ends included.
      const std::string range = std::to_string(first) + "-" + std::to_string(first + 255);
      // The three styles share one flat staging folder, so the style's folder name is put in
      // front; "0-255.pbf" alone would be overwritten by the next style.
      const stdfs::path file = staging.dir() / (std::string(s.folder) + "-" + range + ".pbf");
      // Closed at the end of the statement, so artifact_of measures and hashes the complete file.
      std::ofstream(file, std::ios::binary) << g.pbf;
      const std::string key = "fonts/" + version + "/" + s.folder + "/" + range + ".pbf";
      const auto a = artifact_of(file, key, range + ".pbf");
      fonts.push_back({font, range, key, a.size, a.sha256});
      staged.emplace_back(file, key);
      progress.advance(1, g.pbf.size());
    }
  }
  progress.done();
  std::set<std::string> old_keys, new_keys;
  for (const auto& f : fonts) new_keys.insert(f.key);
  std::vector<oaci_data::DistributedFont> kept;
  for (const auto& f : manifest.fonts) {
    // A font is replaced as a whole, not range by range: if Noto Sans Bold had 0-255 and 256-511
    // and this run renders only 0-255, its 256-511 entry leaves the manifest too.
    if (names.contains(f.font)) {
      // An equal key means this range is already published under the same version. The throw comes
      // before any file is moved, so the output keeps its published state.
      if (new_keys.contains(f.key))
        throw Failure("La version " + version + " des polices est déjà publiée ; choisissez une autre version.");
      old_keys.insert(f.key);
    } else {
      kept.push_back(f);
    }
  }
  move_into_place(staged, args.out);
  kept.insert(kept.end(), fonts.begin(), fonts.end());
  manifest.fonts = std::move(kept);
  write_manifest(args.out, manifest);
  // Runs last: until the manifest is rewritten, the old keys are still the published ones.
  drop_old(args.out, old_keys, new_keys);
  std::cout << fonts.size() << " plages de glyphes publiées, manifeste mis à jour\n";
  return 0;
}

}  // namespace skarvel::distribution
