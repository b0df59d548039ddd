/*
 * Turns manifest text into records and back, and builds the download URL of an object. Reading
 * goes from the root down: parse_oaci_manifest hands nested values to helpers that fetch members
 * through jsonr and return filled records, and a bad member throws out of the whole parse, so no
 * half-read manifest is returned. Writing mirrors this with the _json helpers, which build one
 * tree for json::write_pretty. Member names are spelled on both sides and must stay in step.
 * join_distribution_url is independent of both and works on text alone.
 */
#include "oaci_data/manifest.hpp"

#include "core/json.hpp"
#include "oaci_data/json_reader.hpp"

#include <cctype>
#include <stdexcept>

namespace skarvel::oaci_data {
namespace {

namespace bj = boost::json;

// Accepts '%' unconditionally, so the caller must test for a real escape itself. Bytes from 0x80
// up reach the default and end up encoded.
bool path_safe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                  // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':  // sub-delims
    case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// The dotted path in where, such as countries.FR.pmtiles, ends up in the error messages. All four
// members are required.
DistributedArtifact artifact(const bj::value& v, const std::string& where) {
  const auto& o = jsonr::object(v, "struct DistributedArtifact for " + where);
  DistributedArtifact a;
  a.file = jsonr::string(jsonr::required(o, "file", where), "file", where);
  a.key = jsonr::string(jsonr::required(o, "key", where), "key", where);
  a.size = jsonr::unsigned_int(jsonr::required(o, "size", where), UINT64_MAX, "size", where);
  a.sha256 = jsonr::string(jsonr::required(o, "sha256", where), "sha256", where);
  return a;
}

// An absent list reads as an empty one, but one bad element fails the whole list. Elements share
// the list's path in messages, without an index.
std::vector<DistributedArtifact> artifacts(const bj::object& o, std::string_view key, const std::string& where) {
  std::vector<DistributedArtifact> out;
  const bj::value* v = jsonr::member(o, key);
  if (!v) return out;
  const std::string inner = where + "." + std::string(key);
  for (const auto& e : jsonr::array(*v, key, where)) out.push_back(artifact(e, inner));
  return out;
}

// A raster that is missing and one that is null both leave the optional empty; the null form has
// to be accepted because rasters_json writes it.
DistributedTerrainRasters rasters(const bj::value& v, const std::string& where) {
  const auto& o = jsonr::object(v, "struct DistributedTerrainRasters for " + where);
  DistributedTerrainRasters r;
  if (const bj::value* h = jsonr::member(o, "hypsometric"); h && !h->is_null())
    r.hypsometric = artifact(*h, where + ".hypsometric");
  if (const bj::value* t = jsonr::member(o, "terrarium"); t && !t->is_null())
    r.terrarium = artifact(*t, where + ".terrarium");
  return r;
}

DistributedWorld world(const bj::value& v) {
  const std::string where = "world";
  const auto& o = jsonr::object(v, "struct DistributedWorld for `world`");
  DistributedWorld w;
  w.version = jsonr::string(jsonr::required(o, "version", where), "version", where);
  w.source_build = jsonr::string(jsonr::required(o, "sourceBuild", where), "sourceBuild", where);
  // The limit of 255 is what makes the narrowing cast lossless: 256 is refused by the reader
  // instead of wrapping to 0.
  w.min_zoom = static_cast<std::uint8_t>(jsonr::unsigned_int(jsonr::required(o, "minZoom", where), 255, "minZoom", where));
  w.max_zoom = static_cast<std::uint8_t>(jsonr::unsigned_int(jsonr::required(o, "maxZoom", where), 255, "maxZoom", where));
  const auto& b = jsonr::array(jsonr::required(o, "bounds", where), "bounds", where);
  // The count is checked before the loop below, which indexes b[0] to b[3] without a test of its
  // own.
  if (b.size() != 4)
    throw std::runtime_error("invalid length " + std::to_string(b.size()) + ", expected 4 numbers for `bounds` in world");
  for (std::size_t i = 0; i < 4; ++i) w.bounds[i] = jsonr::number(b[i], "bounds", where);
  w.pmtiles = artifact(jsonr::required(o, "pmtiles", where), "world.pmtiles");
  // Required here, while country() accepts its absence; in both cases the rasters inside it may be
  // missing.
  w.terrain_rasters = rasters(jsonr::required(o, "terrainRasters", where), "world.terrainRasters");
  return w;
}

// terrain, terrainRasters and agglomerations may be absent and then stay empty; the other members
// are required, so a country without a peak or railway artifact fails the whole manifest.
DistributedCountry country(const bj::value& v, const std::string& code) {
  const std::string where = "countries." + code;
  const auto& o = jsonr::object(v, "struct DistributedCountry for `" + where + "`");
  DistributedCountry c;
  c.version = jsonr::string(jsonr::required(o, "version", where), "version", where);
  c.pmtiles = artifact(jsonr::required(o, "pmtiles", where), where + ".pmtiles");
  c.terrain = artifacts(o, "terrain", where);
  if (const bj::value* r = jsonr::member(o, "terrainRasters")) c.terrain_rasters = rasters(*r, where + ".terrainRasters");
  c.agglomerations = artifacts(o, "agglomerations", where);
  c.peak = artifact(jsonr::required(o, "peak", where), where + ".peak");
  c.railway = artifact(jsonr::required(o, "railway", where), where + ".railway");
  return c;
}

bj::value artifact_json(const DistributedArtifact& a) {
  return bj::object{{"file", a.file}, {"key", a.key}, {"size", a.size}, {"sha256", a.sha256}};
}
bj::value artifacts_json(const std::vector<DistributedArtifact>& list) {
  bj::array out;
  for (const auto& a : list) out.push_back(artifact_json(a));
  return out;
}
bj::value rasters_json(const DistributedTerrainRasters& r) {
  return bj::object{{"hypsometric", r.hypsometric ? artifact_json(*r.hypsometric) : bj::value(nullptr)},
                    {"terrarium", r.terrarium ? artifact_json(*r.terrarium) : bj::value(nullptr)}};
}

}  // namespace

// The countries come out of an unordered map and a Boost object keeps insertion order, so their
// order in the text depends on json::write_pretty, not on the loop here.
std::string write_oaci_manifest(const OaciDistributionManifest& m) {
  bj::object root{{"schemaVersion", m.schema_version}};
  if (m.world) {
    const auto& w = *m.world;
    root["world"] = bj::object{{"version", w.version},
                               {"sourceBuild", w.source_build},
                               {"minZoom", w.min_zoom},
                               {"maxZoom", w.max_zoom},
                               {"bounds", bj::array{w.bounds[0], w.bounds[1], w.bounds[2], w.bounds[3]}},
                               {"pmtiles", artifact_json(w.pmtiles)},
                               {"terrainRasters", rasters_json(w.terrain_rasters)}};
  } else {
    root["world"] = nullptr;
  }
  bj::object countries;
  for (const auto& [code, c] : m.countries)
    countries[code] = bj::object{{"version", c.version},
                                 {"pmtiles", artifact_json(c.pmtiles)},
                                 {"terrain", artifacts_json(c.terrain)},
                                 {"terrainRasters", rasters_json(c.terrain_rasters)},
                                 {"agglomerations", artifacts_json(c.agglomerations)},
                                 {"peak", artifact_json(c.peak)},
                                 {"railway", artifact_json(c.railway)}};
  root["countries"] = std::move(countries);
  bj::array fonts;
  for (const auto& f : m.fonts)
    fonts.push_back(bj::object{{"font", f.font}, {"range", f.range}, {"key", f.key}, {"size", f.size}, {"sha256", f.sha256}});
  root["fonts"] = std::move(fonts);
  return json::write_pretty(root);
}

// Checks the key piece by piece first, then encodes it byte by byte. With base B// and key
// fonts/Noto Sans the result is B/fonts/Noto%20Sans.
std::string join_distribution_url(std::string_view base, std::string_view key) {
  auto refuse = [&] { return std::runtime_error("clé de distribution invalide: " + std::string(key)); };
  if (key.empty() || key.front() == '/' || key.find('\0') != std::string_view::npos ||
      key.find('\\') != std::string_view::npos || key.find("://") != std::string_view::npos)
    throw refuse();
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = key.find('/', start);
    std::string_view piece = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // a//b yields an empty middle piece, and a trailing slash as in a/ leaves start at the end,
    // where substr gives an empty last piece; both are refused. The test precedes the break so
    // that the last piece is covered too.
    if (piece.empty() || piece == "." || piece == "..") throw refuse();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // What a URL path cannot carry as it is travels percent-encoded ("Noto Sans" as
  // "Noto%20Sans"); an escape already in the key stays one. Control bytes are refused.
  auto hex = [](unsigned char c) { return std::isxdigit(c) != 0; };
  std::string path;
  path.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == 0x7f) throw refuse();
    // Both hex digits must lie inside the key: %20 is kept, whereas in a%2 the index test fails
    // and in %zz the digit test does, so those percent signs become %25.
    const bool escape = c == '%' && i + 2 < key.size() && hex(static_cast<unsigned char>(key[i + 1])) &&
                        hex(static_cast<unsigned char>(key[i + 2]));
    if (path_safe(c) && (c != '%' || escape)) {
      path += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      path += '%';
      // High half first, then the low half: a space, 0x20, gives %20. c must be unsigned, since a
      // negative char would index outside the table.
      path += kHex[c >> 4];
      path += kHex[c & 0xf];
    }
  }
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/" + path;
}

