/*
 * Turns an OpenStreetMap extract, with land polygons when given, into a PMTiles archive by way of
 * tilemaker. build_vector_tiles checks its inputs, writes a generated configuration into the
 * staging folder, runs tilemaker to get an MBTiles file, then copies its tiles into the archive.
 * One layer table feeds both tilemaker's layers and the vector_layers metadata, which is read back
 * from the MBTiles file and carried into the archive. What goes wrong comes out as a Failure, with
 * the last log line as detail when an outside program is the cause.
 */
#include "tools/distribution/vector_tiles.hpp"

#include "core/json.hpp"
#include "oaci_data/pmtiles_writer.hpp"

#include <boost/json.hpp>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace skarvel::distribution {
namespace {

namespace bj = boost::json;

// One vector layer as the table declares it. min_zoom is a floor for country builds only;
// tilemaker_config ignores it for the world base.
struct Layer {
  const char* id;
  int min_zoom;
  // Split by hand in tilemaker_config at ',' and ':' without trimming, so a space here would end
  // up inside a field name or type.
  const char* fields;  // "name:type,..."
};
// The schema the style reads (one entry per layer).
constexpr Layer kLayers[] = {
    {"earth", 0, "kind:String"},
    {"water", 6, "kind:String,kind_detail:String,name:String,min_zoom:Number"},
    {"landuse", 6, "kind:String,min_zoom:Number"},
    {"landcover", 6, "kind:String"},
    {"roads", 6, "kind:String,kind_detail:String,name:String,ref:String,min_zoom:Number"},
    {"boundaries", 0, "kind:String,kind_detail:Number,min_zoom:Number"},
    {"places", 6, "kind:String,kind_detail:String,name:String,population:Number,population_rank:Number,min_zoom:Number"},
    {"pois", 8, "kind:String,name:String,min_zoom:Number"},
};

// The land polygons as ogrinfo (GDAL) summarises them: readable, polygons, in degrees. The
// other downloads beside land-polygons-split-4326 (Web Mercator "3857", the coastline lines)
// would give an empty or wrong earth layer without any error from tilemaker.
void check_land_polygons(const stdfs::path& shp, const stdfs::path& log) {
  const std::string name = shp.string();
  // -so asks for the summary without the features, so a large shapefile is not dumped into memory;
  // -al covers every layer without naming one.
  const auto info = run_capture({"ogrinfo", "-ro", "-so", "-al", name}, log);
  if (!info) throw Failure("Le fichier des terres émergées " + name + " est illisible (un fichier de formes est attendu).",
                           last_log_line(log));
  // Matches ogrinfo's geometry line, so coastlines, reported as "Line String", are refused here
  // although the file itself opens.
  if (info->find("Geometry: Polygon") == std::string::npos && info->find("Geometry: Multi Polygon") == std::string::npos)
    throw Failure("Le fichier des terres émergées " + name +
                  " ne contient pas de polygones (land-polygons-split-4326 est attendu).");
  double w = 0, s = 0, e = 0, n = 0;
  const auto at = info->find("Extent: (");
  // The npos test comes first because the offset is added to a pointer. All four numbers must be
  // read, and a Web Mercator extent, in metres up to about 20037508, falls far outside 180. The
  // 0.000001 margin tolerates rounding at the edges of the world.
  if (at == std::string::npos || std::sscanf(info->c_str() + at, "Extent: (%lf, %lf) - (%lf, %lf)", &w, &s, &e, &n) != 4 ||
      w < -180.000001 || e > 180.000001 || s < -90.000001 || n > 90.000001)
    throw Failure("Le fichier des terres émergées " + name +
                  " n'est pas en degrés (land-polygons-split-4326 est attendu, non la version 3857).");
}

}  // namespace

// Looks beside the running executable first, which suits a build folder, then in the installed
// layout: a program in /usr/bin finds /usr/share/skarvel/skarvel.lua. The path is not checked when
// the fallback is returned; check_vector_inputs does that.
stdfs::path default_profile() {
  char self[4096];
  // readlink writes no terminating zero, so one byte is held back for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    const stdfs::path exe(self);
    for (const auto& p : {exe.parent_path() / "skarvel.lua", exe.parent_path().parent_path() / "share/skarvel/skarvel.lua"}) {
      std::error_code ec;
      if (stdfs::is_regular_file(p, ec)) return p;
    }
  }
  // Path fixed at compile time, used when neither candidate exists or /proc/self/exe cannot be
  // read.
  return SKARVEL_DISTRIBUTION_PROFILE;
}

