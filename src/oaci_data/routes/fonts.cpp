/*
 * Serves the map's glyph files and fetches a missing one from the glyph server when it is first
 * asked for. A request is checked against the listed fonts and ranges, then the file is looked for
 * on disk, downloaded if needed, and read back into the answer. Callers that want the same file
 * during a download share one entry of a process-wide table and sleep until it ends, and its
 * outcome reaches each of them. The table's mutex and an entry's own mutex are not held together.
 */
#include "oaci_data/routes/fonts.hpp"

#include "core/http_status.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "oaci_data/routes/routes.hpp"
#include "server/responses.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/status.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace skarvel::oaci_data {
namespace {

namespace stdfs = std::filesystem;
// Cap set on the answer's body: 16 × 1024 × 1024 = 16777216 bytes.
constexpr std::size_t kMaxGlyphBytes = 16u * 1024 * 1024;

// Follows symbolic links, as stat does; a folder, a missing file or a stat error gives false.
bool regular_file_at(const stdfs::path& p) noexcept {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One download of a glyph file in progress; later callers for the same file wait for it.
struct Flight {
  // Guards the fields below. The outcome is not written again once `done` is true, so a woken
  // waiter reads it without the lock.
  std::mutex mutex;
  bool done = false;
  std::string error;  // empty on success
  bool remote = false;  // the glyph server failed
  struct Waiter {
    asio::any_io_executor executor;
    asio::any_completion_handler<void()> handler;
  };
  std::vector<Waiter> waiters;
};

// Guards the table only; an entry stays in it from the start of a download until its guard ends
// it.
std::mutex g_flights_mutex;
std::map<stdfs::path, std::shared_ptr<Flight>> g_flights;

// Suspends the caller until the flight ends. `done` is tested and the handler queued under the
// lock that `finish` also takes, so the flight cannot end between the two and leave a waiter that
// nobody wakes.
asio::awaitable<void> wait_for(std::shared_ptr<Flight> flight) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [flight](auto handler) {
        std::unique_lock lock(flight->mutex);
        // Taken before the handler is moved from.
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        if (!flight->done) {
          flight->waiters.push_back({std::move(ex), std::move(handler)});
          return;
        }
        // The flight is already over: the handler is posted, not called, so the coroutine does not
        // resume inside its own initiation.
        lock.unlock();
        asio::post(ex, std::move(handler));
      },
      asio::use_awaitable);
}

// Ends the flight (also when the download throws) and wakes its waiters.
class FlightGuard {
 public:
  FlightGuard(stdfs::path path, std::shared_ptr<Flight> flight) : path_(std::move(path)), flight_(std::move(flight)) {}
  // A guard left without `succeed` or `fail`, as when an exception passes, reports "police
  // absente", so waiters do not take an unfinished download for a success.
  ~FlightGuard() { finish(error_.empty() && !ok_ ? "police absente" : error_); }
  void succeed() noexcept { ok_ = true; }
  void fail(std::string error, bool remote) {
    error_ = std::move(error);
    remote_ = remote;
  }

 private:
  // The entry leaves the table before the outcome is published: a waiter that wakes and finds the
  // file gone then starts a new flight instead of joining this finished one. The handlers are
  // swapped out so that they are posted after the lock is released.
  void finish(const std::string& error) noexcept {
    {
      std::lock_guard lock(g_flights_mutex);
      g_flights.erase(path_);
    }
    std::vector<Flight::Waiter> waiters;
    {
      std::lock_guard lock(flight_->mutex);
      flight_->done = true;
      flight_->error = error;
      flight_->remote = remote_;
      waiters.swap(flight_->waiters);
    }
    for (auto& w : waiters) asio::post(w.executor, std::move(w.handler));
  }
  stdfs::path path_;
  std::shared_ptr<Flight> flight_;
  std::string error_;
  bool remote_ = false;
  bool ok_ = false;
};

// Escaping the space is enough because the listed fonts hold only letters and spaces: "Noto Sans
// Bold" with "0-255" ends in "/fonts/Noto%20Sans%20Bold/0-255.pbf".
std::string glyph_url(const OaciRouteContext& ctx, std::string_view font, std::string_view range) {
  std::string name;
  for (char c : font) name += c == ' ' ? std::string("%20") : std::string(1, c);
  return ctx.font_endpoint + "/fonts/" + name + "/" + std::string(range) + ".pbf";
}

struct Failure {
  std::string text;  // empty on success
  bool remote = false;
};

