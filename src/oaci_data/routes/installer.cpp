/*
 * Installs and removes the map data of a country in the data folder. An installation fetches and
 * checks the manifest, works out what is already usable, downloads the rest with bounded
 * parallelism, and only then moves the staged files into place, records them and deletes the files
 * of the former record that no country lists any more. Glyph files are the exception, being
 * downloaded straight to their final path. The metadata file is the shared state: each change
 * reads it again and writes it back under the metadata lock, while downloads run outside that
 * lock.
 */
#include "oaci_data/routes/installer.hpp"

#include "core/app_context.hpp"
#include "core/distribution_address.hpp"
#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/platform.hpp"
#include "core/runtime.hpp"
#include "oaci_data/data_dir.hpp"
#include "oaci_data/routes/fonts.hpp"
#include "oaci_data/relief_hooks.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <system_error>

namespace skarvel::oaci_data {
namespace {

namespace asio = boost::asio;

std::runtime_error fail(std::string text) { return std::runtime_error(std::move(text)); }

// The order matters: `check_world` reads it by index, and the installer's world file and label
// arrays follow the same order.
constexpr std::string_view kWorldFiles[] = {"world.pmtiles", "terrain_world_v1_terrarium.pmtiles",
                                            "terrain_world_v1_hypsometric.pmtiles"};

// Changes only a to z, whatever the locale; other bytes, such as those of accented letters, pass
// through.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares the size alone, without reading the content; false when the file is missing.
bool has_length(const stdfs::path& p, std::uint64_t size) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
}

// Accepts one exact shape of world base: the bounds are compared without tolerance, so 85.0511 is
// refused where 85.05112878 passes. It also establishes that both rasters are present, which the
// installer relies on when it dereferences them without a test.
void check_world(const DistributedWorld& w) {
  const bool ok = !trim_unicode_space(w.version).empty() && !trim_unicode_space(w.source_build).empty() &&
                  w.min_zoom == 0 && w.max_zoom == 5 && w.bounds[0] == -180 && w.bounds[1] == -85.05112878 &&
                  w.bounds[2] == 180 && w.bounds[3] == 85.05112878 && w.pmtiles.file == kWorldFiles[0] &&
                  w.terrain_rasters.terrarium && w.terrain_rasters.terrarium->file == kWorldFiles[1] &&
                  w.terrain_rasters.hypsometric && w.terrain_rasters.hypsometric->file == kWorldFiles[2];
  if (!ok) throw fail("caractéristiques du fond mondial R2 invalides (monde, zooms 0 à 5 requis)");
}

// The two relief rasters come together or not at all: with schema 1 a package may have neither,
// from schema 2 it must have both, and one alone is refused in any schema.
void check_package(const std::string& code, const DistributedCountry& c, std::uint32_t schema) {
  if (trim_unicode_space(c.version).empty()) throw fail("paquet " + code + ": version absente");
  if (c.agglomerations.size() != 2) throw fail("paquet " + code + ": deux fichiers d'agglomérations sont requis");
  const bool t = c.terrain_rasters.terrarium.has_value(), h = c.terrain_rasters.hypsometric.has_value();
  if (t != h) throw fail("paquet " + code + ": les deux archives de relief précalculé sont requises ensemble");
  if (!t && schema >= 2) throw fail("paquet " + code + ": archives de relief précalculé absentes");
}

// Every file a country package installs, with the relief-tile flag of its place.
std::vector<std::pair<const DistributedArtifact*, bool>> package_files(const DistributedCountry& c) {
  // The pointers refer into `c`, so the list must not outlive it.
  std::vector<std::pair<const DistributedArtifact*, bool>> out{{&c.pmtiles, false}};
  for (const auto& a : c.agglomerations) out.emplace_back(&a, false);
  out.emplace_back(&c.peak, false);
  out.emplace_back(&c.railway, false);
  for (const auto& a : c.terrain) out.emplace_back(&a, true);
  if (c.terrain_rasters.terrarium) out.emplace_back(&*c.terrain_rasters.terrarium, false);
  if (c.terrain_rasters.hypsometric) out.emplace_back(&*c.terrain_rasters.hypsometric, false);
  return out;
}

// No country file may take the place of a world file.
void check_no_world_names(const std::string& code, const DistributedCountry& c) {
  // Relief tiles are exempt because they go to the terrain subfolder, where the same name is
  // another path.
  for (const auto& [a, relief] : package_files(c))
    for (auto w : kWorldFiles)
      if (!relief && a->file == w)
        throw fail("paquet " + code + ": le fichier " + a->file + " porte le nom d'un fichier du fond mondial");
}

// Two jobs never write one file: the same artefact listed twice is downloaded once, two
// different artefacts for one place refuse the plan.
void merge_duplicate_jobs(const std::string& code, std::vector<DownloadJob>& jobs) {
  // Maps a staged path to the index of its job in `kept`. With jobs A, B, A the third finds index
  // 0: it is dropped if key, size and digest agree with the first, else the plan is refused.
  std::map<stdfs::path, std::size_t> seen;
  std::vector<DownloadJob> kept;
  for (auto& job : jobs) {
    auto [it, fresh] = seen.emplace(job.staged_path, kept.size());
    if (fresh) {
      kept.push_back(std::move(job));
      continue;
    }
    const DownloadJob& first = kept[it->second];
    // Digests are compared in normalized form, so a "sha256:" prefix or capital letters do not
    // make two equal artefacts differ.
    if (first.key != job.key || first.size != job.size ||
        normalize_sha256_checksum(first.sha256) != normalize_sha256_checksum(job.sha256))
      throw fail("paquet " + code + ": deux fichiers différents pour " + job.staged_path.filename().string());
  }
  jobs = std::move(kept);
}

// Builds the record that later decides which files are deleted, hence the name check on each
// entry: a name that is not plain throws instead of being recorded. Rasters that are absent stay
// empty strings.
CountryInstall new_record(const DistributedCountry& c, const std::string& marker) {
  CountryInstall r;
  r.pmtiles = check_plain_file_name(c.pmtiles.file);
  r.source_build = marker;
  for (const auto& a : c.terrain) r.terrain_files.push_back(check_plain_file_name(a.file));
  if (c.terrain_rasters.terrarium) r.terrain_terrarium = check_plain_file_name(c.terrain_rasters.terrarium->file);
  if (c.terrain_rasters.hypsometric) r.terrain_hypsometric = check_plain_file_name(c.terrain_rasters.hypsometric->file);
  for (const auto& a : c.agglomerations) r.agglomeration_files.push_back(check_plain_file_name(a.file));
  r.peak_file = check_plain_file_name(c.peak.file);
  r.railway_file = check_plain_file_name(c.railway.file);
  return r;
}

// Outcome of one job: once it has ended, either `item` or `error` is set.
struct Finished {
  std::optional<DownloadedItem> item;
  std::exception_ptr error;
};

// Runs the jobs at most `parallel` at a time; `on_done` sees each result in completion order
// and may throw to stop: the running downloads are then aborted and awaited before the
// exception goes on.
asio::awaitable<void> run_jobs(const MapDataContext& ctx, DownloadEnv env, std::vector<DownloadJob>& jobs,
                               const OaciProgressReporter& reporter,
                               const std::function<void(Finished&)>& on_done) {
  auto ex = co_await asio::this_coro::executor;
  // Owned by this frame and lent to the downloads by raw pointer, so the function must not return
  // while one is running.
  auto abort = std::make_shared<std::atomic<bool>>(false);
  env.abort = abort.get();
  const std::size_t n = jobs.size();
  // Room for n results, and each job sends one, so `try_send` does not find the channel full.
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)> done(ex, n);
  std::vector<Finished> results(n);
  std::vector<bool> running(n, false);
  std::size_t next = 0, active = 0;
  // Called only from this coroutine, which alone changes `next` and `active`; a job writes nothing
  // but its own slot of `results`, then sends its index.
  auto start = [&](std::size_t i) {
    running[i] = true;
    ++active;
    asio::co_spawn(
        ex,
        [&, i]() -> asio::awaitable<void> {
          try {
            results[i].item = co_await download_artifact(env, jobs[i], reporter);
          } catch (...) {
            // Kept for `on_done` to judge: an exception leaving a detached coroutine would not
            // reach this function.
            results[i].error = std::current_exception();
          }
          done.try_send(boost::system::error_code{}, i);
        },
        asio::detached);
  };
  // Holds the first exception thrown by `on_done`. The first batch below starts at least one job
  // even with `parallel` at 0, otherwise the function would return with nothing downloaded. With 5
  // jobs and `parallel` at 2, jobs 0 and 1 start here and each result received starts the next
  // one.
  std::exception_ptr stop;
  while (next < n && active < std::max<std::size_t>(1, ctx.parallel)) start(next++);
  while (active > 0) {
    const std::size_t i = co_await done.async_receive(asio::use_awaitable);
    running[i] = false;
    --active;
    // After a stop the loop only drains: results are ignored and no job is started.
    if (stop) continue;
    try {
      on_done(results[i]);
    } catch (...) {
      stop = std::current_exception();
      abort->store(true);
      continue;
    }
    if (next < n) start(next++);
  }
  // Reached with no job running, since the jobs refer to this frame's variables.
  if (stop) std::rethrow_exception(stop);
}

}  // namespace

