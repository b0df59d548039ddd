/*
 * Turns elevation GeoTIFFs into one DEM1 tile per 1° cell, then renders two PMTiles archives of
 * relief images from them. The steps run in order: read the inputs' boxes, keep the cells they
 * touch, cut the tiles, render the archives; the last two share the staging folder, so the tiles
 * must exist before the render. GDAL's command line programs do the reading and resampling. Both
 * heavy steps use threads that draw indexes from an atomic counter, with a mutex around shared
 * results, and an exception in a worker is rethrown once all threads have joined.
 */
#include "tools/distribution/dem.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "oaci_data/extents.hpp"
#include "oaci_data/pmtiles_writer.hpp"
#include "png/png.hpp"
#include "relief_writer.hpp"
#include "terrain/dem_cache.hpp"
#include "terrain/render.hpp"
#include "terrain/world_relief.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace skarvel::distribution {
namespace pmtiles = oaci_data::pmtiles;
namespace {

// The precomputed relief tiles: 256 × 256 RGB, the per-row filter of least sum of absolute
// differences and libdeflate's fastest level. Same image as the program's renders, a quarter of
// their encoding time and smaller files.
std::string encode_relief_png(const std::uint8_t* pixels) {
  // The caller's buffer must hold three bytes per pixel for a full tile; no length is passed.
  return png::encode(pixels, terrain::kTileSize, terrain::kTileSize,
                     {.channels = 3, .filter = png::Filter::adaptive, .deflater = png::Deflater::libdeflate, .level = 1});
}

using Input = DemInput;

Input read_input(const stdfs::path& p, const stdfs::path& log) {
  std::error_code ec;
  if (!stdfs::is_regular_file(p, ec)) throw Failure("Le modèle de terrain " + p.string() + " est introuvable.");
  // gdalinfo gives the outline in longitude and latitude whatever projection the file uses, so the
  // boxes can be compared directly with 1° cells.
  const auto text = run_capture({"gdalinfo", "-json", p.string()}, log);
  if (!text) throw Failure("Le modèle de terrain " + p.string() + " n'est pas une image lisible par GDAL.", last_log_line(log));
  try {
    const auto v = json::parse(*text);
    const auto& o = v.as_object();
    const auto* ext = o.if_contains("wgs84Extent");
    if (!o.if_contains("geoTransform") || !ext) throw std::runtime_error("pas de géoréférence");
    // Starts inside out, so the first point sets all four sides.
    Box b{180, 90, -180, -90};
    for (const auto& pt : ext->at("coordinates").as_array().at(0).as_array()) {
      const double lon = pt.as_array().at(0).to_number<double>(), lat = pt.as_array().at(1).to_number<double>();
      b.west = std::min(b.west, lon);
      b.east = std::max(b.east, lon);
      b.south = std::min(b.south, lat);
      b.north = std::max(b.north, lat);
    }
    return {p, b};
  } catch (const std::exception& e) {
    throw Failure("Le modèle de terrain " + p.string() + " n'a pas de géoréférence.", e.what());
  }
}

}  // namespace

std::vector<DemInput> read_dem_inputs(const std::vector<stdfs::path>& paths, int samples, const stdfs::path& log) {
  // build_dem_tiles divides by samples and allocates samples² values without testing it again, so
  // the range has to be enforced here. At the upper limit a cell takes about 13 million samples,
  // 26 MB.
  if (samples < 2 || samples > 3601) throw Failure("Le nombre d'échantillons par degré doit être compris entre 2 et 3601.");
  step("lecture des modèles de terrain");
  std::vector<Input> inputs;
  for (const auto& p : paths) inputs.push_back(read_input(p, log));
  return inputs;
}