// Only the countries map itself lets a repeated entry win; a member repeated inside one country
// still fails, because the exempt path names that object alone. Missing countries or fonts leave
// empty containers.
OaciDistributionManifest parse_oaci_manifest(std::string_view text) {
  const bj::value doc = jsonr::parse(text, {{"countries"}});
  const auto& o = jsonr::object(doc, "struct OaciDistributionManifest");
  OaciDistributionManifest m;
  m.schema_version = static_cast<std::uint32_t>(
      jsonr::unsigned_int(jsonr::required(o, "schemaVersion", ""), UINT32_MAX, "schemaVersion", ""));
  if (const bj::value* w = jsonr::member(o, "world"); w && !w->is_null()) m.world = world(*w);
  if (const bj::value* cs = jsonr::member(o, "countries")) {
    const auto& map = jsonr::object(*cs, "a map for `countries`");
    for (const auto& kv : map) m.countries[std::string(kv.key())] = country(kv.value(), std::string(kv.key()));
  }
  if (const bj::value* fs = jsonr::member(o, "fonts")) {
    for (const auto& e : jsonr::array(*fs, "fonts", "")) {
      const std::string where = "fonts";
      const auto& f = jsonr::object(e, "struct DistributedFont for `fonts`");
      DistributedFont font;
      font.font = jsonr::string(jsonr::required(f, "font", where), "font", where);
      font.range = jsonr::string(jsonr::required(f, "range", where), "range", where);
      font.key = jsonr::string(jsonr::required(f, "key", where), "key", where);
      font.size = jsonr::unsigned_int(jsonr::required(f, "size", where), UINT64_MAX, "size", where);
      font.sha256 = jsonr::string(jsonr::required(f, "sha256", where), "sha256", where);
      m.fonts.push_back(std::move(font));
    }
  }
  return m;
}

}  // namespace skarvel::oaci_data