// Wires the context to the running application. The data folder and the client are stored as
// functions and asked for at each use. `emit` keeps a reference to `app`, which must therefore
// outlive the context.
MapDataContext map_data_context(AppContext& app) {
  MapDataContext ctx;
  ctx.data_dir = oaci_data_dir_cell;
  ctx.base = distribution_origin(app.endpoints(), DistributionKind::map) + "/oaci/v1";
  ctx.client = shared_http_client;
  ctx.emit = [&app](const std::string& event, const boost::json::value& payload) {
    app.platform().emit(event, payload);
  };
  ctx.invalidate = invalidate_relief_caches;
  return ctx;
}

// Turns a record into full paths. Empty names (no such file) and names that are not plain are
// skipped, so a damaged record cannot point outside the folder; a set makes a file listed twice
// appear once.
std::set<stdfs::path> installed_file_set(const stdfs::path& data_dir, const CountryInstall& c) {
  std::set<stdfs::path> out;
  auto add = [&](const stdfs::path& folder, const std::string& name) {
    if (!name.empty() && fs::is_plain_file_name(name)) out.insert(folder / name);
  };
  add(data_dir, c.pmtiles);
  add(data_dir, c.terrain_terrarium);
  add(data_dir, c.terrain_hypsometric);
  for (const auto& a : c.agglomeration_files) add(data_dir, a);
  add(data_dir, c.peak_file);
  add(data_dir, c.railway_file);
  for (const auto& t : c.terrain_files) add(data_dir / "terrain", t);
  return out;
}

