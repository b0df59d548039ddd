/*
 * Carries out one update for a country: it fetches the catalogues, downloads the layers that are
 * out of date, rewrites the record and returns the fresh status. The map pack is installed by a
 * separate task that starts first and reports through a channel, so it runs alongside the data
 * phase. A Plan carries the scanned entries, the outcome texts and the errors from the planning
 * step through the downloads to the record and the status. The order matters: the record is
 * rewritten after the downloads have ended and before the map's result is awaited. File work goes
 * through run_blocking.
 */
#include "geojson_data/update_run.hpp"

#include "airac/airac.hpp"
#include "core/runtime.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/folder.hpp"
#include "geojson_data/layer_download.hpp"
#include "geojson_data/metadata.hpp"
#include "geojson_data/timestamps.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace skarvel::geojson_data {
namespace {

using std::chrono::system_clock;

// How the map task ended: the installer's result, or the description of an abnormal end.
struct MapTaskEnd {
  MapPackResult result;
  // Set when the task ended by an exception; result then keeps its default value and must not be
  // read as the installer's answer.
  std::optional<std::string> abnormal;
};
using MapChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, MapTaskEnd)>;

std::string describe(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exception inconnue";
  }
}

// Started at once on the run's executor; its end reaches the channel even when the run has
// stopped waiting (the task then carries on unobserved).
std::shared_ptr<MapChannel> start_map_task(const asio::any_io_executor& ex, const LayerContext& ctx,
                                           const std::string& country) {
  // Room for one message lets the task deliver its end before anyone is receiving, which is the
  // usual case when the map finishes ahead of the downloads.
  auto channel = std::make_shared<MapChannel>(ex, 1);
  asio::co_spawn(
      ex,
      [install = ctx.install_map_pack, country]() -> asio::awaitable<MapPackResult> {
        co_return co_await install(country);
      },
      [channel](std::exception_ptr ep, MapPackResult result) {
        // The handler owns a share of the channel, which keeps it alive for this send even after
        // the run has let go of it.
        MapTaskEnd end;
        if (ep) end.abnormal = describe(ep);
        else end.result = std::move(result);
        channel->try_send(boost::system::error_code{}, std::move(end));
      });
  return channel;
}

// The installed entries of the run by "CC:key", in the scan's order.
class EntryMap {
 public:
  // Replacing an entry keeps its position, so the scan's order survives. A new entry may move the
  // others in memory, and pointers obtained from find must not be kept across a call.
  void put(std::string key, InstalledFileMeta entry) {
    for (auto& [k, e] : items_)
      if (k == key) {
        e = std::move(entry);
        return;
      }
    items_.emplace_back(std::move(key), std::move(entry));
  }
  const InstalledFileMeta* find(const std::string& key) const {
    for (const auto& [k, e] : items_)
      if (k == key) return &e;
    return nullptr;
  }
  const auto& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, InstalledFileMeta>> items_;
};

struct PlannedDownload {
  PublishedLayer layer;
  PublishedFile file;
};

// What planning hands to the rest of the run. The outcomes are keyed by layer key and end up in
// the status; the errors are joined into the data phase's message.
struct Plan {
  EntryMap entries;
  std::map<std::string, std::string> outcomes;
  std::vector<std::string> errors;
  std::vector<PlannedDownload> downloads;
  bool cancelled = false;
};

// Steps 9 to 11: the scan, then the currency of each published layer. Blocking.
Plan plan_downloads(const LayerContext& ctx, const std::filesystem::path& dir, const std::string& country,
                    const std::vector<PublishedLayer>& published, const AeroCountries* manifest,
                    const ExportIndex* listing, const std::string& current_cycle, bool data_runs) {
  Plan plan;
  const InstalledMetadata scanned = scan_installed_layer_files(dir);
  // Entries without a known country are not taken up. If two share a country and key, the later
  // one replaces the earlier.
  for (const auto& e : scanned.files)
    if (auto c = entry_country(e)) plan.entries.put(*c + ":" + e.key, e);
  for (const auto& layer : published) {
    // Checked before each layer because judging one may mean hashing its whole file.
    if (ctx.cancel->load(std::memory_order_relaxed)) {
      plan.cancelled = true;
      return plan;
    }
    // With the data phase off nothing is judged or planned, but the loop still notices a
    // cancellation.
    if (!data_runs) continue;
    const auto path = dir / layer.file;
    const auto info = query_file(path);
    const InstalledFileMeta* entry = plan.entries.find(country + ":" + layer.key);
    std::optional<std::string> modified;
    if (info) modified = format_timestamp(info->modified);
    const auto cycle = installed_cycle(entry, modified);
    std::optional<std::uint64_t> listed_size;
    if (listing)
      if (auto it = listing->find(layer.file); it != listing->end()) listed_size = it->second.size;
    PublishedFile file;
    try {
      // A layer without a usable address is recorded as an error and skipped, so the remaining
      // layers are still planned.
      file = layer_file_url(ctx.sources.endpoints, country, layer.key, layer.file, listed_size, manifest,
                            current_cycle);
    } catch (const std::exception& e) {
      plan.errors.emplace_back(e.what());
      plan.outcomes[layer.key] = e.what();
      continue;
    }
    // The file must exist first: an entry may outlive its file, and its recorded cycle and digest
    // alone would pass the test.
    if (info && installed_file_is_current(entry ? entry->source : std::nullopt, cycle, entry, path, file,
                                          current_cycle)) {
      plan.outcomes[layer.key] = "OK: inchangé";
      continue;
    }
    plan.downloads.push_back({layer, std::move(file)});
  }
  return plan;
}

