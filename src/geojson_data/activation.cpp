/*
 * Reports a country's layer status and switches its layers on, off or out of the folder. Each
 * command validates the country first, then the two setters edit the metadata record on a blocking
 * worker through change_metadata, which holds the lock from read to write. Refusals travel back as
 * texts and become exceptions only once the lock is released. Every successful command ends in
 * closing_status, which fetches the catalogues without holding that lock.
 */
#include "geojson_data/activation.hpp"

#include "core/runtime.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/folder.hpp"
#include "geojson_data/metadata.hpp"
#include "geojson_data/timestamps.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <unordered_set>

namespace skarvel::geojson_data {
namespace {

std::string checked_country(const std::optional<std::string>& text) {
  auto code = validate_country_code(text);
  if (!code) throw std::runtime_error(std::string(kInvalidCountryText));
  return *code;
}

std::string nothing_installed(const std::string& country) { return country + ": aucune donnée installée"; }

// The closing status: catalogues fetched afresh, no run outcomes.
boost::asio::awaitable<GeojsonDataStatus> closing_status(const LayerContext& ctx, const std::filesystem::path& dir,
                                                         const std::string& country) {
  // The fetches and the index built from them stay in this coroutine's frame, because inputs only
  // points into them while the status is computed.
  CatalogueFetches fetches = co_await join_catalogue_fetches(ctx.sources);
  std::optional<ExportIndex> listing;
  if (fetches.listing) listing = index_export_objects(*fetches.listing);
  StatusInputs inputs;
  inputs.country = country;
  // A catalogue that could not be had is passed on as null, and the status is still computed.
  inputs.listing = listing ? &*listing : nullptr;
  inputs.manifest = fetches.manifest ? &fetches.manifest->countries : nullptr;
  co_return co_await run_blocking([&] { return compute_country_data_status(dir, ctx.sources.endpoints, inputs); });
}

// Deletes one layer file; a file already gone counts as deleted.
std::optional<std::string> delete_layer_file(const std::filesystem::path& dir, const std::string& file) {
  const auto path = installed_file_path(dir, file);
  // The name comes from the record or the folder, so it is checked before it becomes a path to
  // delete.
  if (!path) return installed_file_name_error(file);
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return "suppression " + file + ": " + std::strerror(errno);
  return std::nullopt;
}

// Read, change and write of the record under the layer metadata lock. `change` answers an
// error text to leave the record as it was. Errors are answered, never thrown, so that a
// refused change does not poison the lock.
template <class Change>
std::optional<std::string> change_metadata(const std::filesystem::path& dir, const std::string& country,
                                           Change change) {
  // Taken before the read and held until the write returns, so two changes cannot both start from
  // the same record and lose one of them.
  LayerMetadataGuard guard;
  if (guard.poisoned()) return std::string(kPoisonedLockText);
  MetadataRead read = load_installed_metadata(dir);
  // A record that exists but cannot be read is not replaced by one without it.
  if (read.disk_error) return "lecture metadata: " + read.error;
  // The stamps below are set only after the change is accepted; a refusal returns with nothing
  // written.
  if (auto err = change(read.metadata)) return err;
  read.metadata.updated_at = now_rfc3339();
  read.metadata.country = country;
  return write_installed_metadata(dir, read.metadata);
}

// Deletes recorded files, then unrecorded ones, then the map pack, and drops the entries last. An
// error part way leaves the record on disk untouched, still naming files already deleted; a
// repeated call gets past those because a missing file counts as deleted.
std::optional<std::string> remove_country(const LayerContext& ctx, const std::filesystem::path& dir,
                                          const std::string& country, InstalledMetadata& m) {
  bool removed = false;
  std::unordered_set<std::string> recorded;
  std::vector<InstalledFileMeta> kept;
  for (auto& e : m.files) {
    // The name is copied before the entry may be moved into kept, which would empty it.
    recorded.insert(e.file);
    if (entry_country(e) != country) {
      kept.push_back(std::move(e));
      continue;
    }
    if (auto err = delete_layer_file(dir, e.file)) return err;
    removed = true;
  }
  // Layer files of the country that the record does not name yet: the next scan would adopt
  // them and bring the country back.
  for (const auto& [name, size] : list_layer_folder(dir).files) {
    // A recorded name is skipped even if it looks like this country's: its entry either was
    // handled above or belongs to another country.
    if (recorded.contains(name) || layer_file_country(name) != country) continue;
    if (auto err = delete_layer_file(dir, name)) return err;
    removed = true;
  }
  bool had_map_pack = false;
  try {
    // Caught here because an exception crossing the metadata guard would poison the lock.
    had_map_pack = ctx.remove_map_pack(country);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // A country with a map pack but no layer files still counts as installed.
  if (!removed && !had_map_pack) return nothing_installed(country);
  m.files = std::move(kept);
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<GeojsonDataStatus> check_geojson_updates(const LayerContext& ctx,
                                                                std::optional<std::string> country_arg) {
  const std::string country = checked_country(country_arg);
  const auto dir = ctx.dir();
  co_return co_await closing_status(ctx, dir, country);
}

boost::asio::awaitable<GeojsonDataStatus> set_geojson_country_active(const LayerContext& ctx, std::string country_arg,
                                                                     bool active) {
  const std::string country = checked_country(country_arg);
  const auto dir = ctx.dir();
  // The lambda may capture by reference, since this coroutine stays suspended, with its locals
  // alive, until the work is done.
  auto err = co_await run_blocking([&] {
    return change_metadata(dir, country, [&](InstalledMetadata& m) -> std::optional<std::string> {
      if (!active) return remove_country(ctx, dir, country, m);
      // Set by any recorded layer of the country, even one already active; without one the record
      // is not rewritten.
      bool any = false;
      for (auto& e : m.files)
        if (entry_country(e) == country) e.active = any = true;
      if (!any) return nothing_installed(country);
      return std::nullopt;
    });
  });
  if (err) throw std::runtime_error(*err);
  co_return co_await closing_status(ctx, dir, country);
}

boost::asio::awaitable<GeojsonDataStatus> set_geojson_data_active(const LayerContext& ctx, std::string country_arg,
                                                                  std::string key, bool active) {
  const std::string country = checked_country(country_arg);
  const auto dir = ctx.dir();
  auto err = co_await run_blocking([&] {
    return change_metadata(dir, country, [&](InstalledMetadata& m) -> std::optional<std::string> {
      // The key alone is not enough, as several countries can record the same layer. Asking for
      // the state an entry already has succeeds too.
      bool any = false;
      for (auto& e : m.files)
        if (e.key == key && entry_country(e) == country) {
          e.active = active;
          any = true;
        }
      if (!any) return country + " " + key + ": donnée non importée";
      return std::nullopt;
    });
  });
  if (err) throw std::runtime_error(*err);
  co_return co_await closing_status(ctx, dir, country);
}

}  // namespace skarvel::geojson_data