// Deletes what the former record lists and no current one does; returns the number of files
// deleted. `metadata` must already hold the new record, or files just installed would be deleted.
// If the old record lists a.pmtiles and t1.dem, and the new one b.pmtiles and t1.dem, only
// a.pmtiles goes.
std::size_t remove_replaced_files(const stdfs::path& data_dir, const std::optional<CountryInstall>& previous,
                                  const OaciMetadata& metadata) {
  if (!previous) return 0;
  std::set<stdfs::path> keep;
  for (const auto& [code, c] : metadata.countries) keep.merge(installed_file_set(data_dir, c));
  std::size_t deleted = 0;
  for (const auto& p : installed_file_set(data_dir, *previous)) {
    if (keep.contains(p)) continue;
    if (::unlink(p.c_str()) != 0) {
      // Already gone is the wanted result, but it is not counted.
      if (errno == ENOENT) continue;
      throw fail("suppression de l'ancienne donnée " + p.string() + ": " + std::generic_category().message(errno));
    }
    ++deleted;
  }
  return deleted;
}

// Quick presence test by name and size, with no digest read. An artefact name or a font that the
// path functions refuse counts as absent here instead of throwing.
bool country_package_present(const stdfs::path& data_dir, const DistributedCountry& c,
                             const std::vector<DistributedFont>& fonts) {
  auto present = [&](const DistributedArtifact& a, bool relief) {
    try {
      return has_length(resolve_artifact_path(data_dir, a, relief), a.size);
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  if (!present(c.pmtiles, false)) return false;
  for (const auto& a : c.terrain)
    if (!present(a, true)) return false;
  if (c.terrain_rasters.terrarium && !present(*c.terrain_rasters.terrarium, false)) return false;
  if (c.terrain_rasters.hypsometric && !present(*c.terrain_rasters.hypsometric, false)) return false;
  for (const auto& a : c.agglomerations)
    if (!present(a, false)) return false;
  if (!present(c.peak, false) || !present(c.railway, false)) return false;
  for (const auto& f : fonts) {
    try {
      if (!has_length(font_glyph_path(data_dir, f.font, f.range), f.size)) return false;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
  return true;
}

// Entry point for user input: " fr " becomes "FR", while "FRA" or "F1" is refused before any
// request is sent.
asio::awaitable<OaciInstallOutcome> install_oaci_country(const MapDataContext& ctx, std::string country) {
  const std::string code = upper_ascii(trim_unicode_space(country));
  if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
    throw fail("code pays OACI invalide: " + code);
  co_return co_await install_oaci_package(ctx, code);
}

// An absent manifest or an unpublished country is an ordinary outcome, returned as a value; other
// failures throw. Nothing is written to the data folder before the manifest has passed the checks.
asio::awaitable<OaciInstallOutcome> install_oaci_package(const MapDataContext& ctx, std::string code) {
  // 1-4. Manifest, country, world base, package.
  auto manifest = co_await fetch_oaci_manifest(ctx.client(), ctx.base);
  if (!manifest) co_return OaciInstallOutcome::ManifestAbsent;
  auto found = manifest->countries.find(code);
  if (found == manifest->countries.end()) co_return OaciInstallOutcome::CountryNotPublished;
  if (!manifest->world) throw fail("fond mondial absent du manifeste R2; republiez un pays avec l'atelier à jour");
  // A reference into `manifest`, as is `package` below; both depend on that local staying in the
  // frame to the end.
  const DistributedWorld& world = *manifest->world;
  check_world(world);
  const DistributedCountry& package = found->second;
  check_package(code, package, manifest->schema_version);
  check_no_world_names(code, package);

  // 5-6. Folders, markers, current state.
  const auto dir_opt = ctx.data_dir();
  if (!dir_opt) throw fail("dossier DATA OACI non initialisé");
  const stdfs::path data_dir = *dir_opt;
  const stdfs::path staging_root = data_dir / ".downloads" / lower_ascii(code);
  const std::string country_marker = "distribution:" + package.version;
  const std::string world_marker = "distribution:" + world.version;
  // Read without the lock, so it serves for comparison only; the writes below read the metadata
  // again.
  const OaciMetadata current = read_oaci_metadata(data_dir);
  std::optional<CountryInstall> previous;
  if (auto it = current.countries.find(code); it != current.countries.end()) previous = it->second;
  const bool world_recorded = current.world_build == world_marker;

  // 7. World files usable as they are?
  const DistributedArtifact* world_files[] = {&world.pmtiles, &*world.terrain_rasters.terrarium,
                                              &*world.terrain_rasters.hypsometric};
  // When the recorded world version matches the manifest, a file of the right size is accepted
  // unread; otherwise its SHA-256 is computed. A world already on disk but never recorded is thus
  // kept if its content is right.
  bool world_usable[3];
  for (int i = 0; i < 3; ++i) {
    const stdfs::path target = resolve_artifact_path(data_dir, *world_files[i], false);
    world_usable[i] = co_await run_blocking([&] {
      return verify_file_sha256(target, world_files[i]->sha256, world_files[i]->size, world_recorded);
    });
  }

  // 8. Already installed?
  const auto raster_name = [](const std::optional<DistributedArtifact>& a) { return a ? a->file : std::string(); };
  // The raster names are compared as well as the version: a record of the same version that lacks
  // the rasters the package now lists does not count as installed.
  const bool recorded = previous && previous->source_build == country_marker &&
                        previous->terrain_terrarium == raster_name(package.terrain_rasters.terrarium) &&
                        previous->terrain_hypsometric == raster_name(package.terrain_rasters.hypsometric);
  if (world_usable[0] && world_usable[1] && world_usable[2] && recorded &&
      co_await run_blocking([&] { return country_package_present(data_dir, package, manifest->fonts); })) {
    // The files are right and only the marker is behind, so it is corrected without a download.
    // The metadata is read afresh under the lock to keep what another installation wrote
    // meanwhile.
    if (!world_recorded) {
      co_await run_blocking([&] {
        with_metadata_lock([&] {
          OaciMetadata m = read_oaci_metadata(data_dir);
          m.world_build = world_marker;
          write_oaci_metadata(data_dir, m);
        });
      });
    }
    co_return OaciInstallOutcome::Installed;
  }

  // 9. Plan.
  PlanningContext plan{data_dir, staging_root, {}};
  // With no target path these jobs are left out of the moves. A font or range missing from the
  // built-in list makes `font_glyph_path` throw, which ends the installation.
  for (const auto& f : manifest->fonts) {
    // Written in place, where another country's installation may write it too: names of its own.
    plan.jobs.push_back(DownloadJob{"Police " + f.font + " " + f.range, f.key, f.sha256,
                                    font_glyph_path(data_dir, f.font, f.range), f.size, std::nullopt,
                                    lower_ascii(code)});
  }
  const char* world_labels[] = {"Fond mondial (zooms 0–5)", "Relief mondial Terrarium (zooms 0–5)",
                                "Relief mondial hypsométrique (zooms 0–5)"};
  for (int i = 0; i < 3; ++i)
    if (!world_usable[i]) queue_artifact_download(plan, world_labels[i], *world_files[i], false);
  queue_artifact_download(plan, "Carte vectorielle", package.pmtiles, false);
  for (const auto& a : package.agglomerations) queue_artifact_download(plan, "Agglomérations " + a.file, a, false);
  queue_artifact_download(plan, "Sommets", package.peak, false);
  queue_artifact_download(plan, "Voies ferrées", package.railway, false);
  for (const auto& a : package.terrain) queue_artifact_download(plan, "Relief " + a.file, a, true);
  if (package.terrain_rasters.terrarium)
    queue_artifact_download(plan, "Tuiles de relief Terrarium", *package.terrain_rasters.terrarium, false);
  if (package.terrain_rasters.hypsometric)
    queue_artifact_download(plan, "Tuiles de relief hypsométrique", *package.terrain_rasters.hypsometric, false);
  // With 15 fonts, no usable world file, both rasters and no relief tile, the plan holds 15 + 3 +
  // 1 + 2 + 1 + 1 + 2 = 25 jobs before duplicates are merged.
  merge_duplicate_jobs(code, plan.jobs);

  // 10. Progress.
  std::uint64_t bytes_total = 0;
  // Summed after the merge, so a file listed twice counts once in the progress.
  for (const auto& j : plan.jobs) bytes_total += j.size;
  OaciProgressReporter reporter(ctx.emit, code, plan.jobs.size(), bytes_total);
  reporter.emit(true);

  // 11. Downloads, at most `parallel` at once.
  DownloadEnv env{ctx.client(), ctx.base, ctx.cancel, nullptr, ctx.cancel_poll};
  // Filled as downloads end and applied only after the last one, so a failed or cancelled run
  // moves no staged file.
  std::vector<std::pair<stdfs::path, stdfs::path>> moves;
  co_await run_jobs(ctx, env, plan.jobs, reporter, [&](Finished& f) {
    // Tested before the job's own error, so a cancelled run reports the cancellation whatever
    // error the download gave.
    if (ctx.cancel->load(std::memory_order_relaxed)) throw fail("Téléchargement annulé");
    if (f.error) std::rethrow_exception(f.error);
    if (f.item->target_path) moves.emplace_back(f.item->staged_path, *f.item->target_path);
    reporter.finish_item(f.item->label);
  });
  // Catches a cancel that came after the last result; the steps below no longer look at the flag.
  if (ctx.cancel->load(std::memory_order_relaxed)) throw fail("Téléchargement annulé");
  if (ctx.invalidate) ctx.invalidate();

  // 12-14. Moves, record, clean-up.
  co_await run_blocking([&] {
    // The moves come before the record, so the metadata does not list the new package until each
    // of its files is in place.
    for (const auto& [staged, target] : moves) {
      std::error_code ec;
      stdfs::create_directories(target.parent_path(), ec);
      if (ec) throw fail("création " + target.parent_path().string() + ": " + ec.message());
      replace_with_backup(staged, target, lower_ascii(code));  // world files and tiles may be shared
    }
    CountryInstall record = new_record(package, country_marker);
    with_metadata_lock([&] {
      // Read again because another country may have been recorded during the downloads; writing
      // back the earlier copy would drop it.
      OaciMetadata m = read_oaci_metadata(data_dir);
      m.countries[code] = std::move(record);
      m.world_build = world_marker;
      // Written before the old files are deleted: an interruption between the two leaves surplus
      // files, not a record that names deleted ones.
      write_oaci_metadata(data_dir, m);
      (void)remove_replaced_files(data_dir, previous, m);
      std::error_code ec;
      // Errors are ignored, as the installation is already recorded. The rmdir that follows
      // succeeds only on an empty folder.
      stdfs::remove_all(staging_root, ec);
      ::rmdir(staging_root.parent_path().c_str());  // .downloads itself, when no other country stages there
      // Repeated after the moves, because a reader may have filled the caches again while files
      // were being replaced.
      if (ctx.invalidate) ctx.invalidate();
    });
  });
  co_return OaciInstallOutcome::Installed;
}

// Returns false when the country is not recorded. The code's form is not checked: text that is no
// country code simply finds no record. The whole removal runs under the metadata lock, so no
// record can be added between the choice of files to keep and the deletions.
bool remove_oaci_country(const MapDataContext& ctx, std::string_view country) {
  const std::string code = upper_ascii(trim_unicode_space(country));
  return with_metadata_lock([&] {
    const auto dir = ctx.data_dir();
    OaciMetadata m = read_oaci_metadata(dir);
    auto it = m.countries.find(code);
    if (it == m.countries.end()) return false;
    // Moved out first, as erasing the entry destroys it; the erase also keeps this country's own
    // files out of `keep` below.
    const CountryInstall removed = std::move(it->second);
    m.countries.erase(it);
    if (ctx.invalidate) ctx.invalidate();
    if (!dir) throw fail("dossier DATA OACI non initialisé");
    // A damaged file may name anything: only plain names are joined to the folder
    // (installed_file_set), a file that another country still lists is kept, and the world
    // files are never touched.
    std::set<stdfs::path> keep;
    for (const auto& [k, c] : m.countries) keep.merge(installed_file_set(*dir, c));
    for (auto w : kWorldFiles) keep.insert(*dir / w);
    for (const auto& p : installed_file_set(*dir, removed))
      if (!keep.contains(p)) ::unlink(p.c_str());
    // Comes after the deletions: if the process stops among them, the country is still listed and
    // the removal can be run again.
    write_oaci_metadata(dir, m);
    if (ctx.invalidate) ctx.invalidate();
    return true;
  });
}

}  // namespace skarvel::oaci_data