std::string tilemaker_config(const stdfs::path& land_polygons, int min_zoom, int max_zoom, const std::string& name) {
  bj::object layers;
  bj::array vector_layers;
  for (const auto& l : kLayers) {
    // The world base (zooms below the country's) takes every layer from its lowest zoom.
    const int lz = max_zoom < 6 ? min_zoom : std::max(min_zoom, l.min_zoom);
    // For a country at zooms 6 to 11, pois start at 8 and earth, whose floor is 0, at 6. For the
    // world base at 0 to 5, each layer starts at 0, since floors of 6 or 8 would leave most of
    // them empty.
    bj::object layer{{"minzoom", lz}, {"maxzoom", max_zoom}};
    if (std::string_view(l.id) != "places" && std::string_view(l.id) != "pois") {
      // Tolerance 0.0001° at zoom 10, doubled per zoom down; the country's highest zoom is kept
      // whole, the world base (its zoom 5 drawn up to the countries' 6) is simplified at every zoom.
      const int below = max_zoom < 6 ? max_zoom + 1 : max_zoom;
      layer["simplify_below"] = below;
      // For a country below is 11, giving 0.0001 * 2^0 = 0.0001 at zoom 10. For the world base
      // below is 6, giving 0.0001 * 2^5 = 0.0032 at zoom 5, which is the same doubling scale
      // carried five zooms further down.
      layer["simplify_level"] = 0.0001 * std::ldexp(1.0, 11 - below);
      layer["simplify_ratio"] = 2.0;
    }
    if (std::string_view(l.id) == "earth") {
      // Skips the rest of the loop body, so earth is missing from both the layers and
      // vector_layers and the two lists stay in step.
      if (land_polygons.empty()) continue;
      layer["source"] = stdfs::absolute(land_polygons).string();
      layer["index"] = true;
    }
    layers[l.id] = std::move(layer);
    bj::object fields;
    std::string_view f = l.fields;
    // Takes one item per turn: "kind:String,min_zoom:Number" gives kind=String, then
    // min_zoom=Number. On the last item comma is npos, so substr takes the whole remainder and f
    // becomes empty, which ends the loop.
    while (!f.empty()) {
      const auto comma = f.find(',');
      const auto item = f.substr(0, comma);
      const auto colon = item.find(':');
      fields[item.substr(0, colon)] = item.substr(colon + 1);
      f = comma == std::string_view::npos ? std::string_view{} : f.substr(comma + 1);
    }
    vector_layers.push_back(bj::object{{"id", l.id}, {"fields", std::move(fields)}});
  }
  // The nested metadata.json object is what mbtiles_to_pmtiles later looks up as the 'json' row of
  // the metadata table.
  bj::object settings{{"minzoom", min_zoom},
                      {"maxzoom", max_zoom},
                      {"basezoom", max_zoom},
                      {"include_ids", false},
                      {"name", name},
                      {"version", "3"},
                      {"description", "Fond aéronautique Skarvel"},
                      {"compress", "gzip"},
                      {"metadata", bj::object{{"json", bj::object{{"vector_layers", std::move(vector_layers)}}}}}};
  return json::write_pretty(bj::object{{"layers", std::move(layers)}, {"settings", std::move(settings)}});
}

std::size_t mbtiles_to_pmtiles(const stdfs::path& mbtiles, const stdfs::path& pmtiles, const Box& bounds,
                               const std::string& attribution) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(mbtiles.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, so it is released here; closing a
    // null one does nothing.
    sqlite3_close(db);
    throw Failure("Les tuiles produites par tilemaker sont illisibles.");
  }
  // Closes the database on each exit from here on, including the throws below.
  struct Close {
    sqlite3* d;
    ~Close() { sqlite3_close(d); }
  } close{db};
  // Kept when the row is absent or its JSON cannot be used, so missing metadata does not stop the
  // copy.
  std::string vector_layers = "[]";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM metadata WHERE name = 'json'", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    try {
      const auto v = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      if (const auto* vl = v.as_object().if_contains("vector_layers")) vector_layers = json::write(*vl);
    } catch (const std::exception&) {
    }
  }
  // Also reached when the prepare failed; st is then null and finalizing it does nothing.
  sqlite3_finalize(st);

  oaci_data::pmtiles::WriterOptions wo;
  wo.tile_type = oaci_data::pmtiles::TileType::mvt;
  // Must agree with "compress" in tilemaker_config: the blobs are copied as stored, so a mismatch
  // would make readers decode them wrongly.
  wo.tile_compression = oaci_data::pmtiles::Compression::gzip;
  wo.bounds = {bounds.west, bounds.south, bounds.east, bounds.north};
  std::string meta = "{\"attribution\":";
  json::append_string(meta, attribution);
  // vector_layers is already serialised JSON and goes in raw, whereas the attribution is free text
  // and needs append_string.
  meta += ",\"name\":\"skarvel\",\"vector_layers\":" + vector_layers + "}";
  wo.metadata = meta;
  oaci_data::pmtiles::Writer writer(wo);
  if (sqlite3_prepare_v2(db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1, &st, nullptr) != SQLITE_OK)
    throw Failure("Les tuiles produites par tilemaker sont illisibles.", sqlite3_errmsg(db));
  Progress progress("archive vectorielle", 0, "tuiles");
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int z = sqlite3_column_int(st, 0);
    const auto x = static_cast<std::uint32_t>(sqlite3_column_int64(st, 1));
    const auto row = static_cast<std::uint32_t>(sqlite3_column_int64(st, 2));
    // This memory belongs to SQLite and is valid only until the next step on the statement.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st, 3));
    const int len = sqlite3_column_bytes(st, 3);
    // MBTiles counts rows from the south, PMTiles from the north. At zoom 6, row 41 becomes 64 - 1
    // - 41 = 22.
    const std::uint32_t y = (1u << z) - 1 - row;
    writer.add(static_cast<std::uint8_t>(z), x, y, std::string_view(data, static_cast<std::size_t>(len)));
    progress.advance(1, static_cast<std::uint64_t>(len));
  }
  // Comes before the guard closes the handle, because sqlite3_close refuses a connection that
  // still has live statements.
  sqlite3_finalize(st);
  progress.done();
  // Tested before writing, so an extract without tiles leaves no archive behind.
  if (writer.tile_count() == 0) throw Failure("tilemaker n'a produit aucune tuile pour cet extrait.");
  writer.write_file(pmtiles);
  return writer.tile_count();
}

