/*
 * Turns the texts of the two layer catalogues into records and derives from them the address of
 * the file to download. The manifest is read strictly: the first shape error throws, with the path
 * of the member carried down through the helpers. The bucket listing is searched as plain text
 * instead, and entries that cannot be read are passed over. The file choice looks in the manifest
 * first and builds an openAIP address only when the country's package does not list the layer.
 */
#include "geojson_data/sources.hpp"

#include "core/distribution_address.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "geojson_data/catalogue.hpp"

#include <boost/json.hpp>

#include <stdexcept>

namespace skarvel::geojson_data {
namespace bj = boost::json;
namespace {

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Shape errors name the member, for example `countries.FR.files[1].path: texte attendu`.
[[noreturn]] void invalid(const std::string& where, std::string_view what) {
  throw std::runtime_error(where + ": " + std::string(what));
}

const bj::value* member(const bj::object& o, std::string_view key) { return o.if_contains(key); }

// An empty text passes: only a missing member or another JSON type is refused, null included.
std::string need_string(const bj::object& o, std::string_view key, const std::string& where) {
  const auto* v = member(o, key);
  if (!v) invalid(where + "." + std::string(key), "champ manquant");
  if (!v->is_string()) invalid(where + "." + std::string(key), "texte attendu, trouvé " + json::describe(*v));
  return std::string(v->get_string());
}

std::optional<std::string> opt_string(const bj::object& o, std::string_view key, const std::string& where) {
  const auto* v = member(o, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid(where + "." + std::string(key), "texte attendu, trouvé " + json::describe(*v));
  return std::string(v->get_string());
}

// Boost.JSON keeps an integer that fits as int64 and uses uint64 only above that range, so both
// kinds are accepted: 5 arrives as int64, 9223372036854775808 as uint64. A negative number or a
// double such as 5.0 is refused.
std::optional<std::uint64_t> opt_u64(const bj::object& o, std::string_view key, const std::string& where) {
  const auto* v = member(o, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  invalid(where + "." + std::string(key), "entier positif attendu, trouvé " + json::describe(*v));
}

const bj::object& need_object(const bj::value& v, const std::string& where) {
  if (!v.is_object()) invalid(where, "objet attendu, trouvé " + json::describe(v));
  return v.get_object();
}

// The parser's message with the line and column where it stopped.
std::string syntax_error_text(std::string_view text, const std::string& message) {
  // The parser's exception carries only a message, so the text is scanned a second time to find
  // where it stopped.
  const json::StopPosition at = json::parse_stop_position(text);
  if (at.complete) return message;  // a key given twice: the text itself is well-formed
  return message + json::position_text(at);
}

// Accepts decimal digits after at most one "+": "+12" gives 12, while "", "+" and "12 " give
// nothing.
std::optional<std::uint64_t> parse_size(std::string_view s) noexcept {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161, a last digit 5 gives exactly UINT64_MAX and passes; for 6 the limit
    // drops to 1844674407370955160 and the text is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement is not itself replaced again. `from`
    // must not be empty.
    pos += to.size();
  }
}

}  // namespace

ExportIndex index_export_objects(const std::vector<ExportObject>& objects) {
  ExportIndex index;
  for (const auto& o : objects) index.insert_or_assign(o.key, o);
  return index;
}

// The answer points into `countries`, which must stay alive and unchanged while it is used.
std::optional<AeroFileRef> find_aero_file(const AeroCountries& countries, std::string_view country,
                                          std::string_view key) {
  const auto it = countries.find(std::string(country));
  if (it == countries.end()) return std::nullopt;
  for (const auto& f : it->second.files)
    if (f.key == key) return AeroFileRef{&it->second, &f};
  return std::nullopt;
}

std::string aero_base_url(const Endpoints& endpoints) {
  // The pilot's distribution address covers the aeronautical layers published under it.
  if (std::string chosen = distribution_address(DistributionKind::map); !chosen.empty()) return chosen + "/oaci/v1";
  const std::string_view trimmed = trim_unicode_space(endpoints.aero_base);
  if (trimmed.empty() || !fs::is_valid_utf8(trimmed)) return Endpoints::builtin().aero_base;
  return std::string(trimmed);
}

std::string openaip_exports_url(const Endpoints& endpoints) {
  return without_trailing_slashes(endpoints.openaip_exports) + "/openaip-system-exports";
}

AeroManifest parse_aero_manifest(std::string_view text) {
  bj::value root;
  try {
    root = json::parse_strict(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(syntax_error_text(text, e.what()));
  }
  AeroManifest m;
  const auto& o = need_object(root, "racine");
  const auto* countries = member(o, "countries");
  // Without the member the manifest is empty, but `"countries": null` is an error, since
  // `need_object` refuses it. `files` below follows the same rule.
  if (!countries) return m;
  for (const auto& [code, package_value] : need_object(*countries, "countries")) {
    const std::string where = "countries." + std::string(code);
    const auto& p = need_object(package_value, where);
    AeroPackage package;
    package.cycle = need_string(p, "cycle", where);
    if (const auto* files = member(p, "files")) {
      if (!files->is_array()) invalid(where + ".files", "liste attendue, trouvé " + json::describe(*files));
      std::size_t i = 0;
      for (const auto& fv : files->get_array()) {
        const std::string fwhere = where + ".files[" + std::to_string(i++) + "]";
        const auto& f = need_object(fv, fwhere);
        AeroFile file;
        file.key = need_string(f, "key", fwhere);
        file.path = need_string(f, "path", fwhere);
        file.size = opt_u64(f, "size", fwhere);
        file.sha256 = opt_string(f, "sha256", fwhere);
        package.files.push_back(std::move(file));
      }
    }
    m.countries.emplace(std::string(code), std::move(package));
  }
  return m;
}

std::string write_aero_manifest(const AeroManifest& m) {
  bj::object countries;
  for (const auto& [code, package] : m.countries) {
    bj::array files;
    for (const auto& f : package.files) {
      bj::object o{{"key", f.key}, {"path", f.path}};
      // Absent values are left out instead of written as null; the reader treats both alike.
      if (f.size) o["size"] = *f.size;
      if (f.sha256) o["sha256"] = *f.sha256;
      files.push_back(std::move(o));
    }
    countries[code] = bj::object{{"cycle", package.cycle}, {"files", std::move(files)}};
  }
  return json::write_pretty(bj::object{{"countries", std::move(countries)}});
}

std::string form_encode(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 positive, so `c >> 4` stays a valid index into `hex`.
  // Since a space becomes "+", a real plus must be escaped: "a+b c" gives "a%2Bb+c", and "é" in
  // UTF-8 gives "%C3%A9".
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Matches the bare tag only: one with attributes is not found, and an opening tag without a later
// closing one gives nothing.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string s(text.substr(from, end - from));
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  // Decoding this one earlier would decode twice: "&amp;lt;" has to end as "&lt;", not as "<".
  replace_all(s, "&amp;", "&");
  return s;
}

std::optional<ExportObject> parse_listing_entry(std::string_view piece) {
  auto key = xml_tag_text(piece, "Key");
  if (!key) return std::nullopt;
  ExportObject o;
  o.key = std::move(*key);
  // An unreadable size leaves `size` empty and still keeps the object; only a missing key drops
  // it.
  if (auto size = xml_tag_text(piece, "Size")) o.size = parse_size(*size);
  return o;
}

ListingPage parse_exports_listing_page(std::string_view text) {
  constexpr std::string_view marker = "<Contents>";
  ListingPage page;
  auto pos = text.find(marker);
  while (pos != std::string_view::npos) {
    const auto from = pos + marker.size();
    const auto next = text.find(marker, from);
    // Each piece ends where the next marker starts, so an entry without a key cannot borrow its
    // neighbour's. The last piece runs to the end of the text.
    const auto piece = text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    if (auto o = parse_listing_entry(piece)) page.objects.push_back(std::move(*o));
    pos = next;
  }
  if (xml_tag_text(text, "IsTruncated") == std::optional<std::string>("true"))
    page.continuation_token = xml_tag_text(text, "NextContinuationToken");
  return page;
}

std::string invalid_package_path_text(std::string_view path) {
  return "chemin de paquet invalide: " + std::string(path);
}

bool is_safe_package_path(std::string_view path) noexcept {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find("://") != std::string_view::npos)
    return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    // After a trailing slash `start` equals the length, where `substr` gives an empty part without
    // throwing, so "a/" is refused just as "a//b" is. Dots are refused only as a whole part:
    // "a/..b" passes.
    const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

PublishedFile layer_file_url(const Endpoints& endpoints, std::string_view country, std::string_view key,
                             std::string_view file_name, std::optional<std::uint64_t> listed_size,
                             const AeroCountries* manifest, std::string_view current_cycle) {
  PublishedFile out;
  if (manifest) {
    if (auto ref = find_aero_file(*manifest, country, key)) {
      // A bad path stops the choice with an exception; it does not fall back to the openAIP
      // export.
      if (!is_safe_package_path(ref->file->path)) throw std::runtime_error(invalid_package_path_text(ref->file->path));
      out.url = without_trailing_slashes(aero_base_url(endpoints)) + "/" + ref->file->path;
      out.size = ref->file->size;
      out.sha256 = ref->file->sha256;
      out.cycle = ref->package->cycle;
      out.source = std::string(kSourceSia);
      return out;
    }
  }
  // `sha256` stays empty on this branch, as the listing records hold no digest.
  out.url = openaip_exports_url(endpoints) + "/" + std::string(file_name);
  out.size = listed_size;
  out.cycle = std::string(current_cycle);
  out.source = std::string(kSourceOpenAip);
  return out;
}

}  // namespace skarvel::geojson_data
