/*
 * Computes what the data panel shows by setting the installed layer files against the published
 * catalogues and the current AIRAC cycle, then writes the result as JSON. The scan of the folder's
 * record comes first and supplies the installed entries; the listing and the manifest decide which
 * layers count as published. Each known country gets a summary, and the requested country also
 * gets one row per published layer. The same currency rule serves these rows and the update run,
 * which uses it to choose its downloads. Outcomes handed in by a run take precedence over the
 * state computed for a row.
 */
#include "geojson_data/status.hpp"

#include "airac/airac.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "geojson_data/folder.hpp"
#include "geojson_data/timestamps.hpp"

#include <algorithm>
#include <unordered_set>

namespace skarvel::geojson_data {
namespace {

// Gives nothing when the file cannot be queried, which callers treat as an unknown date.
std::optional<std::string> modified_text(const std::filesystem::path& path) {
  if (auto info = query_file(path)) return format_timestamp(info->modified);
  return std::nullopt;
}

// The SIA part of the currency rule.
bool sia_file_is_current(const std::optional<std::string>& recorded_source, const std::optional<std::string>& cycle,
                         const InstalledFileMeta* entry, const std::filesystem::path& path,
                         std::string_view package_cycle, const std::optional<std::string>& published_digest) {
  // A file without an entry, or recorded under another source or none, is out of date here
  // whatever its cycle, so a file from openAIP is replaced once the manifest offers that layer.
  if (!entry || recorded_source != std::optional<std::string>(std::string(kSourceSia))) return false;
  // The cycle must be equal, not merely as recent: with a package at 2603, a file of 2604 is out
  // of date too.
  if (!cycle || *cycle != package_cycle) return false;
  // Without a published digest there is nothing to compare, so the source and the cycle settle it.
  if (!published_digest) return true;
  const auto digest = installed_file_digest(entry, path);
  // An unreadable file without a recorded digest gives no digest and so counts as out of date.
  return digest && digest_matches(*digest, *published_digest);
}

// Sorting first is required, as std::unique removes only adjacent duplicates.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

CountryFileStatus file_status(const PublishedLayer& layer, std::string state, std::optional<std::uint64_t> size) {
  return CountryFileStatus{layer.key, layer.label, layer.file, std::move(state), size};
}

// The pointer leads into the caller's vector, so it holds only while that vector lives and is not
// changed.
const InstalledFileMeta* first_entry(const std::vector<InstalledFileMeta>& entries, auto&& matches) {
  for (const auto& e : entries)
    if (matches(e)) return &e;
  return nullptr;
}

// The installed entries by file name, in record order, each with its country.
class EntryIndex {
 public:
  // Stores pointers to the entries rather than copies, so the vector must outlive the index and
  // stay unchanged. The country is worked out once per entry here instead of at every lookup.
  explicit EntryIndex(const std::vector<InstalledFileMeta>& entries) {
    for (const auto& e : entries) by_file_[e.file].push_back({&e, entry_country(e)});
  }
  /// The first entry of that file attributed to that country.
  const InstalledFileMeta* find(const std::string& file, std::string_view country) const {
    const auto it = by_file_.find(file);
    if (it == by_file_.end()) return nullptr;
    // An entry whose country could not be determined is passed over and matches no country.
    for (const auto& [entry, c] : it->second)
      if (c && *c == country) return entry;
    return nullptr;
  }

