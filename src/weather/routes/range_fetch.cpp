/*
 * Fetches byte ranges of an archive and stores them in block-aligned pieces on disk.
 * ensure_weather_range() holds the key's lock from loading the index to its last write, so two
 * callers do not fill the same archive at once. Without a usable index it makes a first fetch to
 * learn the size and revision, creates the files and evicts older data. It then requests the
 * blocks still missing, and each answer must match the size and revision recorded in the index.
 */
#include "weather/routes/range_fetch.hpp"

#include "core/http_status.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "weather/archive_key.hpp"
#include "weather/housekeeping.hpp"
#include "weather/routes/key_lock.hpp"
#include "weather/weather_error.hpp"

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <memory>

namespace skarvel::weather {
namespace {

bool printable_or_tab(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// Start of the block holding v; with blocks of 100 bytes, 250 gives 200.
constexpr std::uint64_t align_down(std::uint64_t v) noexcept { return v / kBlockSize * kBlockSize; }

}  // namespace

std::string revision_tag(const std::optional<std::string>& etag) {
  // An empty result means "revision unknown", which the comparison in ensure_weather_range() skips
  // instead of taking it for a change.
  if (!etag || !printable_or_tab(*etag) || etag->starts_with("W/")) return {};
  return *etag;
}

std::optional<ContentRange> parse_content_range(const std::optional<std::string>& value) {
  if (!value || !printable_or_tab(*value)) return std::nullopt;
  auto v = text::trim(*value, " \t");
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  auto slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = text::parse_decimal_u64(text::trim(v.substr(0, dash), " \t"), true);
  auto last = text::parse_decimal_u64(text::trim(v.substr(dash + 1, slash - dash - 1), " \t"), true);
  auto total = text::parse_decimal_u64(text::trim(v.substr(slash + 1), " \t"), true);
  if (!first || !last || !total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

boost::asio::awaitable<WeatherRangeFetch> fetch_weather_range(const WeatherCacheContext& ctx, std::string key,
                                                              FetchSpan span) {
  HttpRequest req;
  req.url = weather_object_url(ctx.base_url, key);
  if (span.length) {
    // A zero length must stop here: the last byte is start + length - 1, which would fall before
    // the start. For start 100 and length 50 the header asks for 100-149.
    if (*span.length == 0) throw WeatherError(WeatherErrc::empty_range);
    req.headers.emplace_back("Range", "bytes=" + std::to_string(span.start) + "-" +
                                          std::to_string(span.start + *span.length - 1));
  } else if (span.open) {
    req.headers.emplace_back("Range", "bytes=" + std::to_string(span.start) + "-");
  }
  req.max_body_bytes = static_cast<std::size_t>(kMaxArchiveBytes);
  // The body is gathered here, so that a failure after its first byte reads as a failed body
  // and one before as an unreachable distribution.
  auto body = std::make_shared<std::string>();
  req.on_data = [body](std::string_view piece) { body->append(piece); };
  const bool ask_range = span.length || span.open;

  std::shared_ptr<HttpClient> client;
  try {
    client = ctx.client();
  } catch (const std::exception& e) {
    throw WeatherError(WeatherErrc::inaccessible, e.what());
  }
  HttpResponse res;
  try {
    res = co_await client->send(std::move(req));
  } catch (const HttpError& e) {
    using K = HttpError::Kind;
    // Tested before the error kind: bytes already received prove that the distribution answered,
    // whatever broke afterwards.
    if (!body->empty()) throw WeatherError(WeatherErrc::body_read, e.what());
    if (e.kind() == K::Other) throw WeatherError(WeatherErrc::inaccessible, e.what());
    if (e.kind() == K::TooLarge) throw WeatherError(WeatherErrc::body_read, e.what());
    throw WeatherError(WeatherErrc::unreachable, e.what());
  }
  if (res.status < 200 || res.status > 299) throw WeatherError(WeatherErrc::http_status, http_status_code_text(res.status));

  WeatherRangeFetch out;
  out.tag = revision_tag(res.header("ETag"));
  auto range = parse_content_range(res.header("Content-Range"));
  out.body = std::move(*body);
  // Without a usable Content-Range the body is taken as the whole object from byte 0. A server
  // that ignores Range is thus accepted for a span starting at 0 and refused below for a later
  // one.
  const std::uint64_t served_start = range ? range->first : 0;
  out.total = range ? range->total : out.body.size();
  if (out.total > kMaxArchiveBytes) throw WeatherError(WeatherErrc::archive_too_large, std::to_string(out.total));
  if (ask_range && served_start != span.start) throw WeatherError(WeatherErrc::incoherent_range);
  co_return out;
}

boost::asio::awaitable<WeatherCacheIndex> ensure_weather_range(const WeatherCacheContext& ctx, std::string key,
                                                               std::uint64_t start,
                                                               std::optional<std::uint64_t> end) {
  const auto dir = ctx.cache_dir();
  const WeatherCachePaths paths = weather_cache_paths(dir, key);
  auto mutex = weather_key_lock(key);
  auto guard = co_await mutex->lock();

  // Loaded after the lock is held, so a caller that waited sees the blocks its predecessor
  // published and does not fetch them again.
  auto loaded = co_await run_blocking([&paths] { return load_weather_index(paths); });
  WeatherCacheIndex index;
  if (loaded) {
    index = std::move(*loaded);
  } else {
    const std::uint64_t aligned = align_down(start);
    FetchSpan span{aligned, std::nullopt, false};
    // Rounded out to whole blocks: with blocks of 100 bytes, 250 to 420 asks for 400 - 200 + 100 =
    // 300 bytes from 200. The cap may leave blocks out; the piece loop below fetches them.
    if (end) span.length = std::min(align_down(*end) - aligned + kBlockSize, kMaxPieceBytes);
    else if (aligned > 0) span.open = true;  // from the aligned start to the end
    WeatherRangeFetch first = co_await fetch_weather_range(ctx, key, span);
    index = empty_index(std::move(first.tag), first.total);
    co_await run_blocking([&] {
      create_data_file(paths, index.total);
      write_cached_range(paths, index, aligned, first.body);
      // Published last, so that a failed file creation or write leaves no new index naming bytes
      // that are not on disk.
      publish_weather_index(paths, index);
    });
    first.body = {};
    try {
      co_await run_blocking([&dir, budget = ctx.eviction_budget] { evict_weather_cache(*dir, budget); });
    } catch (...) {
      // The outcome of eviction is not the caller's concern.
    }
  }

  // The size may be known only after the first fetch, hence the late check. It also refuses an
  // empty archive, so total - 1 below cannot wrap.
  if (start >= index.total) throw WeatherError(WeatherErrc::out_of_archive);
  const std::uint64_t last = end && *end <= index.total - 1 ? *end : index.total - 1;
  const auto pieces = missing_block_runs(index, start, last, kMaxPieceBytes);
  if (pieces.empty()) co_return index;

  std::optional<WeatherError> failure;
  try {
    for (const auto& [offset, length] : pieces) {
      WeatherRangeFetch got = co_await fetch_weather_range(ctx, key, FetchSpan{offset, length, false});
      // A missing tag on either side proves nothing, so the size alone decides then. Mixing pieces
      // of two revisions in one data file would corrupt it.
      if (got.total != index.total || (!got.tag.empty() && !index.tag.empty() && got.tag != index.tag))
        throw WeatherError(WeatherErrc::revision_changed);
      co_await run_blocking([&, o = offset] { write_cached_range(paths, index, o, got.body); });
    }
    co_await run_blocking([&] { publish_weather_index(paths, index); });
  } catch (const WeatherError& e) {
    // Kept for later because co_await is not allowed inside a catch handler, and the removal below
    // has to be awaited.
    failure = e;
  }
  if (failure) {
    // Runs with the key's lock still held, so no other fill is using the files. Other failures
    // leave them in place.
    if (failure->code() == WeatherErrc::revision_changed)
      co_await run_blocking([&paths] { remove_archive_files(paths); });
    throw *failure;
  }
  co_return index;
}

}  // namespace skarvel::weather