// Downloads the glyph file and puts it in place.
asio::awaitable<Failure> download(const OaciRouteContext& ctx, const std::string& font, const std::string& range,
                                      const stdfs::path& path) {
  HttpRequest request;
  request.url = glyph_url(ctx, font, range);
  request.max_body_bytes = kMaxGlyphBytes;
  HttpResponse response;
  const std::string what = "police " + font + " " + range + ": ";
  try {
    response = co_await ctx.client()->send(std::move(request));
  } catch (const std::exception& e) {
    // The client's own text (host, curl's detail) is for the log; the page reads a sentence.
    log_err("[oaci fonts] " + log_escape(what + e.what()));
    co_return Failure{what + "serveur des polices injoignable", true};
  }
  if (response.status < 200 || response.status > 299) {
    log_err("[oaci fonts] " + log_escape(what) + "HTTP " + http_status_code_text(response.status));
    co_return Failure{what + "HTTP " + http_status_code_text(response.status), true};
  }

  if (!path.has_parent_path()) co_return Failure{"dossier de police invalide"};
  // The process number keeps two processes fetching the same file from sharing a temporary; inside
  // one process the flight table does that.
  const auto temp = path.parent_path() / (path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  // The lambda borrows from this coroutine's frame, which stays alive while suspended here. Disk
  // failures leave `remote` false, which the route answers with 404 instead of 502.
  co_return Failure{co_await run_blocking([&]() -> std::string {
    try {
      fs::create_private_dirs(path.parent_path());
      fs::write_file_atomic(path, response.body, temp);
      return {};
    } catch (const std::system_error& e) {
      return e.code().message();
    } catch (const std::exception& e) {
      return e.what();
    }
  })};
}

}  // namespace

stdfs::path font_glyph_path(const std::optional<stdfs::path>& data_dir, std::string_view font,
                            std::string_view range) {
  // Only listed values reach the path, so neither part can carry a slash or "..".
  if (std::find(GLYPH_FONTS.begin(), GLYPH_FONTS.end(), font) == GLYPH_FONTS.end() ||
      std::find(GLYPH_RANGES.begin(), GLYPH_RANGES.end(), range) == GLYPH_RANGES.end())
    throw std::runtime_error("police OACI non autorisée");
  if (!data_dir) throw std::runtime_error("dossier DATA OACI non initialisé");
  return *data_dir / "fonts" / std::string(font) / (std::string(range) + ".pbf");
}

// Stops at the first file missing; without a data folder the path function throws, which counts as
// not installed.
bool fonts_installed(const std::optional<stdfs::path>& data_dir) noexcept {
  try {
    for (auto font : GLYPH_FONTS)
      for (auto range : GLYPH_RANGES)
        if (!regular_file_at(font_glyph_path(data_dir, font, range))) return false;
    return true;
  } catch (...) {
    return false;
  }
}

asio::awaitable<stdfs::path> ensure_glyph_file(const OaciRouteContext& ctx, std::string font, std::string range) {
  const auto path = font_glyph_path(ctx.data_dir(), font, range);
  for (;;) {
    if (regular_file_at(path)) co_return path;
    std::shared_ptr<Flight> joined;
    std::shared_ptr<Flight> mine;
    {
      std::lock_guard lock(g_flights_mutex);
      // A new path gets a null pointer from operator[], so null means nobody is downloading and
      // this caller must.
      auto& slot = g_flights[path];
      if (slot) joined = slot;
      else slot = mine = std::make_shared<Flight>();
    }
    if (joined) {
      co_await wait_for(joined);
      // Waiters share the failure instead of each asking the server again.
      if (!joined->error.empty()) throw GlyphError(joined->error, joined->remote);
      continue;  // the file is in place now (or was removed meanwhile: look again)
    }
    // From here on, each way out of the scope ends the flight, the throw below included.
    FlightGuard guard(path, mine);
    Failure failed = co_await download(ctx, font, range, path);
    if (!failed.text.empty()) {
      guard.fail(failed.text, failed.remote);
      throw GlyphError(std::move(failed.text), failed.remote);
    }
    guard.succeed();
    co_return path;
  }
}

asio::awaitable<server::Response> handle_oaci_font(const OaciRouteContext& ctx, const server::Request& req) {
  using server::Response;
  std::string font(req.param("font"));
  std::string_view segment = req.param("range");
  // A bare ".pbf" passes with an empty range, which the list then refuses with 403.
  if (segment.size() < 4 || !segment.ends_with(".pbf")) co_return Response::text(400, "extension .pbf requise");
  std::string range(segment.substr(0, segment.size() - 4));
  // Checked ahead of the download to answer 403; a missing data folder throws too and gets the
  // same answer.
  try {
    (void)font_glyph_path(ctx.data_dir(), font, range);
  } catch (const std::exception&) {
    co_return Response::text(403, "police refusée");
  }
  stdfs::path path;
  try {
    path = co_await ensure_glyph_file(ctx, font, range);
  } catch (const GlyphError& e) {
    // The glyph server's failure as the relays answer theirs, readable by the page.
    if (e.remote()) co_return server::cors_text(502, e.what());
    co_return Response::text(404, e.what());
  } catch (const std::exception& e) {
    co_return Response::text(404, e.what());
  }
  // The file may have been deleted since it was found, hence the 404 on a failed read.
  std::optional<std::string> bytes = co_await run_blocking([path]() -> std::optional<std::string> {
    try {
      return fs::read_file(path);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
  if (!bytes) co_return Response::text(404, "police absente");
  Response ok;
  ok.body = std::move(*bytes);
  co_return server::with_checked_headers(std::move(ok), {{"Content-Type", "application/x-protobuf"},
                                                         {"Cache-Control", "public, max-age=31536000, immutable"},
                                                         {"Access-Control-Allow-Origin", "*"}});
}

}  // namespace skarvel::oaci_data