 private:
  std::unordered_map<std::string, std::vector<std::pair<const InstalledFileMeta*, std::optional<std::string>>>> by_file_;
};

// installed_cycle, querying the file's time only when the entry does not settle it.
std::optional<std::string> present_file_cycle(const InstalledFileMeta* entry, const std::filesystem::path& path) {
  // Repeats the first two choices of installed_cycle, and must stay in step with them: a recorded
  // cycle or a readable download date already gives the answer, so the file's date is not needed.
  if (entry && (entry->airac_cycle || parse_rfc3339(entry->downloaded_at))) return installed_cycle(entry, std::nullopt);
  return installed_cycle(entry, modified_text(path));
}

// Sums up one country. Each published layer is sorted into missing or present, and the present
// ones yield the oldest installed cycle and the need for an update. The order of the early returns
// matters: nothing published is settled before nothing installed.
CountryDataStatus country_status(std::string_view country, const std::filesystem::path& dir,
                                 const EntryIndex& entries, const FolderListing& listing,
                                 const StatusInputs& in, const std::string& current) {
  CountryDataStatus s;
  s.country = std::string(country);
  s.current_cycle = current;
  const auto published = list_published_layers(country, in.manifest, in.listing);
  if (published.empty()) {
    s.state = "no-data";
    s.message = "no aeronautical data published";
    return s;
  }
  // Stays null when there is no manifest or the country is not in it; the choice between the two
  // currency rules below depends on this.
  const AeroPackage* package = nullptr;
  if (in.manifest)
    if (auto it = in.manifest->find(std::string(country)); it != in.manifest->end()) package = &it->second;
  bool needs_update = false;
  bool any_cycle_known = false;
  std::optional<std::string> oldest;
  std::vector<CountryFileStatus> present;
  for (const auto& layer : published) {
    const auto found = listing.files.find(layer.file);
    if (found == listing.files.end()) {
      s.missing_files.push_back(file_status(layer, "missing", layer.size));
      continue;
    }
    // The state is set in advance because this list is used only as the updated files, should an
    // update prove necessary. The published size is preferred to the size on disk.
    present.push_back(file_status(layer, "update-available", layer.size ? layer.size : found->second));
    const InstalledFileMeta* entry = entries.find(layer.file, country);
    const auto path = dir / layer.file;
    const auto cycle = present_file_cycle(entry, path);
    // With a package, the layers found in the manifest are judged by the SIA rule. One that fails
    // is enough to mark the whole country for an update.
    if (package)
      if (auto ref = find_aero_file(*in.manifest, country, layer.key))
        if (!sia_file_is_current(entry ? entry->source : std::nullopt, cycle, entry, path, package->cycle,
                                 ref->file->sha256))
          needs_update = true;
    if (cycle) {
      any_cycle_known = true;
      // Cycles are compared as text, which puts four-digit AIRAC ids in order of time: "2602"
      // sorts before "2603".
      if (!oldest || *cycle < *oldest) oldest = cycle;
    }
  }
  // At this point every published layer is in missing_files. The list is emptied because the state
  // already says that nothing is installed, while a partly installed country keeps its list.
  if (present.empty()) {
    s.state = "not-installed";
    s.message = "data not installed";
    s.missing_files.clear();
    return s;
  }
  // Outside the manifest the installed cycles are compared with the current one.
  if (needs_update || (!package && (!any_cycle_known || (oldest && *oldest < current)))) s.updated_files = present;
  // A missing layer counts as an update even when the files present are current. For instance,
  // four current files out of five published give "update-available" with one missing file and no
  // updated ones.
  if (!s.updated_files.empty() || !s.missing_files.empty()) {
    s.state = "update-available";
    s.message = "new data available";
  } else {
    s.state = "current";
    s.message = "data up to date";
  }
  // The country is shown at its oldest cycle: files of 2602 and 2603 give 2602. It stays empty if
  // no file's cycle is known.
  s.installed_cycle = oldest;
  if (package) s.package_version = package_version(*package);
  return s;
}

// --- JSON text with the keys in their fixed order ---------------------------------------

template <class T, class Fn>
void array(std::string& out, const std::vector<T>& items, Fn&& each) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    each(out, items[i]);
  }
  out.push_back(']');
}

void write_country_file(std::string& out, const CountryFileStatus& f) {
  json::ObjectWriter o(out);
  o.str("key", f.key);
  o.str("label", f.label);
  o.str("file", f.file);
  o.str("state", f.state);
  o.opt_uint("size", f.size);
}

void write_country(std::string& out, const CountryDataStatus& c) {
  json::ObjectWriter o(out);
  o.str("country", c.country);
  o.str("state", c.state);
  o.str("message", c.message);
  o.opt_str("installedCycle", c.installed_cycle);
  o.str("currentCycle", c.current_cycle);
  array(o.key("updatedFiles"), c.updated_files, write_country_file);
  array(o.key("missingFiles"), c.missing_files, write_country_file);
  o.opt_str("packageVersion", c.package_version);
}