// Step 13: the run's country's entries replaced under the lock. The error text, if any; the
// guard is left without an exception so that a refused write does not poison the lock.
std::optional<std::string> rewrite_metadata(const std::filesystem::path& dir, const std::string& country,
                                            const EntryMap& entries) {
  // Collected before the lock is taken, to hold it no longer than needed.
  std::vector<InstalledFileMeta> own;
  for (const auto& [k, e] : entries.items())
    if (entry_country(e) == country) own.push_back(e);
  LayerMetadataGuard guard;
  if (guard.poisoned()) return std::string(kPoisonedLockText);
  // The record is read again under the lock, so that entries of other countries written since the
  // scan are kept.
  MetadataRead read = load_installed_metadata(dir);
  // A record that exists but cannot be read is not replaced by one without it.
  if (read.disk_error) return "lecture metadata: " + read.error;
  InstalledMetadata& m = read.metadata;
  // The country's old entries go before the new ones are added, otherwise they would appear twice.
  std::erase_if(m.files, [&](const InstalledFileMeta& e) { return entry_country(e) == country; });
  for (auto& e : own) m.files.push_back(std::move(e));
  if (m.files.size() >= 2) sort_installed_entries(m.files);
  m.country = country;
  m.updated_at = now_rfc3339();
  return write_installed_metadata(dir, m);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += " ; ";
    out += texts[i];
  }
  return out;
}

// started counts the planned downloads, not the published layers: files already current do not
// enter it.
struct DataTally {
  std::size_t started = 0, installed = 0, not_published = 0;
};

// Reduces the data phase to one state. A phase that did not run is reported first, then a country
// with nothing published. After that errors outweigh unpublished files, and any installed file
// turns a failure into a partial success.
PhaseOutcome data_outcome(bool runs, const std::string& country, bool none_published, const DataTally& t,
                          const std::vector<std::string>& errors) {
  auto outcome = [](std::string state, std::optional<std::string> message = std::nullopt) {
    return PhaseOutcome{std::move(state), std::move(message)};
  };
  if (!runs) return outcome("skipped");
  const std::string unpublished = country + ": aucune donnée aéronautique publiée";
  if (none_published) return outcome("no-data", unpublished);
  if (t.installed == 0) {
    if (!errors.empty())
      return outcome("error", country + ": aucune donnée aéronautique installée — " + joined(errors));
    if (t.not_published > 0) return outcome("no-data", unpublished);
    // Reached when nothing was downloaded and nothing failed, as when every file was already
    // current.
    return outcome("ok");
  }
  // With five downloads started, three installed and two failed, the message says "3/5". Without
  // errors the state is "ok" even if some files were not published.
  if (!errors.empty())
    return outcome("partial", country + ": " + std::to_string(t.installed) + "/" + std::to_string(t.started) +
                                  " fichiers installés — " + joined(errors));
  return outcome("ok");
}

PhaseOutcome map_outcome(const MapTaskEnd& end, const std::string& country, bool cancelled) {
  // Cancellation changes only how a failure is named; a pack that was installed anyway is still
  // reported as installed.
  const std::string failed_state = cancelled ? "cancelled" : "error";
  if (end.abnormal) return {failed_state, "tâche OACI interrompue: " + *end.abnormal};
  if (!end.result.outcome) return {failed_state, end.result.error};
  switch (*end.result.outcome) {
    case MapPackOutcome::Installed:
      return {"installed", std::nullopt};
    case MapPackOutcome::NotPublished:
      return {"not-published",
              country + ": données aéronautiques installées, fond de carte hors-ligne pas encore publié"};
    case MapPackOutcome::CatalogueUnavailable:
      return {"catalog-unavailable",
              country + ": données aéronautiques installées, catalogue des fonds de carte injoignable"};
  }
  return {failed_state, end.result.error};
}

}  // namespace

// A scope that selects neither phase means both, so a run always has something to do. Data alone
// gives data = true and map = false; with neither set, each side turns true because the other is
// false.
PhaseSelection select_phases(const std::optional<UpdateScope>& scope) noexcept {
  if (!scope) return {};
  return {.data = scope->data || !scope->map, .map = scope->map || !scope->data};
}

