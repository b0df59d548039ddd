/*
 * Plans and carries out the download of distributed data files into a staging folder. Planning
 * checks the file name, derives the final path and mirrors it under the staging root. Each
 * transfer then reuses an intact staged file, or resumes or restarts a hidden temporary file,
 * which takes its staged name only once its length and SHA-256 match. During the request,
 * callbacks write the body through a shared Sink while a second coroutine watches the cancel flags
 * and the transfer rate.
 */
#include "oaci_data/routes/download.hpp"

#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace skarvel::oaci_data {
namespace {

std::string sys_text(int err) { return std::generic_category().message(err); }

// An empty tag adds nothing to a name, not even the dot.
std::string tagged(std::string_view tag) { return tag.empty() ? std::string() : "." + std::string(tag); }

std::runtime_error fail(std::string text) { return std::runtime_error(std::move(text)); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Incremental SHA-256 (OpenSSL, which uses the processor's SHA instructions when present).
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 indisponible");
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  // Finalises the context, so call it once, after the last update. Each byte gives two lower-case
  // digits, high half first: 0xA7 becomes "a7".
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(digits[md[i] >> 4]);
      out.push_back(digits[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Gives nothing for any stat failure, so callers treat an unreachable file like a missing one.
std::optional<std::uint64_t> file_length(const stdfs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void remove_or_throw(const stdfs::path& p, const char* what) {
  // A file that is already gone counts as removed.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw fail(std::string(what) + " " + p.string() + ": " + sys_text(errno));
}

// The temporary file of one transfer and what the body has done to it so far. Touched from the
// HTTP client's thread while the body flows, then from the download's coroutine.
struct Sink {
  std::string url;
  stdfs::path temp, staged;
  std::uint64_t size = 0, offset = 0, received = 0;
  // Must be set before the body flows: data reads it without a null check.
  const std::atomic<bool>* cancel = nullptr;
  std::optional<OaciProgressReporter> reporter;
  bool head_seen = false;
  int fd = -1;
  std::size_t unflushed = 0;
  std::unique_ptr<Sha256> hash;  // set when the file is written from its first byte

  ~Sink() {
    // Covers the paths that leave by an exception; the normal path closes the file itself and
    // resets fd to -1.
    if (fd >= 0) ::close(fd);
  }

  // Step 8 and 9 of the download: the status decides how the temporary file is opened.
  void head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    head_seen = true;
    bool append = false;
    if (status == 206 && offset != 0) {
      std::string range;
      for (const auto& [k, v] : headers)
        if (text::iequals_ascii(k, "Content-Range")) {
          range = v;
          break;
        }
      // A value with control or non-ASCII bytes is emptied, so it fails the comparison below and
      // is not copied into the error text.
      for (unsigned char c : range)
        if (!((c >= 0x20 && c < 0x7f) || c == '\t')) {
          range.clear();
          break;
        }
      // With 4000000 bytes on disk the value must start with "bytes 4000000-". Appending a range
      // that starts elsewhere would corrupt the file.
      const std::string expected = "bytes " + std::to_string(offset) + "-";
      if (range.compare(0, expected.size(), expected) != 0)
        throw fail("téléchargement " + url + ": Content-Range inattendu (" + range + ")");
      append = true;
    } else if (status == 200 || status == 206) {
      // The server is sending from the first byte, so the resumed bytes, already reported as
      // progress, are taken back before they are counted again.
      if (offset != 0 && reporter) reporter->withdraw_bytes(offset);
      offset = 0;
    } else {
      throw fail("téléchargement " + url + ": HTTP " + status_with_reason(status));
    }
    received = offset;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) throw fail("écriture " + temp.string() + ": " + sys_text(errno));
    // A running hash is possible only from byte zero; a resumed file is hashed from disk at the
    // end.
    if (!append) hash = std::make_unique<Sha256>();
  }

  void data(std::string_view piece) {
    if (cancel->load(std::memory_order_relaxed)) throw fail("Téléchargement annulé");
    const char* p = piece.data();
    std::size_t left = piece.size();
    // write may accept only part of the piece, so the rest is offered again until none is left.
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw fail("écriture " + temp.string() + ": " + sys_text(errno));
      if (n == 0) throw fail("écriture " + temp.string() + ": aucun octet écrit");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (hash) hash->update(piece.data(), piece.size());
    // Start writing back every 8 MiB so that the final flush has little left to wait for.
    unflushed += piece.size();
    if (unflushed >= (8u << 20)) {
      (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      unflushed = 0;
    }
    const std::uint64_t n = piece.size();
    // Saturates instead of wrapping, so an overflow still counts as larger than the announced
    // size.
    received = received > UINT64_MAX - n ? UINT64_MAX : received + n;
    if (reporter) reporter->add_bytes(n);
    // The excess is already on disk at this point; the next attempt finds a temporary file longer
    // than the announced size and deletes it.
    if (received > size)
      throw fail(staged.string() + ": taille reçue supérieure aux " + std::to_string(size) + " octets annoncés");
  }
};

// Aborts the transfer (through its cancellation slot) as soon as one of the flags is seen set,
// also while the server sends nothing; ends once the transfer has.
struct Watch {
  // Held through a shared pointer by the watcher and the transfer, because the detached watcher
  // may wake once more after the download has ended.
  boost::asio::cancellation_signal signal;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> bytes{0};  // body bytes received by this request
  std::atomic<bool> too_slow{false};    // ended by the minimum rate
};

// Cancels the request when a flag is raised, or when fewer than `min_bytes` arrived in one of
// the windows of `window` that follow each other from the request's start.
boost::asio::awaitable<void> watch_flags(std::shared_ptr<Watch> w, const std::atomic<bool>* cancel,
                                         const std::atomic<bool>* abort, std::chrono::milliseconds every,
                                         std::chrono::milliseconds window, std::uint64_t min_bytes) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto window_start = std::chrono::steady_clock::now();
  std::uint64_t bytes_at_start = 0;
  while (!w->done.load()) {
    // abort may be null, cancel may not.
    if (cancel->load(std::memory_order_relaxed) || (abort && abort->load(std::memory_order_relaxed))) {
      w->signal.emit(boost::asio::cancellation_type::terminal);
      co_return;
    }
    const auto now = std::chrono::steady_clock::now();
    // A window of zero turns the rate check off. Windows follow one another and do not slide: each
    // compares the bytes received since its own start, so a fast beginning does not excuse a later
    // stall.
    if (window.count() > 0 && now - window_start >= window) {
      const std::uint64_t bytes = w->bytes.load();
      if (bytes - bytes_at_start < min_bytes) {
        w->too_slow.store(true);
        w->signal.emit(boost::asio::cancellation_type::terminal);
        co_return;
      }
      window_start = now;
      bytes_at_start = bytes;
    }
    timer.expires_after(every);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// "1 Kio/s pendant 60 s"
std::string rate_text(std::chrono::milliseconds window, std::uint64_t min_bytes) {
  // 61440 bytes over 60000 ms is 1024 a second and reads "1 Kio/s pendant 60 s"; 30000 bytes reads
  // "500 octets/s pendant 60 s". The lower bound on the divisor avoids dividing by zero.
  const double seconds = static_cast<double>(window.count()) / 1000;
  const double per_second = static_cast<double>(min_bytes) / std::max(seconds, 0.001);
  char buf[96];
  if (per_second >= 1024) std::snprintf(buf, sizeof buf, "%.0f Kio/s pendant %.0f s", per_second / 1024, seconds);
  else std::snprintf(buf, sizeof buf, "%.0f octets/s pendant %.0f s", per_second, seconds);
  return buf;
}

}  // namespace

// One flag for the whole process: setting it reaches every transfer whose environment points to
// it.
std::atomic<bool>& download_cancel_flag() noexcept {
  static std::atomic<bool> flag{false};
  return flag;
}

// Returns its own argument, so the reference lives no longer than the string passed in.
const std::string& check_plain_file_name(const std::string& name) {
  if (!fs::is_plain_file_name(name)) throw fail("nom de fichier DATA invalide: " + name);
  return name;
}

// The kind of artifact decides both the accepted extension and the folder: relief tiles must end
// in .dem and go under "terrain", other files must end in .pmtiles or .geojson and go directly in
// the data folder.
stdfs::path resolve_artifact_path(const stdfs::path& data_dir, const DistributedArtifact& artifact, bool relief_tile) {
  check_plain_file_name(artifact.file);
  if (relief_tile) {
    if (!ends_with(artifact.file, ".dem")) throw fail("relief distribué invalide: " + artifact.file);
    return data_dir / "terrain" / artifact.file;
  }
  if (!ends_with(artifact.file, ".pmtiles") && !ends_with(artifact.file, ".geojson"))
    throw fail("artefact OACI distribué invalide: " + artifact.file);
  return data_dir / artifact.file;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  // White_Space characters of Unicode: the ASCII ones, U+0085, U+00A0, U+1680, U+2000 to
  // U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  static constexpr std::string_view kSpaces[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                 "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                 "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
                                                 "\u0085"};
  // Removes one character per pass and starts again, so mixed ASCII and Unicode spaces go in any
  // order. Matching whole UTF-8 sequences at the end cannot cut a valid character in two, since
  // each begins with a lead byte.
  auto strip = [&](bool front) {
    for (bool again = true; again && !text.empty();) {
      again = false;
      const char c = front ? text.front() : text.back();
      // The range from tab to carriage return covers codes 9 to 13.
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        front ? text.remove_prefix(1) : text.remove_suffix(1);
        again = true;
        continue;
      }
      for (auto sp : kSpaces) {
        if (front ? text.starts_with(sp) : text.ends_with(sp)) {
          front ? text.remove_prefix(sp.size()) : text.remove_suffix(sp.size());
          again = true;
          break;
        }
      }
    }
  };
  strip(true);
  strip(false);
  return text;
}

// Brings checksums to the form Sha256::hex produces, so that plain string comparison works: "
// sha256:AB12 " becomes "ab12".
std::string normalize_sha256_checksum(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with("sha256:")) text.remove_prefix(7);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string sha256_file(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail("lecture " + path.string() + ": " + sys_text(errno));
  Sha256 hash;
  constexpr std::size_t kBuffer = 256 * 1024;
  // The file passes through one fixed buffer, so memory use does not grow with its size.
  auto buf = std::make_unique<unsigned char[]>(kBuffer);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is saved first.
      const int err = errno;
      ::close(fd);
      throw fail("lecture " + path.string() + ": " + sys_text(err));
    }
    if (n == 0) break;
    hash.update(buf.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return hash.hex();
}

// The length is compared first because it needs no read. A missing file or a wrong length answers
// false, but a file of the right length that cannot be read makes sha256_file throw.
bool verify_file_sha256(const stdfs::path& path, std::string_view sha256, std::uint64_t size, bool size_only) {
  auto length = file_length(path);
  if (!length || *length != size) return false;
  if (size_only) return true;
  return sha256_file(path) == normalize_sha256_checksum(sha256);
}

// Moves the old file aside, renames the new one into place, then deletes the old one; if the
// second rename fails, the old file is put back. Both paths must be on one file system, since
// rename does not cross them.
void replace_with_backup(const stdfs::path& source, const stdfs::path& destination, std::string_view tag) {
  struct stat st;
  std::optional<stdfs::path> backup;
  // lstat does not follow links, so a symbolic link at the destination is itself moved aside and
  // its target is left alone.
  if (::lstat(destination.c_str(), &st) == 0) {
    const std::string name = destination.filename().string();
    if (name.empty() || name == "." || name == ".." || !fs::is_valid_utf8(name))
      throw fail("nom de fichier invalide: " + destination.string());
    // "fr.pmtiles" with tag "a" is kept as ".fr.pmtiles.a.previous" in the same folder.
    backup = destination.parent_path() / ("." + name + tagged(tag) + ".previous");
    ::unlink(backup->c_str());
    if (::rename(destination.c_str(), backup->c_str()) != 0) {
      // Moved aside by another installation in the meantime: nothing left to keep.
      if (errno != ENOENT) throw fail("préparation " + destination.string() + ": " + sys_text(errno));
      backup.reset();
    }
  }
  if (::rename(source.c_str(), destination.c_str()) != 0) {
    // Saved before the backup is moved back, which could overwrite the cause to report.
    const int err = errno;
    if (backup) (void)::rename(backup->c_str(), destination.c_str());
    throw fail("installation " + destination.string() + ": " + sys_text(err));
  }
  if (backup) ::unlink(backup->c_str());
}

// The name depends only on the path and the tag, which is how a later attempt finds the partial
// file to resume. It stays in the destination's folder so that the final rename remains on one
// file system.
stdfs::path download_temp_path(const stdfs::path& path, std::string_view tag) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !fs::is_valid_utf8(name))
    throw fail("nom de fichier invalide: " + path.string());
  return path.parent_path() / ("." + name + tagged(tag) + ".download");
}

void queue_artifact_download(PlanningContext& ctx, std::string label, const DistributedArtifact& artifact,
                             bool relief_tile) {
  stdfs::path target = resolve_artifact_path(ctx.data_dir, artifact, relief_tile);
  // Component-wise prefix match of the data folder.
  auto t = target.begin();
  // Comparing whole components keeps /srv/data2 from passing as a child of /srv/data, which a
  // plain string prefix would allow.
  for (auto d = ctx.data_dir.begin(); d != ctx.data_dir.end(); ++d, ++t) {
    // A folder written as "/srv/data/" ends with an empty component that has no counterpart in the
    // target.
    if (d->empty() && std::next(d) == ctx.data_dir.end()) break;  // trailing separator
    if (t == target.end() || *t != *d) throw fail("chemin distribué hors DATA: " + target.string());
  }
  stdfs::path relative;
  // What follows the data folder is repeated under the staging root, so a relief tile is staged in
  // its own "terrain" subfolder.
  for (; t != target.end(); ++t) relative /= *t;
  if (relative.empty()) throw fail("chemin distribué hors DATA: " + target.string());
  ctx.jobs.push_back(DownloadJob{std::move(label), artifact.key, artifact.sha256, ctx.staging_root / relative,
                                 artifact.size, std::move(target)});
}

// env is held by reference and must outlive the coroutine, while job is its own copy. Progress is
// credited once per byte kept, including bytes found on disk, so a finished item adds up to its
// size.
boost::asio::awaitable<DownloadedItem> download_artifact(const DownloadEnv& env, DownloadJob job,
                                                         std::optional<OaciProgressReporter> reporter) {
  const std::atomic<bool>* cancel = env.cancel;
  auto add = [&](std::uint64_t n) {
    if (reporter) reporter->add_bytes(n);
  };
  DownloadedItem done{job.label, job.staged_path, job.target_path};
  if (cancel->load(std::memory_order_relaxed)) throw fail("Téléchargement annulé");

  // Already staged and intact: nothing to fetch.
  const bool staged_ok = co_await run_blocking(
      [&] { return verify_file_sha256(job.staged_path, job.sha256, job.size, false); });
  if (staged_ok) {
    add(job.size);
    co_return done;
  }

  const stdfs::path folder = job.staged_path.parent_path();
  if (folder.empty()) throw fail("dossier invalide: " + job.staged_path.string());
  co_await run_blocking([&] {
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (ec) throw fail("création " + folder.string() + ": " + ec.message());
  });
  const stdfs::path temp = download_temp_path(job.staged_path, job.temp_tag);

  // Resume offset: the temporary file's length.
  std::uint64_t offset = file_length(temp).value_or(0);
  // Three cases follow: a file that is too long is dropped, one of full length is verified and
  // either installed or dropped, and a shorter one is resumed. With 4000000 of 10000000 bytes
  // present, 4000000 is credited and the request asks for "bytes=4000000-".
  if (offset > job.size) {
    remove_or_throw(temp, "nettoyage");
    offset = 0;
  } else if (offset == job.size && offset != 0) {
    // Happens when an earlier attempt received everything but stopped before the rename; no
    // request is needed if the checksum matches.
    const bool intact = co_await run_blocking([&] { return verify_file_sha256(temp, job.sha256, job.size, false); });
    if (intact) {
      co_await run_blocking([&] { replace_with_backup(temp, job.staged_path, job.temp_tag); });
      add(job.size);
      co_return done;
    }
    remove_or_throw(temp, "nettoyage");
    offset = 0;
  } else {
    add(offset);
  }

  const std::string url = join_distribution_url(env.base, job.key);
  auto sink = std::make_shared<Sink>();
  sink->url = url;
  sink->temp = temp;
  sink->staged = job.staged_path;
  sink->size = job.size;
  sink->offset = offset;
  sink->cancel = cancel;
  sink->reporter = reporter;

  HttpRequest req;
  req.url = url;
  req.https_only_redirects = true;  // checked by size and SHA-256: a mirror may serve it, never over plain http
  if (offset != 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  // The largest value lifts the client's own cap; Sink::data enforces the announced size instead.
  req.max_body_bytes = static_cast<std::size_t>(-1);
  auto watch = std::make_shared<Watch>();
  // The callbacks own the sink, so it remains valid for as long as the client keeps them.
  req.on_head = [sink](int status, const auto& headers) { sink->head(status, headers); };
  req.on_data = [sink, watch](std::string_view piece) {
    sink->data(piece);
    watch->bytes.fetch_add(piece.size());
  };

  std::optional<HttpResponse> response;
  try {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, watch_flags(watch, cancel, env.abort, env.cancel_poll, env.rate_window, env.min_window_bytes),
                          boost::asio::detached);
    // Sets done on every way out, exceptions included. The watcher tests it before it reads the
    // flags, so it ends at its next wake-up without touching them.
    struct Done {
      Watch& w;
      ~Done() { w.done.store(true); }
    } done_on_exit{*watch};
    response = co_await boost::asio::co_spawn(
        ex, env.client->send(std::move(req)),
        boost::asio::bind_cancellation_slot(watch->signal.slot(), boost::asio::use_awaitable));
  } catch (const HttpError& e) {
    // A cancelled request surfaces as an HttpError whatever the cause, so the flags tell them
    // apart, a requested stop taking precedence over a low rate.
    if (cancel->load(std::memory_order_relaxed) || (env.abort && env.abort->load()))
      throw fail("Téléchargement annulé");
    if (watch->too_slow.load())
      throw fail("téléchargement " + url + ": débit trop faible (moins de " + rate_text(env.rate_window, env.min_window_bytes) +
                 "), réessayez plus tard");
    throw fail((sink->head_seen ? "lecture " : "téléchargement ") + url + ": " + e.what());
  }
  // Without body the head callback has not run; calling it here still checks the status and opens
  // the file that the next step flushes.
  if (!sink->head_seen) sink->head(response->status, response->headers);  // empty body

  co_await run_blocking([&] {
    // The bytes are flushed to disk before the rename, so the staged name does not appear ahead of
    // its content.
    if (::fsync(sink->fd) != 0) throw fail("validation " + temp.string() + ": " + sys_text(errno));
    ::close(sink->fd);
    sink->fd = -1;
  });
  // The short file is left in place so that the next attempt can resume it.
  if (sink->received != job.size)
    throw fail(job.staged_path.string() + ": " + std::to_string(sink->received) + " octets reçus sur " +
               std::to_string(job.size));

  std::string digest;
  if (sink->hash) digest = sink->hash->hex();
  else digest = co_await run_blocking([&] { return sha256_file(temp); });
  // The temporary file is deleted on a mismatch, so the next attempt starts from byte zero instead
  // of building on wrong data.
  if (digest != normalize_sha256_checksum(job.sha256)) {
    ::unlink(temp.c_str());
    throw fail(job.staged_path.string() + ": checksum SHA-256 différent");
  }
  co_await run_blocking([&] { replace_with_backup(temp, job.staged_path, job.temp_tag); });
  co_return done;
}

}  // namespace skarvel::oaci_data