void write_file(std::string& out, const GeojsonFileStatus& f) {
  json::ObjectWriter o(out);
  o.str("key", f.key);
  o.str("label", f.label);
  o.str("country", f.country);
  o.str("file", f.file);
  o.str("url", f.url);
  o.str("source", f.source);
  o.str("origin", f.origin);
  o.boolean("active", f.active);
  o.boolean("installedExists", f.installed_exists);
  o.opt_uint("installedSize", f.installed_size);
  o.opt_str("installedModified", f.installed_modified);
  o.opt_str("installedCycle", f.installed_cycle);
  o.boolean("published", f.published);
  o.opt_uint("publishedSize", f.published_size);
  o.str("state", f.state);
  o.opt_str("message", f.message);
}

void write_installed(std::string& out, const InstalledLayerFile& f) {
  json::ObjectWriter o(out);
  o.str("key", f.key);
  o.str("label", f.label);
  o.str("country", f.country);
  o.str("file", f.file);
  o.str("downloadedAt", f.downloaded_at);
  o.opt_str("airacCycle", f.airac_cycle);
  o.boolean("active", f.active);
  o.boolean("exists", f.exists);
  o.opt_uint("size", f.size);
  o.opt_str("modified", f.modified);
}

void write_text(std::string& out, const std::string& s) { json::append_string(out, s); }

}  // namespace

// A layer is published if the manifest has it for the country, or else if it is an openAIP layer
// that the listing does not rule out. The result follows kCatalogue's order, which the status rows
// and the planned downloads keep.
std::vector<PublishedLayer> list_published_layers(std::string_view country, const AeroCountries* manifest,
                                                  const ExportIndex* listing) {
  std::vector<PublishedLayer> out;
  for (const auto& layer : kCatalogue) {
    PublishedLayer p = describe_layer(country, layer);
    const ExportObject* listed = nullptr;
    if (listing)
      if (auto it = listing->find(p.file); it != listing->end()) listed = &it->second;
    if (manifest) {
      if (auto ref = find_aero_file(*manifest, country, layer.key)) {
        // The manifest's size comes first, the listing's fills in when the manifest gives none,
        // and otherwise the size stays unknown.
        p.size = ref->file->size ? ref->file->size : (listed ? listed->size : std::nullopt);
        out.push_back(std::move(p));
        continue;
      }
    }
    // Layers from another source are published through the manifest alone, so without a manifest
    // entry they are left out.
    if (layer.source != kSourceOpenAip) continue;
    // Without a listing nothing shows which files exist, so every openAIP layer is kept, with no
    // size. With one, only the files it names are kept.
    if (!listing) {
      out.push_back(std::move(p));
    } else if (listed) {
      p.size = listed->size;
      out.push_back(std::move(p));
    }
  }
  return out;
}

// The sources are tried from the most to the least specific. A download date that does not parse
// is passed over rather than treated as a failure, so the file's own date can still answer.
std::optional<std::string> installed_cycle(const InstalledFileMeta* entry, const std::optional<std::string>& modified) {
  if (entry && entry->airac_cycle) return entry->airac_cycle;
  if (entry)
    if (auto t = parse_rfc3339(entry->downloaded_at)) return airac::airac_cycle_id(*t);
  if (modified)
    if (auto t = parse_rfc3339(*modified)) return airac::airac_cycle_id(*t);
  return std::nullopt;
}