asio::awaitable<GeojsonDataStatus> run_geojson_update(const LayerContext& ctx, std::optional<std::string> country_arg,
                                                      std::optional<UpdateScope> scope) {
  // Clears a request left from an earlier run, which would otherwise stop this one at its first
  // layer.
  ctx.cancel->store(false, std::memory_order_relaxed);
  const auto validated = validate_country_code(country_arg);
  if (!validated) throw std::runtime_error(std::string(kInvalidCountryText));
  const std::string country = *validated;
  const PhaseSelection phases = select_phases(scope);
  const auto ex = co_await asio::this_coro::executor;

  std::shared_ptr<MapChannel> map_task;
  // Started before the catalogues are fetched so that both proceed together. If the run throws
  // later, the task still goes on to its end.
  if (phases.map) map_task = start_map_task(ex, ctx, country);

  const system_clock::time_point now = system_clock::now();
  const std::string current_cycle = airac::airac_cycle_id(now);
  // A failed fetch does not end the run: it leaves its half empty, and planning goes on with
  // whatever catalogue was obtained.
  CatalogueFetches fetches = co_await join_catalogue_fetches(ctx.sources);
  std::optional<ExportIndex> listing;
  if (fetches.listing) listing = index_export_objects(*fetches.listing);
  // These pointers lead into fetches and listing, which must therefore stay unchanged to the end
  // of the run, the final status included.
  const AeroCountries* manifest = fetches.manifest ? &fetches.manifest->countries : nullptr;
  const ExportIndex* listing_ptr = listing ? &*listing : nullptr;
  const auto published = list_published_layers(country, manifest, listing_ptr);

  const std::filesystem::path dir = ctx.dir();
  // Capturing by reference works because the coroutine is suspended, and its locals alive, until
  // the blocking work is done.
  Plan plan = co_await run_blocking([&] {
    return plan_downloads(ctx, dir, country, published, manifest, listing_ptr, current_cycle, phases.data);
  });
  // Leaves before any download starts and before the record is rewritten.
  if (plan.cancelled) throw std::runtime_error(std::string(kCancelledText));

  DataTally tally;
  // Taken now because the loop below moves the layers and files out of the plan.
  tally.started = plan.downloads.size();
  if (!plan.downloads.empty()) {
    using Op = decltype(asio::co_spawn(ex, download_layer_file(ctx, {}, {}, {}), asio::deferred));
    // Deferred operations do not run when created; the group launches them together.
    std::vector<Op> ops;
    for (auto& d : plan.downloads)
      ops.push_back(asio::co_spawn(ex, download_layer_file(ctx, country, std::move(d.layer), std::move(d.file)),
                                   asio::deferred));
    // Waits for all of them, so one failed download does not cancel the others.
    auto [order, exceptions, results] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    // Goes through the downloads in the order they finished; exceptions and results are indexed by
    // launch position, hence the indirection.
    for (const std::size_t i : order) {
      // Ordinary download failures arrive as LayerFailed. An exception is different: it ends the
      // run here, before the record is rewritten.
      if (exceptions[i]) throw std::runtime_error("tâche DATA interrompue: " + describe(exceptions[i]));
      LayerDownloadResult& r = results[i];
      if (std::holds_alternative<LayerNotPublished>(r.outcome)) {
        ++tally.not_published;
        plan.outcomes[r.key] = "OK: non publié";
      } else if (auto* f = std::get_if<LayerFailed>(&r.outcome)) {
        plan.errors.push_back(f->message);
        plan.outcomes[r.key] = f->message;
      } else {
        auto& entry = std::get<LayerInstalled>(r.outcome).entry;
        ++tally.installed;
        plan.outcomes[r.key] = "OK: installé";
        plan.entries.put(country + ":" + entry.key, std::move(entry));
      }
    }
  }

  // Also done when nothing was downloaded, which refreshes the record's country and date. A
  // failure here ends the run without a status.
  if (auto err = co_await run_blocking([&] { return rewrite_metadata(dir, country, plan.entries); }))
    throw std::runtime_error(*err);

  StatusInputs inputs;
  inputs.country = country;
  inputs.listing = listing_ptr;
  inputs.manifest = manifest;
  inputs.layer_outcomes = std::move(plan.outcomes);
  inputs.data = data_outcome(phases.data, country, published.empty(), tally, plan.errors);
  inputs.map = PhaseOutcome{"skipped", std::nullopt};
  if (map_task) {
    // Awaited only now, so a slow map pack delays the returned status but not the record of the
    // installed layers.
    const MapTaskEnd end = co_await map_task->async_receive(asio::use_awaitable);
    inputs.map = map_outcome(end, country, ctx.cancel->load(std::memory_order_relaxed));
  }
  // Taken afresh because the downloads may have lasted past a change of cycle; the status is
  // computed for the moment it is returned.
  inputs.now = system_clock::now();
  co_return co_await run_blocking([&] { return compute_country_data_status(dir, ctx.sources.endpoints, inputs); });
}

}  // namespace skarvel::geojson_data
