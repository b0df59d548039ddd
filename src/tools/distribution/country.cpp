// `country`: one country package from an OpenStreetMap extract and elevation GeoTIFFs.
#include "tools/distribution/country.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "oaci_data/extents.hpp"
#include "tools/distribution/dem.hpp"
#include "tools/distribution/support_files.hpp"
#include "tools/distribution/vector_tiles.hpp"
#include "tools/distribution/world_fonts.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <ctime>
#include <future>
#include <iostream>
#include <set>

namespace skarvel::distribution {
namespace {

namespace bj = boost::json;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The OSM extract read through once by osmium (a truncated or damaged file fails here): the
// bounding box of its data and its node count.
struct OsmInfo {
  Box box;
  std::uint64_t nodes = 0;
};
OsmInfo osm_info(const stdfs::path& osm, const stdfs::path& log) {
  std::error_code ec;
  if (!stdfs::is_regular_file(osm, ec))
    throw Failure("Le fichier OpenStreetMap " + osm.string() + " est introuvable.");
  // Nodes only (the box and the count come from them) and no checksum: half the time, and the
  // whole file is still read through.
  const auto text = run_capture({"osmium", "fileinfo", "-e", "-j", "--no-crc", "-t", "node", osm.string()}, log);
  if (!text) throw Failure("Le fichier OpenStreetMap " + osm.string() + " est illisible ou tronqué.", last_log_line(log));
  try {
    const auto v = json::parse(*text);
    const auto& data = v.at("data");
    const auto& b = data.at("bbox").as_array();
    OsmInfo info;
    info.box = {b.at(0).to_number<double>(), b.at(1).to_number<double>(), b.at(2).to_number<double>(),
                b.at(3).to_number<double>()};
    info.nodes = data.at("count").at("nodes").to_number<std::uint64_t>();
    if (info.nodes == 0) throw std::runtime_error("aucun nœud");
    return info;
  } catch (const std::exception& e) {
    throw Failure("Le fichier OpenStreetMap " + osm.string() + " ne contient aucune donnée utilisable.", e.what());
  }
}

Box extent_box(const oaci_data::Extent& extent) {
  Box b{180, 90, -180, -90};
  for (const auto& poly : extent)
    for (const auto& p : poly.exterior) {
      b.west = std::min(b.west, p.lon);
      b.east = std::max(b.east, p.lon);
      b.south = std::min(b.south, p.lat);
      b.north = std::max(b.north, p.lat);
    }
  return b;
}

bool overlaps(const Box& a, const Box& b) {
  return a.west < b.east && b.west < a.east && a.south < b.north && b.south < a.north;
}

}  // namespace

int country_command(const CountryArgs& args) {
  if (args.code.size() != 2 || !std::isupper(static_cast<unsigned char>(args.code[0])) ||
      !std::isupper(static_cast<unsigned char>(args.code[1])))
    throw Failure("Le code pays « " + args.code + " » n'est pas un code de deux lettres majuscules (ISO 3166-1).");
  const std::string version = args.version.empty() ? default_version() : args.version;
  if (!valid_version(version))
    throw Failure("La version « " + version + " » n'est pas valide (lettres, chiffres, « . », « - », « _ »).");
  if (args.dem.empty()) throw Failure("Au moins un modèle de terrain (--dem FICHIER.tif) est requis.");
  // Without them the package would have no land (earth) layer at all: the sea everywhere.
  if (args.land_polygons.empty())
    throw Failure("Le fichier des terres émergées (--land-polygons land_polygons.shp) est requis pour la couche des terres du pays.");

  // The existing manifest is read first: an unreadable one stops the run before any work.
  auto manifest = read_manifest(args.out);
  if (auto it = manifest.countries.find(args.code); it != manifest.countries.end() && it->second.version == version)
    throw Failure("La version " + version + " du pays " + args.code + " est déjà publiée ; choisissez une autre version.");
  Staging staging(args.out);
  const stdfs::path log = staging.dir() / "outils.log";
  const std::string lc = lower(args.code);
  const std::string prefix = "countries/" + args.code + "/" + version + "/";
  // Every input checked before the long work (osmium, tilemaker, gdalwarp) starts.
  check_vector_inputs(args.land_polygons, args.profile, log);
  const std::vector<DemInput> dem_inputs = read_dem_inputs(args.dem, args.dem_samples, log);

  // osmium reads the extract while the country extents are computed (both take a while); an
  // unknown code is still the error reported first.
  step("lecture de l'extrait OpenStreetMap " + args.osm.string());
  auto osm_read = std::async(std::launch::async, [&] { return osm_info(args.osm, staging.dir() / "osmium-info.log"); });
  oaci_data::Extent extent;
  try {
    extent = oaci_data::country_extent(args.code);
  } catch (const std::exception& e) {
    osm_read.wait();
    throw Failure("Le code pays « " + args.code + " » est inconnu.", e.what());
  }
  const OsmInfo osm = osm_read.get();
  const Box country = extent_box(extent);
  Box area{std::max(country.west, osm.box.west), std::max(country.south, osm.box.south),
           std::min(country.east, osm.box.east), std::min(country.north, osm.box.north)};
  if (!(area.west < area.east && area.south < area.north))
    throw Failure("L'extrait OpenStreetMap ne recouvre pas le pays " + args.code + ".");
  std::cerr << "  " << osm.nodes << " nœuds, emprise " << area.west << " " << area.south << " " << area.east << " "
            << area.north << "\n";

  // Relief: DEM1 tiles of every 1° cell of the area that the country touches.
  std::vector<Box> polygons;
  for (const auto& poly : extent) polygons.push_back(extent_box({poly}));
  std::vector<std::pair<int, int>> cells;
  for (int lat = static_cast<int>(std::floor(area.south)); lat < static_cast<int>(std::ceil(area.north)); ++lat)
    for (int lon = static_cast<int>(std::floor(area.west)); lon < static_cast<int>(std::ceil(area.east)); ++lon) {
      const Box cell{double(lon), double(lat), lon + 1.0, lat + 1.0};
      if (overlaps(cell, area) && std::any_of(polygons.begin(), polygons.end(), [&](const Box& p) { return overlaps(cell, p); }))
        cells.emplace_back(lat, lon);
    }
  const auto covered = dem_cells_covered(dem_inputs, cells, args.code);
  // The vector tiles (tilemaker) are built meanwhile, on their own log.
  auto vector = std::async(std::launch::async, [&] {
    return build_vector_tiles(args.osm, args.land_polygons, args.profile, args.code, area, staging.dir(),
                              staging.dir() / "tilemaker.log", args.threads);
  });
  struct Join {
    std::future<stdfs::path>& f;
    ~Join() {
      if (f.valid()) f.wait();
    }
  } join{vector};
  const DemBuild dem = build_dem_tiles(dem_inputs, covered, args.dem_samples, staging.dir(), log);

  std::vector<std::pair<stdfs::path, std::string>> staged;
  oaci_data::DistributedCountry entry;
  entry.version = version;
  for (const auto& file : dem.files) {
    const std::string key = prefix + "terrain/" + file.filename().string();
    entry.terrain.push_back(artifact_of(file, key, file.filename().string()));
    staged.emplace_back(file, key);
  }

  const auto rasters = build_relief_archives(args.code, area, staging.dir());
  {
    const std::string t = "terrain_" + lc + "_terrarium.pmtiles", h = "terrain_" + lc + "_hypsometric.pmtiles";
    entry.terrain_rasters.terrarium = artifact_of(rasters.terrarium, prefix + t, t);
    entry.terrain_rasters.hypsometric = artifact_of(rasters.hypsometric, prefix + h, h);
    staged.emplace_back(rasters.terrarium, prefix + t);
    staged.emplace_back(rasters.hypsometric, prefix + h);
  }

  // The support files (one more osmium pass) while tilemaker may still be running.
  const SupportFiles support = build_support_files(args.osm, lc, staging.dir(), log);

  const stdfs::path pm = vector.get();
  entry.pmtiles = artifact_of(pm, prefix + lc + ".pmtiles", lc + ".pmtiles");
  staged.emplace_back(pm, prefix + lc + ".pmtiles");

  for (const auto& f : {support.agglomerations_large, support.agglomerations}) {
    entry.agglomerations.push_back(artifact_of(f, prefix + f.filename().string(), f.filename().string()));
    staged.emplace_back(f, prefix + f.filename().string());
  }
  entry.peak = artifact_of(support.peaks, prefix + support.peaks.filename().string(), support.peaks.filename().string());
  staged.emplace_back(support.peaks, prefix + support.peaks.filename().string());
  entry.railway =
      artifact_of(support.railways, prefix + support.railways.filename().string(), support.railways.filename().string());
  staged.emplace_back(support.railways, prefix + support.railways.filename().string());

  // Files first (under a folder of this version, so nothing the current manifest names is
  // touched), then the manifest, then the previous version's files.
  step("publication dans " + args.out.string());
  std::set<std::string> old_keys;
  if (auto it = manifest.countries.find(args.code); it != manifest.countries.end()) {
    const auto& c = it->second;
    old_keys.insert(c.pmtiles.key);
    for (const auto& a : c.terrain) old_keys.insert(a.key);
    for (const auto& a : c.agglomerations) old_keys.insert(a.key);
    old_keys.insert(c.peak.key);
    old_keys.insert(c.railway.key);
    if (c.terrain_rasters.terrarium) old_keys.insert(c.terrain_rasters.terrarium->key);
    if (c.terrain_rasters.hypsometric) old_keys.insert(c.terrain_rasters.hypsometric->key);
  }
  std::set<std::string> new_keys;
  for (const auto& [f, k] : staged) new_keys.insert(k);
  for (const auto& k : new_keys)
    if (old_keys.contains(k))
      throw Failure("La version " + version + " du pays " + args.code + " est déjà publiée ; choisissez une autre version.");
  move_into_place(staged, args.out);
  manifest.countries[args.code] = entry;
  write_manifest(args.out, manifest);
  std::uint64_t total = 0;
  for (const auto& k : new_keys) total += stdfs::file_size(oaci_root(args.out) / k);
  for (const auto& k : old_keys) {
    std::error_code ec;
    try {
      (void)oaci_data::join_distribution_url("https://x", k);
      stdfs::remove(oaci_root(args.out) / k, ec);
    } catch (const std::exception&) {
    }
  }
  std::cout << "pays " << args.code << " version " << version << " : " << new_keys.size() << " fichiers, "
            << total / 1000000.0 << " Mo, manifeste mis à jour\n";
  return 0;
}

}  // namespace skarvel::distribution
