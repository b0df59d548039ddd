/*
 * Produces the JSON text of two commands. The status is rebuilt from the disk at each call: the
 * recorded countries are read, each is checked file by file, and a digest of the terrain data is
 * added. The catalogue comes from the remote manifest and is kept for 300 seconds in a
 * process-wide cache, where a one-permit channel lets one caller fetch at a time. Exceptions that
 * reach the command handlers leave as CommandError with their text unchanged.
 */
#include "oaci_data/routes/status.hpp"

#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "oaci_data/data_dir.hpp"
#include "oaci_data/extents.hpp"
#include "oaci_data/routes/fonts.hpp"
#include "oaci_data/pmtiles.hpp"
#include "oaci_data/relief_hooks.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace skarvel::oaci_data {
namespace {

namespace asio = boost::asio;

// Must lead to the "/oaci-data/:file" route, which serves the files these addresses name.
constexpr const char* kLocalBase = "http://127.0.0.1:14300/oaci-data/";

// Order is west, south, east, north; an unknown extent becomes the bare word null, ready to insert
// as raw JSON.
std::string bounds_json(const std::optional<Rect>& r) {
  if (!r) return "null";
  std::string out = "[";
  json::append_number(out, r->min_lon);
  out += ',';
  json::append_number(out, r->min_lat);
  out += ',';
  json::append_number(out, r->max_lon);
  out += ',';
  json::append_number(out, r->max_lat);
  return out + "]";
}

// Follows symbolic links and accepts directories. A failure for whatever reason, missing file or
// denied access, gives nothing.
std::optional<struct stat> examine(const stdfs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}
// Stricter than examine: lstat does not follow links, so a symbolic link to a good file answers
// false.
bool regular_file(const stdfs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// Nanoseconds since 1970, or nothing before it.
std::optional<unsigned __int128> mtime_ns(const struct stat& st) {
  // A negative second count would wrap to a huge value in the unsigned cast below.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // Widened before the multiplication: 64 bits would overflow past 18446744073 seconds.
  return static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
}

// Works byte by byte, keeping only the unreserved URL characters: "a b.pmtiles" becomes
// "a%20b.pmtiles", a slash becomes %2F, and a UTF-8 é becomes %C3%A9.
std::string percent_encode_segment(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Incremental SHA-256 that owns its OpenSSL context. Results depend on the order of the add calls,
// so callers must feed it in a stable order.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  void add(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  void add(std::string_view s) { add(s.data(), s.size()); }
  // Lowest byte first, whatever the machine's byte order: 258 is fed as 02 01 and six zero bytes.
  void add_u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    add(b, 8);
  }
  void add_u128(unsigned __int128 v) {
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    add(b, 16);
  }
  // Feeds size and modification time, not content, so large archives are never read. A missing
  // file adds nothing.
  void add_file(const stdfs::path& p) {
    if (auto st = examine(p)) {
      add_u64(static_cast<std::uint64_t>(st->st_size));
      if (auto t = mtime_ns(*st)) add_u128(*t);
    }
  }
  // Finalises the context, so call it once, after the last add.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(d[md[i] >> 4]);
      out.push_back(d[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Sorting makes the digest and the status list independent of the container's own order.
std::vector<std::string> sorted_codes(const OaciMetadata& m) {
  std::vector<std::string> codes;
  for (const auto& [k, v] : m.countries) codes.push_back(k);
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace

// The query changes when the file does, so a cached copy of the old one is not reused. With n 1024
// and a modification time of 1700000000.5 s it is "?v=1024-1700000000500"; a missing file gives 0
// for the time. The name is joined as it stands, so callers check it first.
std::string local_data_url(const stdfs::path& folder, std::string_view name, std::uint64_t n) {
  std::uint64_t ms = 0;
  if (auto st = examine(folder / std::string(name)))
    if (auto t = mtime_ns(*st)) ms = static_cast<std::uint64_t>(*t / 1000000u);
  return kLocalBase + percent_encode_segment(name) + "?v=" + std::to_string(n) + "-" + std::to_string(ms);
}

// Fingerprint of what the terrain display depends on. Equal inputs must give equal text, hence the
// sorted codes and tile names.
std::string terrain_version(const stdfs::path& data_dir, const OaciMetadata& m) {
  Digest d;
  const auto& relief = world_relief_digest();
  d.add(relief.data(), relief.size());
  for (const auto& code : sorted_codes(m)) {
    const CountryInstall& c = m.countries.at(code);
    d.add(code);
    d.add(c.source_build);
    // A sorted copy, so the same tiles recorded in another order give the same version.
    std::vector<std::string> tiles = c.terrain_files;
    std::sort(tiles.begin(), tiles.end());
    for (const auto& t : tiles) d.add(t);
    d.add(c.terrain_terrarium);
    d.add(c.terrain_hypsometric);
  }
  // Rewriting the metadata file changes its modification time, and so the version, even when the
  // terrain entries stay the same.
  d.add_file(data_dir / kMetadataFile);
  for (std::string_view name : {"terrain_world_v1_terrarium.pmtiles", "terrain_world_v1_hypsometric.pmtiles"}) {
    // An absent world raster contributes not even its name, so its arrival changes the version.
    if (examine(data_dir / std::string(name))) {
      d.add(name);
      d.add_file(data_dir / std::string(name));
    }
  }
  return d.hex();
}

// Compares one record with the disk. A country counts as installed only with its archive, one
// complete form of terrain (tiles or both rasters), exactly two agglomeration files, peaks,
// railways and the fonts. Partial installations are still described, with null where an address
// would be premature.
std::string inspect_installed_country(const stdfs::path& dir, const std::string& code, const CountryInstall& c) {
  // Only plain names are joined to the folder: a damaged record cannot point elsewhere.
  auto plain = [](const std::string& n) { return !n.empty() && fs::is_plain_file_name(n); };
  std::optional<struct stat> archive;
  if (plain(c.pmtiles)) archive = examine(dir / c.pmtiles);
  std::uint64_t tiles = 0;
  for (const auto& t : c.terrain_files)
    if (plain(t) && regular_file(dir / "terrain" / t)) ++tiles;
  // The zero test matters: a record listing no tiles would otherwise count as complete. With 12
  // listed and 11 found, the country needs the rasters instead.
  const bool tiles_complete = tiles != 0 && tiles == c.terrain_files.size();
  const bool rasters = plain(c.terrain_terrarium) && plain(c.terrain_hypsometric) &&
                       regular_file(dir / c.terrain_terrarium) && regular_file(dir / c.terrain_hypsometric);
  // The size test comes first, as it guards both index accesses.
  const bool agglomerations = c.agglomeration_files.size() == 2 && plain(c.agglomeration_files[0]) &&
                              regular_file(dir / c.agglomeration_files[0]) && plain(c.agglomeration_files[1]) &&
                              regular_file(dir / c.agglomeration_files[1]);
  const bool peak = plain(c.peak_file) && regular_file(dir / c.peak_file);
  const bool railway = plain(c.railway_file) && regular_file(dir / c.railway_file);
  const bool installed = archive && (tiles_complete || rasters) && agglomerations && peak && railway &&
                         fonts_installed(dir);

  // A code without a known extent leaves null bounds; it must not make the whole status fail.
  std::optional<Rect> country_bounds;
  try {
    country_bounds = extent_bounds(country_extent(code));
  } catch (...) {
  }
  std::optional<std::string> continent;
  std::optional<Rect> continent_bounds;
  try {
    auto ce = continent_extent(code);
    continent = ce.name;
    continent_bounds = ce.bounds;
  } catch (...) {
  }
  // Lists the files found even when the country is incomplete. A length above 1 means an entry
  // already follows the bracket, so a comma is due.
  std::string agglomeration_urls = "[";
  for (const auto& a : c.agglomeration_files) {
    if (!plain(a) || !examine(dir / a)) continue;
    if (agglomeration_urls.size() > 1) agglomeration_urls += ',';
    json::append_string(agglomeration_urls, kLocalBase + percent_encode_segment(a));
  }
  agglomeration_urls += "]";
  const std::uint64_t archive_size = archive ? static_cast<std::uint64_t>(archive->st_size) : 0;
  // Each condition passed below implies that the name went through plain, which local_data_url
  // relies on.
  auto url_if = [&](bool cond, const std::string& name, std::uint64_t n) -> std::optional<std::string> {
    if (!cond) return std::nullopt;
    return local_data_url(dir, name, n);
  };
  std::string out;
  {
    // The inner block ends the writer's life before out is returned, since no explicit call closes
    // the object.
    json::ObjectWriter o(out);
    o.str("country", code).boolean("installed", installed).str("sourceBuild", c.source_build);
    o.opt_str("continent", continent);
    o.raw("countryBounds", bounds_json(country_bounds)).raw("continentBounds", bounds_json(continent_bounds));
    o.opt_str("pmtilesUrl", url_if(installed, c.pmtiles, archive_size));
    // Reported as soon as the archive exists, whereas its address waits for a complete
    // installation.
    o.raw("pmtilesSize", archive ? std::to_string(archive_size) : std::string("null"));
    o.opt_str("terrainTerrariumUrl", url_if(installed && rasters, c.terrain_terrarium, 0));
    o.opt_str("terrainHypsometricUrl", url_if(installed && rasters, c.terrain_hypsometric, 0));
    o.uint("terrainTiles", tiles);
    o.raw("agglomerationUrls", agglomeration_urls);
    o.opt_str("peakUrl", url_if(peak, c.peak_file, 0));
    o.opt_str("railwayUrl", url_if(railway, c.railway_file, 0));
    // The archive test short-circuits, so the file is not inspected when it is missing.
    o.boolean("supportLayers", archive && pmtiles::pmtiles_has_support_layer(dir / c.pmtiles));
  }
  return out;
}

// Throws when the folder is not set; with a folder, a missing world map only leaves ready false
// and worldUrl null.
std::string build_oaci_data_status(const std::optional<stdfs::path>& data_dir) {
  if (!data_dir) throw std::runtime_error("dossier DATA OACI non initialisé");
  const stdfs::path& dir = *data_dir;
  const OaciMetadata m = read_oaci_metadata(dir);
  const std::string version = terrain_version(dir, m);
  std::optional<std::string> world_url;
  bool ready = false;
  if (auto st = examine(dir / "world.pmtiles")) {
    world_url = local_data_url(dir, "world.pmtiles", static_cast<std::uint64_t>(st->st_size));
    // The world address is given without these rasters, but ready needs all three files.
    ready = regular_file(dir / "terrain_world_v1_terrarium.pmtiles") &&
            regular_file(dir / "terrain_world_v1_hypsometric.pmtiles");
  }
  std::string countries = "[";
  for (const auto& code : sorted_codes(m)) {
    if (countries.size() > 1) countries += ',';
    countries += inspect_installed_country(dir, code, m.countries.at(code));
  }
  countries += "]";
  std::string out;
  {
    json::ObjectWriter o(out);
    o.boolean("ready", ready).str("dataDir", text::to_valid_utf8(dir.string()));
    o.opt_str("worldUrl", world_url).str("terrainVersion", version).raw("countries", countries);
  }
  return out;
}

// ---- catalogue -----------------------------------------------------------------------------

namespace {

// The permit serialises the fetches and is held across suspension; the mutex covers only short
// accesses and is never held across a co_await.
struct CatalogCache {
  // A one-permit semaphore: the lock held across the manifest fetch.
  std::unique_ptr<asio::experimental::concurrent_channel<void(boost::system::error_code)>> permit;
  std::mutex mutex;  // guards the members below and the permit's creation
  std::optional<std::string> answer;
  std::chrono::steady_clock::time_point stored;
};

CatalogCache& catalog_cache() {
  static CatalogCache cache;
  return cache;
}

// An artifact the manifest leaves out weighs nothing in the totals.
std::uint64_t size_of(const std::optional<DistributedArtifact>& a) { return a ? a->size : 0; }

std::string catalog_json(bool available, const std::string& countries, std::uint64_t shared,
                         const std::optional<std::string>& message, const std::string& url) {
  std::string out;
  {
    json::ObjectWriter o(out);
    o.boolean("available", available).raw("countries", countries).uint("sharedSize", shared);
    o.opt_str("message", message).str("sourceUrl", url);
  }
  return out;
}

}  // namespace

// Only the answer is dropped; the permit stays, as a running fetch may hold it.
void reset_oaci_catalog_cache() {
  auto& c = catalog_cache();
  std::lock_guard lock(c.mutex);
  c.answer.reset();
}

// Takes the permit, looks at the cache, fetches if needed, then stores the answer. A 404 or a
// std::runtime_error from the fetch becomes an answer with available false and a message, not an
// exception.
asio::awaitable<std::string> get_oaci_catalog(const MapDataContext& ctx, bool refresh) {
  auto& cache = catalog_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (!cache.permit)
      cache.permit = std::make_unique<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(
          Runtime::get().io(0).get_executor(), 1);
  }
  // The channel holds one item: the first send completes at once, and later callers suspend here,
  // without blocking a thread, until it is taken out.
  co_await cache.permit->async_send(boost::system::error_code{}, asio::use_awaitable);
  // Takes the item back on every exit, early return and exception included; without it the next
  // caller would wait forever. Declared after the send, so it releases only a permit that was
  // obtained.
  struct Release {
    CatalogCache& c;
    ~Release() { c.permit->try_receive([](boost::system::error_code) {}); }
  } release{cache};

  {
    std::lock_guard lock(cache.mutex);
    // Read after the permit is obtained, so callers that waited reuse the answer just stored. An
    // answer 299 seconds old is served, one of 300 is fetched again; refresh skips the cache.
    if (!refresh && cache.answer && std::chrono::steady_clock::now() - cache.stored < std::chrono::seconds(300))
      co_return *cache.answer;
  }
  // Outside the try, so a base that cannot be joined throws to the caller and is not cached.
  const std::string url = join_distribution_url(ctx.base, kManifestKey);
  std::string answer;
  try {
    auto manifest = co_await fetch_oaci_manifest(ctx.client(), ctx.base);
    if (!manifest) {
      answer = catalog_json(false, "[]", 0, std::string("catalogue absent du bucket (HTTP 404)"), url);
    } else {
      // Orders the countries by code. The pointers refer into manifest, which must outlive this
      // map.
      std::map<std::string, const DistributedCountry*> sorted;
      for (const auto& [code, c] : manifest->countries) {
        std::string up = code;
        // ASCII only and independent of the locale: "fr" becomes "FR". Codes that differ only in
        // case share one entry, and the last visited wins.
        for (char& ch : up)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        sorted[up] = &c;
      }
      std::string countries = "[";
      for (const auto& [code, c] : sorted) {
        // Sums the country's own files: an archive of 500, peaks 2, railways 3, no rasters, two
        // agglomerations of 4 and ten tiles of 1 make 523. Fonts and world files are left to
        // sharedSize.
        std::uint64_t size = c->pmtiles.size + c->peak.size + c->railway.size +
                             size_of(c->terrain_rasters.terrarium) + size_of(c->terrain_rasters.hypsometric);
        for (const auto& a : c->agglomerations) size += a.size;
        for (const auto& a : c->terrain) size += a.size;
        if (countries.size() > 1) countries += ',';
        // Appends straight to the array and ends with each iteration, before the next comma is
        // added.
        json::ObjectWriter o(countries);
        o.str("country", code).str("version", c->version).str("marker", "distribution:" + c->version);
        o.uint("downloadSize", size);
      }
      countries += "]";
      // Counted once for the whole catalogue, since every country uses the same fonts and world
      // map.
      std::uint64_t shared = 0;
      for (const auto& f : manifest->fonts) shared += f.size;
      if (manifest->world)
        shared += manifest->world->pmtiles.size + size_of(manifest->world->terrain_rasters.terrarium) +
                  size_of(manifest->world->terrain_rasters.hypsometric);
      answer = catalog_json(true, countries, shared, std::nullopt, url);
    }
  } catch (const std::runtime_error& e) {
    // The failure text becomes the message and is stored like a success, so calls without refresh
    // repeat it for up to 300 seconds.
    answer = catalog_json(false, "[]", 0, std::string(e.what()), url);
  }
  {
    std::lock_guard lock(cache.mutex);
    cache.answer = answer;
    cache.stored = std::chrono::steady_clock::now();
  }
  co_return answer;
}

void register_oaci_data_commands(CommandTable& table) {
  table.add_async("get_oaci_data_status", {}, [](AppContext&, CommandArgs) -> asio::awaitable<CommandReply> {
    std::string text;
    try {
      // The status makes many file system calls, so it runs through run_blocking rather than
      // directly in the coroutine.
      text = co_await run_blocking([] { return build_oaci_data_status(oaci_data_dir_cell()); });
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
    co_return JsonText{std::move(text)};
  });
  table.add_async("get_oaci_catalog", {ArgSpec{"refresh", ArgType::Bool, true}},
                  [](AppContext& app, CommandArgs args) -> asio::awaitable<CommandReply> {
                    // An omitted argument means the cached answer is acceptable.
                    const bool refresh = args.opt_bool("refresh").value_or(false);
                    std::string text;
                    try {
                      text = co_await get_oaci_catalog(map_data_context(app), refresh);
                    } catch (const std::exception& e) {
                      throw CommandError(e.what());
                    }
                    co_return JsonText{std::move(text)};
                  });
}

}  // namespace skarvel::oaci_data