// An empty land_polygons is accepted and means no earth layer; an empty profile stands for the
// built-in one. The existence test precedes ogrinfo so that a missing file gets its own message.
void check_vector_inputs(const stdfs::path& land_polygons, const stdfs::path& profile, const stdfs::path& log) {
  std::error_code ec;
  if (!land_polygons.empty() && !stdfs::is_regular_file(land_polygons, ec))
    throw Failure("Le fichier des terres émergées " + land_polygons.string() + " est introuvable.");
  if (!land_polygons.empty()) check_land_polygons(land_polygons, log);
  const stdfs::path lua = profile.empty() ? default_profile() : profile;
  if (!stdfs::is_regular_file(lua, ec)) throw Failure("Le profil tilemaker " + lua.string() + " est introuvable.");
}

// The archive is named country.pmtiles whatever the code is, and code only enters the tileset's
// name. Configuration and MBTiles names are fixed too, so each build needs a staging folder of its
// own.
stdfs::path build_vector_tiles(const stdfs::path& osm, const stdfs::path& land_polygons, const stdfs::path& profile,
                               const std::string& code, const Box& area, const stdfs::path& staging,
                               const stdfs::path& log, int threads, int min_zoom, int max_zoom) {
  std::error_code ec;
  check_vector_inputs(land_polygons, profile, log);
  const stdfs::path lua = profile.empty() ? default_profile() : profile;
  const stdfs::path config = staging / "tilemaker.json";
  {
    // The enclosing block closes the stream, which flushes the configuration to disk before
    // tilemaker opens it.
    std::ofstream f(config);
    f << tilemaker_config(land_polygons, min_zoom, max_zoom, "skarvel " + code);
  }
  const stdfs::path mb = staging / "tiles.mbtiles";
  step("tuiles vectorielles (tilemaker), zooms " + std::to_string(min_zoom) + " à " + std::to_string(max_zoom));
  char bbox[128];
  // Seven decimals of a degree are about a centimetre on the ground, so the clipping box loses
  // nothing visible.
  std::snprintf(bbox, sizeof bbox, "%.7f,%.7f,%.7f,%.7f", area.west, area.south, area.east, area.north);
  std::vector<std::string> argv{"tilemaker", "--input", stdfs::absolute(osm).string(), "--output", mb.string(),
                                "--config", config.string(), "--process", lua.string(), "--bbox", bbox};
  // Zero or a negative count leaves the choice to tilemaker.
  if (threads > 0) argv.insert(argv.end(), {"--threads", std::to_string(threads)});
  if (!options().tilemaker_store.empty()) argv.insert(argv.end(), {"--store", options().tilemaker_store.string()});
  // A zero exit status alone is not enough: the output file must exist as well before it is opened
  // as a database.
  if (run_program(argv, log) != 0 || !stdfs::is_regular_file(mb, ec))
    throw Failure("tilemaker n'a pas pu produire les tuiles vectorielles.", last_log_line(log));
  const stdfs::path pm = staging / "country.pmtiles";
  mbtiles_to_pmtiles(mb, pm, area, "© OpenStreetMap contributors (ODbL)");
  return pm;
}

}  // namespace skarvel::distribution
