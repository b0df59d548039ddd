/*
 * Fetches one published layer file over HTTP, checks the body and moves it into the layer folder.
 * Control runs from download_layer_file through download, which collects the whole body in memory,
 * to install_body, handed to run_blocking because it hashes, parses and writes to disk. Both
 * checks come before the folder is touched, so a rejected body leaves the installed file as it
 * was. The new metadata entry is returned, not recorded here.
 */
#include "geojson_data/layer_download.hpp"

#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/runtime.hpp"
#include "geojson_data/layer_reader.hpp"
#include "geojson_data/timestamps.hpp"

#include <unistd.h>

#include <atomic>
#include <random>
#include <system_error>

namespace skarvel::geojson_data {
namespace {

// Thrown from the head callback to stop a transfer whose status says the body is of no use.
struct StatusAnswer {
  int status;
};

// "fr_asp.geojson.<pid>-<n>-<random>.tmp": unique per download, never a layer file name.
std::filesystem::path unique_temp_path(const std::filesystem::path& dir, const std::string& file) {
  // The counter is shared by all threads, so two downloads in one process differ by number; the
  // pid separates processes, and the random part covers a pid that is used again. The generator is
  // per thread and needs no lock.
  static std::atomic<unsigned long> counter{0};
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return dir / (file + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                std::to_string(rng() % 1000000000) + ".tmp");
}

LayerFailed failed(std::string message) { return LayerFailed{std::move(message)}; }

// Steps after the body: digest, structure, folder, temporary file, rename. Blocking.
LayerDownloadOutcome install_body(const LayerContext& ctx, const std::string& country, const PublishedLayer& layer,
                                  const PublishedFile& published, const std::string& body) {
  const std::string& file = layer.file;
  // Without a published digest, only the structure check below stands between the body and the
  // folder.
  if (published.sha256 && !bytes_match_digest(body, *published.sha256))
    return failed(file + ": empreinte SHA-256 différente du manifest");
  if (auto err = check_feature_collection(body)) return failed(file + ": " + *err);
  std::filesystem::path dir;
  try {
    dir = ctx.dir();
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  try {
    fs::create_private_dirs(dir);
  } catch (const std::system_error& e) {
    return failed("création dossier données: " + e.code().message());
  }
  const auto target = dir / file;
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  const auto temp = unique_temp_path(dir, file);
  try {
    fs::write_file_atomic(target, body, temp);
  } catch (const std::system_error& e) {
    // The writer names the temporary file when writing it failed, the target when the
    // rename did; the temporary file is gone either way.
    const bool writing = std::string_view(e.what()).starts_with(temp.string() + ":");
    return failed((writing ? "écriture temporaire " : "installation ") + file + ": " + e.code().message());
  }
  InstalledFileMeta entry;
  entry.key = layer.key;
  entry.country = country;
  entry.file = file;
  entry.downloaded_at = now_rfc3339();
  entry.airac_cycle = published.cycle;
  entry.size = body.size();
  entry.active = true;
  entry.source = published.source;
  // Computed from the body received, so the entry carries a digest even when the publisher gave
  // none.
  entry.sha256 = sha256_hex(body);
  return LayerInstalled{std::move(entry)};
}

boost::asio::awaitable<LayerDownloadOutcome> download(const LayerContext& ctx, std::string country,
                                                      PublishedLayer layer, PublishedFile published) {
  const std::string& file = layer.file;
  // Read here and once more after the transfer; from install_body on, a cancel no longer stops the
  // installation.
  if (ctx.cancel->load(std::memory_order_relaxed)) co_return failed(std::string(kCancelledText));

  std::string body;
  // Chooses the error text: a failure before the status line reads "téléchargement", one during
  // the body "lecture".
  bool head_seen = false;
  HttpRequest request;
  request.url = published.url;
  request.headers.emplace_back("Cache-Control", "no-cache");
  request.max_body_bytes = ctx.max_layer_bytes;
  request.on_head = [&](int status, const auto&) {
    head_seen = true;
    // StatusAnswer does not derive from std::exception, so the first handler below takes it and
    // the status is judged as usual: a 404 ends as LayerNotPublished, a 500 as LayerFailed.
    if (status < 200 || status > 299) throw StatusAnswer{status};
  };
  request.on_data = [&](std::string_view piece) { body.append(piece); };
  int status = 0;
  try {
    auto client = ctx.sources.client();
    status = (co_await client->send(std::move(request))).status;
  } catch (const StatusAnswer& answer) {
    status = answer.status;
  } catch (const std::exception& e) {
    co_return failed((head_seen ? "lecture " : "téléchargement ") + file + ": " + e.what());
  }
  if (status == 404) co_return LayerNotPublished{};
  if (status < 200 || status > 299) co_return failed(file + ": HTTP " + http_status_code_text(status));
  if (ctx.cancel->load(std::memory_order_relaxed)) co_return failed(std::string(kCancelledText));

  // The captured references point into this coroutine's frame, which stays alive while it awaits
  // the work; ctx belongs to the caller and must outlive the download.
  co_return co_await run_blocking([&ctx, &country, &layer, &published, body = std::move(body)] {
    return install_body(ctx, country, layer, published, body);
  });
}

}  // namespace

boost::asio::awaitable<LayerDownloadResult> download_layer_file(const LayerContext& ctx, std::string country,
                                                                PublishedLayer layer, PublishedFile published) {
  // Copied before layer is moved away, so that a failed result still says which layer it concerns.
  std::string key = layer.key;
  LayerDownloadOutcome outcome = co_await download(ctx, std::move(country), std::move(layer), std::move(published));
  co_return LayerDownloadResult{std::move(key), std::move(outcome)};
}

}  // namespace skarvel::geojson_data
