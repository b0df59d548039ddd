/*
 * Keeps the JSON record of installed layer files in step with the folder it describes. The scan
 * loads the record, lists the folder, drops entries whose file is gone, adopts layer files that
 * have no entry, and saves only when something changed. Loading and reconciling run without the
 * lock; LayerMetadataGuard covers the rewrite, which first reads the record again to see whether
 * it was replaced meanwhile. Parsing is all or nothing, so one malformed member discards the whole
 * document. The mutex and the poison flag are shared by the whole process.
 */
#include "geojson_data/metadata.hpp"

#include "airac/airac.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/folder.hpp"
#include "geojson_data/timestamps.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>
#include <unordered_set>

namespace skarvel::geojson_data {
namespace bj = boost::json;
namespace {

// A member read failed: the whole document is unreadable.
struct Unreadable {};

// Absent and null both mean no value, but a wrong type voids the document: "source": 3 throws,
// "source": null does not.
std::optional<std::string> opt_string(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw Unreadable{};
  return std::string(v->get_string());
}

// Unlike opt_string, null is refused here too.
std::string req_string(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) throw Unreadable{};
  return std::string(v->get_string());
}

std::optional<std::uint64_t> opt_u64(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  // Boost.JSON holds integers that fit in int64 as int64, so an ordinary size such as 42 arrives
  // through this branch; the uint64 one serves larger values.
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  throw Unreadable{};  // negative, fractional or not a number
}

InstalledFileMeta read_entry(const bj::value& v) {
  if (!v.is_object()) throw Unreadable{};
  const auto& o = v.get_object();
  InstalledFileMeta e;
  e.key = req_string(o, "key");
  e.country = opt_string(o, "country");
  e.file = req_string(o, "file");
  e.downloaded_at = req_string(o, "downloadedAt");
  e.airac_cycle = opt_string(o, "airacCycle");
  e.size = opt_u64(o, "size");
  // Without this member the entry keeps the default of InstalledFileMeta; an explicit null is not
  // a bool and voids the document.
  if (const auto* a = o.if_contains("active")) {
    if (!a->is_bool()) throw Unreadable{};
    e.active = a->get_bool();
  }
  e.source = opt_string(o, "source");
  e.sha256 = opt_string(o, "sha256");
  return e;
}

void put_key(std::string& out, int indent, std::string_view key) {
  out.append(static_cast<std::size_t>(indent), ' ');
  json::append_string(out, key);
  out += ": ";
}

void put_opt_string(std::string& out, const std::optional<std::string>& v) {
  if (v) json::append_string(out, *v);
  else out += "null";
}

// The second code arises when a component of the path is a plain file; then the record cannot
// exist either.
bool is_missing(const std::system_error& e) {
  return e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory;
}

char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cases ASCII letters only, independent of the locale, before the code is tested: "fr" gives
// "FR".
std::optional<std::string> as_country(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = ascii_upper(c);
  if (!is_country_code(s)) return std::nullopt;
  return s;
}

int compare_text(std::string_view a, std::string_view b) noexcept {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A function-local static is built on first use, in a thread-safe way, so the lock works whatever
// the initialisation order of other globals.
std::mutex& metadata_mutex() {
  static std::mutex m;
  return m;
}
std::atomic<bool>& metadata_poisoned() {
  static std::atomic<bool> p{false};
  return p;
}

// The entry of a layer file found without one.
InstalledFileMeta adopted_entry(const std::filesystem::path& dir, const std::string& name, std::uint64_t size,
                                const std::string& country) {
  InstalledFileMeta e;
  // For "fr_asp.geojson" the underscore is at 2, so three characters from 3 give "asp". The caller
  // has already had the name accepted by layer_file_country.
  e.key = name.substr(name.find('_') + 1, 3);
  e.country = country;
  e.file = name;
  const auto info = query_file(dir / name);
  // The modification time stands in for the unknown download time, and the AIRAC cycle below is
  // derived from it, not from the file's content. The source and digest stay unset.
  e.downloaded_at = info ? format_timestamp(info->modified) : now_rfc3339();
  if (auto t = parse_rfc3339(e.downloaded_at)) e.airac_cycle = airac::airac_cycle_id(*t);
  e.size = size;
  e.active = true;
  return e;
}

}  // namespace

std::optional<InstalledMetadata> parse_installed_metadata(std::string_view text) {
  bj::value root;
  try {
    root = json::parse_strict(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!root.is_object()) return std::nullopt;
  const auto& o = root.get_object();
  try {
    InstalledMetadata m;
    m.country = opt_string(o, "country");
    m.updated_at = opt_string(o, "updatedAt");
    if (const auto* files = o.if_contains("files")) {
      // A missing list is an empty one, but a list of another type, null included, makes the
      // document unreadable.
      if (!files->is_array()) return std::nullopt;
      for (const auto& f : files->get_array()) m.files.push_back(read_entry(f));
    }
    return m;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

// Writes the members in a fixed order with two-space indentation. Absent values are written as
// null rather than left out, and the optional readers above turn null back into no value. A member
// added here also needs its line in read_entry, or it is lost at the next rewrite.
std::string serialize_installed_metadata(const InstalledMetadata& m) {
  std::string out = "{\n";
  put_key(out, 2, "country");
  put_opt_string(out, m.country);
  out += ",\n";
  put_key(out, 2, "updatedAt");
  put_opt_string(out, m.updated_at);
  out += ",\n";
  put_key(out, 2, "files");
  if (m.files.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < m.files.size(); ++i) {
      const auto& e = m.files[i];
      out += "    {\n";
      put_key(out, 6, "key");
      json::append_string(out, e.key);
      out += ",\n";
      put_key(out, 6, "country");
      put_opt_string(out, e.country);
      out += ",\n";
      put_key(out, 6, "file");
      json::append_string(out, e.file);
      out += ",\n";
      put_key(out, 6, "downloadedAt");
      json::append_string(out, e.downloaded_at);
      out += ",\n";
      put_key(out, 6, "airacCycle");
      put_opt_string(out, e.airac_cycle);
      out += ",\n";
      put_key(out, 6, "size");
      out += e.size ? std::to_string(*e.size) : std::string("null");
      out += ",\n";
      put_key(out, 6, "active");
      out += e.active ? "true" : "false";
      out += ",\n";
      put_key(out, 6, "source");
      put_opt_string(out, e.source);
      out += ",\n";
      put_key(out, 6, "sha256");
      put_opt_string(out, e.sha256);
      out += "\n    }";
      out += i + 1 < m.files.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

MetadataRead load_installed_metadata(const std::filesystem::path& dir) {
  MetadataRead r;
  std::string text;
  try {
    text = fs::read_file(dir / std::string(kMetadataFileName));
  } catch (const std::system_error& e) {
    // A missing record is a normal state: the result is empty without an error, and a scan may
    // then create the file.
    if (!is_missing(e)) {
      r.disk_error = true;
      r.error = "lecture metadata: " + std::string(e.what());
    }
    return r;
  }
  // Text that does not parse leaves the record empty and disk_error false, so a scan rebuilds the
  // entries from the folder.
  if (auto m = parse_installed_metadata(text)) r.metadata = std::move(*m);
  return r;
}

InstalledMetadata read_installed_metadata(const std::filesystem::path& dir) {
  return load_installed_metadata(dir).metadata;
}

// Takes no lock itself; the scan calls it while holding LayerMetadataGuard. Returns the error
// text, or nothing on success.
std::optional<std::string> write_installed_metadata(const std::filesystem::path& dir, const InstalledMetadata& m) {
  try {
    fs::create_private_dirs(dir);
  } catch (const std::exception& e) {
    return "création dossier données: " + std::string(e.what());
  }
  const std::string text = serialize_installed_metadata(m);
  try {
    fs::write_file_atomic(dir / std::string(kMetadataFileName), text);
  } catch (const std::exception& e) {
    return "écriture metadata: " + std::string(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> entry_country(const InstalledFileMeta& entry) {
  // The recorded country wins when it is a valid code after trimming: " fr " gives "FR". Otherwise
  // the part of the file name before the underscore is tried, so "de_asp.geojson" gives "DE".
  if (entry.country)
    if (auto c = as_country(trim_unicode_space(*entry.country))) return c;
  const std::string_view file = entry.file;
  return as_country(file.substr(0, file.find('_')));
}

int compare_installed_entries(const InstalledFileMeta& a, const InstalledFileMeta& b) {
  const auto ca = entry_country(a), cb = entry_country(b);
  // Entries without a country sort before those with one. The country compared is the normalised
  // one, so "fr" and "FR" are equal and the key, then the file name, decides.
  if (ca.has_value() != cb.has_value()) return ca ? 1 : -1;
  if (ca) {
    if (int c = compare_text(*ca, *cb)) return c;
  }
  if (int c = compare_text(a.key, b.key)) return c;
  return compare_text(a.file, b.file);
}

void sort_installed_entries(std::vector<InstalledFileMeta>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return compare_installed_entries(a, b) < 0; });
}

// The mutex is not recursive: a thread that already holds a guard must not create another. The
// count of uncaught exceptions is kept so that a guard created during unwinding does not blame
// itself for an older exception.
LayerMetadataGuard::LayerMetadataGuard()
    : lock_(metadata_mutex()), exceptions_at_entry_(std::uncaught_exceptions()) {}

LayerMetadataGuard::~LayerMetadataGuard() {
  // Entering with 0 and leaving with 1 means an exception is ending this scope; 1 and 1 does not.
  // The flag is set before lock_ is released, so the next holder sees it, and it stays set until
  // clear_poison.
  if (std::uncaught_exceptions() > exceptions_at_entry_) metadata_poisoned().store(true);
}

bool LayerMetadataGuard::poisoned() const noexcept { return metadata_poisoned().load(); }
void LayerMetadataGuard::clear_poison() noexcept { metadata_poisoned().store(false); }

namespace {

// Steps 4 and 5 of the scan on a record read from disk: whether anything changed.
bool reconcile(const std::filesystem::path& dir, InstalledMetadata& m, const FolderListing& listing) {
  const std::size_t before = m.files.size();
  std::erase_if(m.files, [&](const InstalledFileMeta& e) { return !listing.files.contains(e.file); });
  bool changed = m.files.size() != before;
  // These views point into the strings of m.files, so the set may be used only until that vector
  // changes. That is why the missing names are collected in full before the first push_back.
  std::unordered_set<std::string_view> named;
  for (const auto& e : m.files) named.insert(e.file);
  std::vector<std::pair<std::string, std::uint64_t>> found;
  for (const auto& [name, size] : listing.files)
    if (!named.contains(name)) found.emplace_back(name, size);
  // The listing is an unordered map; sorting by name makes the order of adoption repeatable.
  std::sort(found.begin(), found.end());
  for (const auto& [name, size] : found) {
    // Other files in the folder, such as a leftover temporary download, yield no country and are
    // passed over.
    if (auto country = layer_file_country(name)) {
      m.files.push_back(adopted_entry(dir, name, size, *country));
      changed = true;
    }
  }
  // A record that needed no change keeps the order it had on disk.
  if (changed && m.files.size() >= 2) sort_installed_entries(m.files);
  return changed;
}

}  // namespace

InstalledMetadata scan_installed_layer_files(const std::filesystem::path& dir) {
  MetadataRead read = load_installed_metadata(dir);
  const FolderListing listing = list_layer_folder(dir);
  // With a partial listing, files that were merely not read would look deleted and lose their
  // entries, so the record is returned as it was loaded.
  if (!listing.complete) {
    log_err("[DATA] métadonnées non réécrites: " + log_escape(listing.error));
    return std::move(read.metadata);
  }
  // Reconciled on a copy, because the record as first read is compared with the fresh one below.
  InstalledMetadata m = read.metadata;
  if (!reconcile(dir, m, listing)) return m;
  // The file exists but could not be read. Saving now would replace its entries with adopted ones
  // that lack source and digest, so the result is only returned.
  if (read.disk_error) {
    log_err("[DATA] métadonnées non réécrites: " + log_escape(read.error));
    return m;
  }
  LayerMetadataGuard guard;
  // An earlier holder left its guard through an exception, so the record on disk may not match
  // what it was doing; the scan does not write over it.
  if (guard.poisoned()) return m;
  // Rewritten meanwhile (an update run holding the lock): a copy reconciled from the older
  // record would undo that change; the next scan reconciles the new one.
  const MetadataRead fresh = load_installed_metadata(dir);
  if (fresh.disk_error || fresh.metadata != read.metadata) return m;
  // A failed save is only logged: the caller still gets the reconciled record, and a later scan
  // finds the same difference and tries again.
  if (auto err = write_installed_metadata(dir, m)) log_err("[DATA] métadonnées non réécrites: " + log_escape(*err));
  return m;
}

}  // namespace skarvel::geojson_data
