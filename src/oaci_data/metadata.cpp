/*
 * Reads and writes the record of installed map data and holds the state of its lock. Parsing
 * yields a complete record or nothing; read_oaci_metadata turns a failure into the empty record,
 * whereas write_oaci_metadata throws. The text is built by hand, which fixes the member order and
 * layout. Reading and writing take no lock themselves, so a caller that changes the record must
 * wrap the read, the change and the write together in with_metadata_lock.
 */
#include "oaci_data/metadata.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "oaci_data/json_reader.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace skarvel::oaci_data {
namespace {

namespace bj = boost::json;

// Not recursive: a function run by with_metadata_lock must not call with_metadata_lock again on
// the same thread.
std::mutex g_metadata_mutex;
// Once set it stays set until the process ends, as nothing here clears it.
std::atomic<bool> g_metadata_poisoned{false};

// A missing member and an empty string read the same, which suits the serializer: it writes unset
// texts as empty strings. A null is still a wrong type.
std::string optional_string(const bj::object& o, std::string_view key, std::string_view where) {
  const bj::value* v = jsonr::member(o, key);
  return v ? jsonr::string(*v, key, where) : std::string();
}

std::vector<std::string> strings(const bj::object& o, std::string_view key, std::string_view where) {
  std::vector<std::string> out;
  for (const auto& e : jsonr::array(jsonr::required(o, key, where), key, where)) out.push_back(jsonr::string(e, key, where));
  return out;
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// The level is that of the line holding the key, where the opening bracket goes. At level 3 the
// items get 8 spaces and the closing bracket 6.
void write_list(std::string& out, const std::vector<std::string>& list, int level) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    indent(out, level + 1);
    json::append_string(out, list[i]);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  indent(out, level);
  out += "]";
}

}  // namespace

std::optional<OaciMetadata> parse_oaci_metadata(std::string_view text) {
  try {
    const bj::value doc = jsonr::parse(text, {{"countries"}});
    const auto& o = jsonr::object(doc, "struct OaciMetadata");
    OaciMetadata m;
    const auto& countries = jsonr::object(jsonr::required(o, "countries", ""), "a map for `countries`");
    for (const auto& kv : countries) {
      const std::string where = "countries." + std::string(kv.key());
      const auto& c = jsonr::object(kv.value(), "struct CountryInstall");
      CountryInstall ci;
      ci.pmtiles = jsonr::string(jsonr::required(c, "pmtiles", where), "pmtiles", where);
      ci.source_build = optional_string(c, "sourceBuild", where);
      ci.terrain_files = strings(c, "terrainFiles", where);
      ci.terrain_terrarium = optional_string(c, "terrainTerrarium", where);
      ci.terrain_hypsometric = optional_string(c, "terrainHypsometric", where);
      ci.agglomeration_files = strings(c, "agglomerationFiles", where);
      ci.peak_file = optional_string(c, "peakFile", where);
      ci.railway_file = optional_string(c, "railwayFile", where);
      m.countries[std::string(kv.key())] = std::move(ci);
    }
    m.world_build = optional_string(o, "worldBuild", "");
    return m;
  } catch (const std::exception&) {
    // The reason is dropped here; callers learn only that the text was not usable.
    return std::nullopt;
  }
}

// Members within a country have a fixed order, but countries follow the unordered map, so compare
// records rather than texts. The text ends without a newline.
std::string serialize_oaci_metadata(const OaciMetadata& m) {
  std::string out = "{\n  \"countries\": ";
  if (m.countries.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    std::size_t n = 0;
    for (const auto& [code, c] : m.countries) {
      indent(out, 2);
      json::append_string(out, code);
      out += ": {\n";
      auto text_member = [&](std::string_view key, const std::string& value, bool last = false) {
        indent(out, 3);
        json::append_string(out, key);
        out += ": ";
        json::append_string(out, value);
        out += last ? "\n" : ",\n";
      };
      auto list_member = [&](std::string_view key, const std::vector<std::string>& value) {
        indent(out, 3);
        json::append_string(out, key);
        out += ": ";
        write_list(out, value, 3);
        out += ",\n";
      };
      text_member("pmtiles", c.pmtiles);
      text_member("sourceBuild", c.source_build);
      list_member("terrainFiles", c.terrain_files);
      text_member("terrainTerrarium", c.terrain_terrarium);
      text_member("terrainHypsometric", c.terrain_hypsometric);
      list_member("agglomerationFiles", c.agglomeration_files);
      text_member("peakFile", c.peak_file);
      // The last flag drops the comma; a member added after this one must take the flag over, or
      // the JSON breaks.
      text_member("railwayFile", c.railway_file, true);
      indent(out, 2);
      // The increment comes first, so n counts the countries written: of two, the first gives 1 <
      // 2 and a comma, the second none.
      out += ++n < m.countries.size() ? "},\n" : "}\n";
    }
    out += "  }";
  }
  out += ",\n  \"worldBuild\": ";
  json::append_string(out, m.world_build);
  out += "\n}";
  return out;
}

OaciMetadata read_oaci_metadata(const std::optional<std::filesystem::path>& data_dir) noexcept {
  if (!data_dir) return {};
  try {
    auto parsed = parse_oaci_metadata(fs::read_file(*data_dir / kMetadataFile));
    return parsed ? std::move(*parsed) : OaciMetadata{};
  } catch (...) {
    return {};
  }
}

void write_oaci_metadata(const std::optional<std::filesystem::path>& data_dir, const OaciMetadata& metadata) {
  if (!data_dir) throw std::runtime_error("dossier DATA OACI non initialisé");
  // Serialized before the file is touched, so a failure here leaves the file as it was.
  const std::string text = serialize_oaci_metadata(metadata);
  try {
    fs::write_file_atomic(*data_dir / kMetadataFile, text);
  } catch (const std::system_error& e) {
    throw std::runtime_error("écriture metadata OACI: " + e.code().message());
  }
}

namespace detail {
std::mutex& metadata_mutex() noexcept { return g_metadata_mutex; }
bool metadata_poisoned() noexcept { return g_metadata_poisoned.load(); }
void poison_metadata() noexcept { g_metadata_poisoned.store(true); }
}  // namespace detail

}  // namespace skarvel::oaci_data