// The file is read and hashed only if no digest is recorded, which spares reading every file for
// each status.
std::optional<std::string> installed_file_digest(const InstalledFileMeta* entry, const std::filesystem::path& path) {
  if (entry && entry->sha256) return entry->sha256;
  try {
    return crypto::sha256_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Chooses the rule by the published file's source, not by where the installed file came from.
bool installed_file_is_current(const std::optional<std::string>& recorded_source,
                               const std::optional<std::string>& cycle, const InstalledFileMeta* entry,
                               const std::filesystem::path& path, const PublishedFile& published,
                               std::string_view current_cycle) {
  if (published.source == kSourceSia)
    return sia_file_is_current(recorded_source, cycle, entry, path, published.cycle, published.sha256);
  // A cycle later than the current one passes as well; an unknown cycle does not.
  return cycle && *cycle >= current_cycle;
}

// Sorting makes the version independent of the order of the package's files. A file without a
// digest still adds its line: keys b (digest "12") and a (no digest) give "a=", a line feed and
// "b=12", which are hashed together. The version therefore changes when a file is added or
// removed, or its digest changes.
std::string package_version(const AeroPackage& package) {
  std::vector<std::string> lines;
  for (const auto& f : package.files) lines.push_back(f.key + "=" + f.sha256.value_or(""));
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += lines[i];
  }
  return package.cycle + ":" + crypto::sha256_hex(joined).substr(0, 12);
}

GeojsonDataStatus compute_country_data_status(const std::filesystem::path& dir, const Endpoints& endpoints,
                                              const StatusInputs& in) {
  GeojsonDataStatus st;
  // Computed once from the caller's instant, so that every part of the status is held against the
  // same cycle.
  const std::string current = airac::airac_cycle_id(in.now);
  st.country = in.country;
  // The scan runs before the folder is listed because it may rewrite the record. The entries are
  // held by reference, and the index below points into them, so scanned must live to the end of
  // the function.
  const InstalledMetadata scanned = scan_installed_layer_files(dir);
  const auto& entries = scanned.files;
  st.installed_country = scanned.country;

  for (const auto& e : entries)
    if (auto c = entry_country(e)) st.installed_countries.push_back(*c);
  sort_unique(st.installed_countries);

  for (const auto& e : entries) {
    auto country = entry_country(e);
    // Entries without a known country are left out here, as they were from the installed
    // countries.
    if (!country) continue;
    InstalledLayerFile f;
    f.key = e.key;
    const auto* layer = find_layer(e.key);
    // A key that the catalogue does not know is shown as its own label.
    f.label = layer ? std::string(layer->label) : e.key;
    f.country = *country;
    f.file = e.file;
    f.downloaded_at = e.downloaded_at;
    f.active = e.active;
    // A recorded name joins the folder only when it is a bare file name.
    if (auto path = installed_file_path(dir, e.file))
      if (auto info = query_file(*path)) {
        f.exists = true;
        f.size = info->size;
        f.modified = format_timestamp(info->modified);
      }
    // Has to follow the file query, because the file's date is the last resort for the cycle. A
    // recorded file that is gone from the folder can still have one from its entry.
    f.airac_cycle = installed_cycle(&e, f.modified);
    st.active_files.push_back(std::move(f));
  }
  std::sort(st.active_files.begin(), st.active_files.end(), [](const auto& a, const auto& b) {
    return std::tie(a.country, a.key, a.file) < std::tie(b.country, b.key, b.file);
  });

  // Counts files per country from the listing's names: three layer files of one country give that
  // country a count of 3.
  if (in.listing)
    for (const auto& [key, object] : *in.listing)
      if (auto c = layer_file_country(key)) {
        st.available_countries.push_back(*c);
        ++st.available_country_files[*c];
      }
  st.available_countries.insert(st.available_countries.end(), st.installed_countries.begin(),
                                st.installed_countries.end());
  // The requested country is added even if neither the listing nor the folder knows it, so it too
  // gets a summary below.
  st.available_countries.push_back(in.country);
  sort_unique(st.available_countries);
  // Needed when the listing is absent or has no file of the country; the count then comes from the
  // layers considered published, and may be 0.
  if (!st.available_country_files.contains(in.country))
    st.available_country_files[in.country] = list_published_layers(in.country, in.manifest, in.listing).size();

  const FolderListing countries_listing = list_layer_folder(dir);
  const EntryIndex index(entries);
  for (const auto& c : st.available_countries)
    st.country_statuses.push_back(country_status(c, dir, index, countries_listing, in, current));

  const FolderListing listing = list_layer_folder(dir);
  for (const auto& layer : list_published_layers(in.country, in.manifest, in.listing)) {
    GeojsonFileStatus f;
    f.key = layer.key;
    f.label = layer.label;
    f.country = in.country;
    f.file = layer.file;
    const auto found = listing.files.find(layer.file);
    f.installed_exists = found != listing.files.end();
    if (f.installed_exists) f.installed_size = found->second;
    const auto path = dir / layer.file;
    f.installed_modified = modified_text(path);
    // Both the key and the file name must match, so an entry recorded under the same key for
    // another file is not used.
    const InstalledFileMeta* entry = first_entry(
        entries, [&](const InstalledFileMeta& e) { return e.key == layer.key && e.file == layer.file; });
    // Unlike the active files above, a row shows no cycle when the file is gone, even if an entry
    // records one.
    if (f.installed_exists) f.installed_cycle = installed_cycle(entry, f.installed_modified);
    // A file without an entry or a recorded source is shown as coming from openAIP.
    f.origin = entry && entry->source ? *entry->source : std::string(kSourceOpenAip);
    f.active = entry ? entry->active : false;
    const ExportObject* listed = nullptr;
    if (in.listing)
      if (auto it = in.listing->find(layer.file); it != in.listing->end()) listed = &it->second;
    // Stays empty when no address can be worked out. The row then gets the plain openAIP address,
    // and an installed file is reported as out of date unless a run outcome says otherwise.
    std::optional<PublishedFile> published;
    try {
      published = layer_file_url(endpoints, in.country, layer.key, layer.file, listed ? listed->size : std::nullopt,
                                 in.manifest, current);
      f.url = published->url;
    } catch (const std::exception&) {
      f.url = openaip_exports_url(endpoints) + "/" + layer.file;
    }
    f.published = (published && published->source == kSourceSia) || listed;
    // The run's own result wins over any comparison. The "OK" prefix is a convention shared with
    // the update run, whose texts such as "OK: installé" map to "current"; anything else is an
    // error. Changing those texts must keep the prefix.
    if (auto outcome = in.layer_outcomes.find(layer.key); outcome != in.layer_outcomes.end()) {
      f.message = outcome->second;
      f.state = outcome->second.starts_with("OK") ? "current" : "error";
    } else if (!f.installed_exists) {
      f.state = "missing";
    } else if (!published) {
      f.state = "update-available";
    } else {
      f.state = installed_file_is_current(entry ? entry->source : std::nullopt, f.installed_cycle, entry, path,
                                          *published, current)
                    ? "current"
                    : "update-available";
    }
    f.source = f.installed_exists ? "cache" : "bundle";
    f.published_size = layer.size;
    st.files.push_back(std::move(f));
  }

  st.data_state = in.data.state;
  st.data_message = in.data.message;
  st.oaci_state = in.map.state;
  st.oaci_message = in.map.message;
  st.catalog_available = in.listing != nullptr;
  st.source_url = openaip_exports_url(endpoints);
  st.airac_cycle = current;
  // A folder name need not be valid UTF-8, while JSON text must be.
  st.cache_dir = text::to_valid_utf8(dir.string());
  st.checked_at = now_rfc3339();
  return st;
}

std::string status_json(const GeojsonDataStatus& s) {
  std::string out;
  {
    // The inner block ends the writer's lifetime before the text is returned. The same holds for
    // the nested counts object, which must be finished before the next key of the outer one.
    json::ObjectWriter o(out);
    o.str("country", s.country);
    o.opt_str("installedCountry", s.installed_country);
    array(o.key("installedCountries"), s.installed_countries, write_text);
    array(o.key("availableCountries"), s.available_countries, write_text);
    {
      json::ObjectWriter counts(o.key("availableCountryFiles"));
      for (const auto& [country, n] : s.available_country_files) counts.key(country) += std::to_string(n);
    }
    o.str("sourceUrl", s.source_url);
    o.boolean("catalogAvailable", s.catalog_available);
    o.str("airacCycle", s.airac_cycle);
    o.str("cacheDir", s.cache_dir);
    o.str("checkedAt", s.checked_at);
    array(o.key("files"), s.files, write_file);
    array(o.key("countryStatuses"), s.country_statuses, write_country);
    array(o.key("activeFiles"), s.active_files, write_installed);
    o.str("dataState", s.data_state);
    o.opt_str("dataMessage", s.data_message);
    o.str("oaciState", s.oaci_state);
    o.opt_str("oaciMessage", s.oaci_message);
  }
  return out;
}

}  // namespace skarvel::geojson_data