std::vector<std::pair<int, int>> dem_cells_covered(const std::vector<DemInput>& inputs,
                                                   const std::vector<std::pair<int, int>>& cells, const std::string& code) {
  std::vector<std::pair<int, int>> covered;
  for (const auto& cell : cells) {
    const auto [lat, lon] = cell;
    // A cell is named by its south-west corner, latitude first. The comparisons are strict: an
    // input starting at 5.0 does not cover the cell at longitude 4, one starting at 4.99 does.
    // Touching a cell is enough; the part without data comes out as -32768 in the tile.
    const bool hit = std::any_of(inputs.begin(), inputs.end(), [&, lat = lat, lon = lon](const Input& in) {
      return in.box.west < lon + 1 && lon < in.box.east && in.box.south < lat + 1 && lat < in.box.north;
    });
    if (hit)
      covered.emplace_back(lat, lon);
    else
      std::cerr << "  maille " << relief_tools::dem1_file_name(lat, lon) << " : aucun modèle de terrain ne la couvre\n";
  }
  // Some uncovered cells only give a warning, for instance cells of open sea; none covered at all
  // is an error.
  if (covered.empty())
    throw Failure("Les modèles de terrain donnés ne couvrent pas le pays " + code + ".");
  return covered;
}

DemBuild build_dem_tiles(const std::vector<DemInput>& inputs, const std::vector<std::pair<int, int>>& covered, int samples,
                         const stdfs::path& staging, const stdfs::path& log) {

  std::vector<std::string> vrt{"gdalbuildvrt", "-q", (staging / "dem.vrt").string()};
  // The order given by the user matters: where inputs overlap, gdalbuildvrt takes the later file.
  for (const auto& in : inputs) vrt.push_back(in.path.string());
  if (run_program(vrt, log) != 0) throw Failure("GDAL n'a pas pu assembler les modèles de terrain.", last_log_line(log));

  const stdfs::path dir = staging / "terrain";
  stdfs::create_directories(dir);
  // One gdalwarp per band of cells of one latitude (a process start costs more than warping a
  // cell), several bands at once; each cell is then cut from the band's raw grid.
  struct Band {
    // The range may include cells that are not in covered: they are warped with the band but never
    // cut out.
    int lat, lon0, lon1;             // cells lon0 .. lon1 - 1
    std::vector<std::size_t> cells;  // indexes into `covered`
  };
  std::vector<Band> bands;
  // With (48, -5), (48, -3) and (49, 2) covered, this makes two bands: latitude 48 from -5 to -2,
  // three degrees wide for two cells, and latitude 49 from 2 to 3.
  for (std::size_t i = 0; i < covered.size(); ++i) {
    const auto [lat, lon] = covered[i];
    auto it = std::find_if(bands.begin(), bands.end(), [lat = lat](const Band& b) { return b.lat == lat; });
    if (it == bands.end()) it = bands.insert(bands.end(), Band{lat, lon, lon + 1, {}});
    it->lon0 = std::min(it->lon0, lon);
    it->lon1 = std::max(it->lon1, lon + 1);
    it->cells.push_back(i);
  }
  DemBuild out;
  Progress progress("relief DEM1", covered.size(), "mailles");
  const double step_deg = 1.0 / samples;
  const std::size_t n = static_cast<std::size_t>(samples) * samples;
  // Sized before the threads start, so each result goes to the slot of its cell and the order
  // follows covered, not the order of completion.
  out.files.resize(covered.size());
  std::mutex m;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  auto worker = [&] {
    try {
      // Each band index is handed out once. A failing worker moves the counter to the end, so the
      // others finish their current band and stop.
      for (std::size_t b; (b = next++) < bands.size();) {
        const Band& band = bands[b];
        const std::size_t width = static_cast<std::size_t>(band.lon1 - band.lon0) * samples;
        // Sample (r, c) at the centre of a 1/samples° pixel of the band.
        const stdfs::path raw = staging / ("band-" + std::to_string(b) + ".raw");
        // The extent and the size in pixels are both fixed, so each pixel is exactly 1/samples
        // degree and cell borders fall on pixel borders. ENVI output is a plain array of rows from
        // north to south with its header in a separate file, which allows the direct seeks below.
        const std::vector<std::string> warp{
            "gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:4326", "-te", std::to_string(band.lon0),
            std::to_string(band.lat), std::to_string(band.lon1), std::to_string(band.lat + 1), "-ts",
            std::to_string(width), std::to_string(samples), "-r", "bilinear", "-ot", "Int16", "-dstnodata", "-32768",
            "-of", "ENVI", (staging / "dem.vrt").string(), raw.string()};
        if (run_program(warp, log) != 0)
          throw Failure("GDAL n'a pas pu rééchantillonner le modèle de terrain.", last_log_line(log));
        // Deletes the grid and its header when the band ends, by an exception too. It is declared
        // before the stream, so the stream is closed first.
        struct Remove {
          stdfs::path p;
          ~Remove() {
            std::error_code ec;
            stdfs::remove(p, ec);
            stdfs::path hdr = p;
            stdfs::remove(hdr.replace_extension(".hdr"), ec);
          }
        } remove_raw{raw};
        std::ifstream f(raw, std::ios::binary);
        f.seekg(0, std::ios::end);
        // Two bytes per sample: a band two cells wide at 1200 samples must be 2 × 2400 × 1200 =
        // 5,760,000 bytes. The offsets below rely on this size.
        if (!f || static_cast<std::size_t>(f.tellg()) != 2 * width * samples)
          throw Failure("GDAL a produit une grille de relief de taille inattendue.");
        std::vector<std::int16_t> s(n);
        for (const std::size_t i : band.cells) {
          const auto [lat, lon] = covered[i];
          // For the band from -5 to -2 at 1200 samples, the cell at -3 starts at column 2400 of
          // 3600; its row 1 is read at byte 2 × (3600 + 2400) = 12,000.
          const std::size_t col0 = static_cast<std::size_t>(lon - band.lon0) * samples;
          for (int r = 0; r < samples; ++r) {  // ENVI raw: host order (little-endian here)
            f.seekg(static_cast<std::streamoff>(2 * (static_cast<std::size_t>(r) * width + col0)));
            f.read(reinterpret_cast<char*>(s.data() + static_cast<std::size_t>(r) * samples), 2 * samples);
          }
          // One test after the loop is enough, since a failed read leaves the stream in error for
          // all later rows.
          if (!f) throw Failure("La grille de relief produite par GDAL est illisible.");
          // The origin is the centre of the north-west pixel, half a step inside the cell: for 48,
          // -5 at 1200 samples, longitude -4.99958 and latitude 48.99958.
          relief_tools::Dem1Header h{lon + step_deg / 2, lat + 1 - step_deg / 2, step_deg, step_deg,
                                     static_cast<std::uint32_t>(samples), static_cast<std::uint32_t>(samples)};
          const stdfs::path file = dir / terrain::dem_tile_file_name(lat, lon);
          const std::string dem1 = relief_tools::dem1_file(h, s);
          fs::write_file_atomic(file, dem1);
          // Taken after the tile is written, so encoding and disk work run in parallel and only
          // the bookkeeping is serialized.
          std::lock_guard lock(m);
          out.files[i] = file;
          progress.advance(1, dem1.size());
        }
      }
    } catch (...) {
      std::lock_guard lock(m);
      // The first failure is kept, as later ones may only follow from it.
      if (!failure) failure = std::current_exception();
      next = bands.size();
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may answer 0, hence the minimum of one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < std::min<std::size_t>(cores, bands.size()); ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  // Rethrown only after the joins: destroying a thread that is still joinable ends the program.
  if (failure) std::rethrow_exception(failure);
  progress.done();
  return out;
}

ReliefArchives build_relief_archives(const std::string& code, const Box& area, const stdfs::path& staging) {
  // The cache is rooted at the staging folder instead of an installed package. It must outlive the
  // workers, which reach it through the pointer in src.
  terrain::DemTileCache cache([staging]() -> std::optional<stdfs::path> { return staging; });
  terrain::RenderSources src;
  src.installed = [code] { return std::vector<terrain::InstalledRelief>{{code, "", ""}}; };
  src.dem = &cache;
  src.world = []() -> const std::variant<terrain::WorldRelief, std::string>& { return terrain::world_relief(); };
  // The render reads only the bounding rectangle of the extent: one rectangle, looked up once.
  std::optional<oaci_data::Extent> rect;
  if (auto extent = terrain::RenderSources::default_extent(code))
    if (auto b = oaci_data::extent_bounds(*extent)) {
      oaci_data::Polygon p;
      // A closed ring: the first corner is repeated at the end.
      p.exterior = {{b->min_lon, b->min_lat}, {b->max_lon, b->min_lat}, {b->max_lon, b->max_lat},
                    {b->min_lon, b->max_lat}, {b->min_lon, b->min_lat}};
      rect = oaci_data::Extent{p};
    }
  // The country code is ignored because a single country is declared as installed. Without a known
  // extent, the answer is an empty optional.
  src.extent = [rect](const std::string&) { return rect; };

  struct Job {
    std::uint8_t z;
    std::uint32_t x, y;
  };
  std::vector<Job> jobs;
  // Both ends are included, so tiles that only partly overlap the area are rendered too. Rows are
  // counted from the north, hence y starts at area.north. Each zoom has about four times the tiles
  // of the one before, so on a large area zoom 11 is about three quarters of the work.
  for (int z = 6; z <= 11; ++z)
    for (std::uint32_t x = tile_x(area.west, z); x <= tile_x(area.east, z); ++x)
      for (std::uint32_t y = tile_y(area.north, z); y <= tile_y(area.south, z); ++y)
        jobs.push_back({static_cast<std::uint8_t>(z), x, y});

  pmtiles::WriterOptions wo;
  wo.tile_type = pmtiles::TileType::png;
  // PNG data is already deflated; compressing it again would gain next to nothing.
  wo.tile_compression = pmtiles::Compression::none;
  wo.bounds = {area.west, area.south, area.east, area.north};
  wo.metadata = "{\"attribution\":\"Copernicus DEM (ESA), NOAA ETOPO5\",\"name\":\"relief " + code + "\"}";
  pmtiles::Writer terrarium(wo), hypsometric(wo);
  Progress progress("relief précalculé", jobs.size(), "tuiles");
  std::mutex m;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  auto worker = [&] {
    try {
      // One pair of buffers per thread, reused for each tile; one render call fills both images.
      std::vector<std::uint8_t> t(terrain::kPixelBytes), h(terrain::kPixelBytes);
      for (std::size_t i; (i = next++) < jobs.size();) {
        const auto& j = jobs[i];
        terrain::render_relief_pixels(src, j.z, j.x, j.y, t.data(), h.data());
        const std::string tp = encode_relief_png(t.data()), hp = encode_relief_png(h.data());
        // Rendering and encoding stay outside the lock. Both writers are shared, and tiles reach
        // them in order of completion, not in the order of jobs.
        std::lock_guard lock(m);
        terrarium.add(j.z, j.x, j.y, tp);
        hypsometric.add(j.z, j.x, j.y, hp);
        progress.advance(1, tp.size() + hp.size());
      }
    } catch (...) {
      std::lock_guard lock(m);
      failure = std::current_exception();
      next = jobs.size();
    }
  };
  std::vector<std::thread> threads;
  // Every core: the tiles are independent (tilemaker's threads share the machine meanwhile).
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failure) {
    try {
      // Rethrown here only to read its text, which becomes the detail of a Failure naming this
      // step.
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      throw Failure("Le rendu du relief précalculé a échoué.", e.what());
    }
  }
  progress.done();
  // Working names without the country code; country_command gives the published names.
  ReliefArchives out{staging / "terrarium.pmtiles", staging / "hypsometric.pmtiles"};
  terrarium.write_file(out.terrarium);
  hypsometric.write_file(out.hypsometric);
  return out;
}

}  // namespace skarvel::distribution
