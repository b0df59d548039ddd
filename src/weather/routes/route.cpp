/*
 * Answers GET requests for archive bytes from the disk cache, filling it when needed. A request
 * passes key validation, then Range parsing, then a read without the key's lock; a hit ends there.
 * On a miss ensure_weather_range() fetches the blocks, and the read is repeated. Errors map to 400
 * for the key, 416 for the range, 502 or 504 for the fill and 500 for the final read.
 */
#include "weather/routes/route.hpp"

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "server/responses.hpp"
#include "weather/archive_key.hpp"
#include "weather/routes/range_fetch.hpp"
#include "weather/weather_error.hpp"

#include <memory>

namespace skarvel::weather {
namespace {

// Reads small enough to be served from the page cache on the connection's own thread; larger
// ones go to the blocking pool.
constexpr std::uint64_t kInlineReadBytes = 1024 * 1024;

int fill_status(const WeatherError& e) noexcept { return e.code() == WeatherErrc::unreachable ? 504 : 502; }

}  // namespace

RangeRequest parse_range_header(const server::Headers& headers) {
  RangeRequest out;
  const std::string* value = nullptr;
  for (const auto& [name, v] : headers)
    if (server::iequals_ascii(name, "Range")) {
      value = &v;
      break;
    }
  if (!value) return out;
  // Set before the value is checked: seen without a range means a malformed header, answered 416,
  // while an absent header means the whole archive.
  out.seen = true;
  for (char ch : *value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return out;
  }
  auto v = text::trim(*value, " \t");
  if (!v.starts_with("bytes=")) return out;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return out;
  auto start = text::parse_decimal_u64(text::trim(v.substr(0, dash), " \t"), true);
  if (!start) return out;
  auto rest = text::trim(v.substr(dash + 1), " \t");
  RangeRequest::Span span{*start, std::nullopt};
  if (!rest.empty()) {
    auto end = text::parse_decimal_u64(rest, true);
    // "bytes=100-199" gives both ends and "bytes=100-" leaves the end open; "bytes=200-100" is
    // refused, which keeps end - start from wrapping in serve_weather_cache().
    if (!end || *end < *start) return out;
    span.end = *end;
  }
  out.range = span;
  return out;
}

server::Response weather_range_response(std::string body, std::uint64_t first, std::uint64_t last,
                                        std::uint64_t total, bool range_seen) {
  server::Response r;
  // Follows the presence of the header, not the size served: "bytes=0-" gets 206 even when it
  // covers the whole archive.
  r.status = range_seen ? 206 : 200;
  r.headers.reserve(6);
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges, ETag");
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  if (range_seen)
    r.headers.emplace_back("Content-Range",
                           "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
  r.body = std::move(body);
  return r;
}

boost::asio::awaitable<server::Response> serve_weather_cache(const WeatherCacheContext& ctx, std::string raw_key,
                                                             const server::Headers& headers) {
  std::string key;
  try {
    key = validate_archive_key(raw_key);
  } catch (const WeatherError& e) {
    co_return server::Response::text(400, e.text());
  }
  const RangeRequest rr = parse_range_header(headers);
  if (rr.seen && !rr.range) co_return server::Response::text(416, "range invalide");
  const std::uint64_t start = rr.range ? rr.range->start : 0;
  const std::optional<std::uint64_t> end = rr.range ? rr.range->end : std::nullopt;
  // The end is inclusive, so 0-1048575 is exactly 1 MiB and still small. A request without an end
  // is not small, as its size is unknown here.
  const bool small = end && *end - start < kInlineReadBytes;

  // Cache hit, without any lock: blocks marked present before and after the read.
  std::optional<WeatherCachePaths> paths;
  try {
    // A failure here only skips the cached read; the fill works out the same paths and its error
    // becomes the answer.
    paths = weather_cache_paths(ctx.cache_dir(), key);
  } catch (const WeatherError&) {
  }
  if (paths) {
    CheckedReadResult hit = small ? read_present_range(*paths, start, end)
                                  : co_await run_blocking([&] { return read_present_range(*paths, start, end); });
    if (hit.read) {
      auto& r = *hit.read;
      co_return weather_range_response(std::move(r.bytes), r.first, r.last, r.total, rr.seen);
    }
  }

  // Fill, then serve only what the index now marks present.
  WeatherCacheIndex index;
  try {
    index = co_await ensure_weather_range(ctx, key, start, end);
  } catch (const WeatherError& e) {
    co_return server::cors_text(fill_status(e), e.text());
  }
  // Clamps an end past the archive: with a total of 1000, 5000 becomes 999. The fill refused a
  // start at or beyond the total, so total is at least 1.
  const std::uint64_t last = end && *end <= index.total - 1 ? *end : index.total - 1;
  if (!range_present(index, start, last))
    co_return server::cors_text(502, weather_error_text(WeatherErrc::incomplete_range, {}));
  try {
    // Worked out again because the first attempt may have failed and left paths empty.
    paths = weather_cache_paths(ctx.cache_dir(), key);
  } catch (const WeatherError& e) {
    co_return server::cors_text(500, e.text());
  }
  // The key's lock was released when the fill returned, so the files may have been evicted or
  // cleared since; the read therefore checks presence again.
  CheckedReadResult read = co_await run_blocking([&] { return read_present_range(*paths, start, end); });
  if (!read.read) {
    // No bytes and no error text means that the archive is not in the cache, so a message is
    // supplied.
    std::string text = read.error.empty() ? weather_error_text(WeatherErrc::read, "archive absente du cache") : read.error;
    co_return server::cors_text(500, std::move(text));
  }
  auto& r = *read.read;
  co_return weather_range_response(std::move(r.bytes), r.first, r.last, r.total, rr.seen);
}

void add_weather_cache_route(server::Router& router, const WeatherCacheContext& ctx) {
  // The handler outlives this call, so it shares ownership of a copy instead of referring to ctx.
  auto shared = std::make_shared<const WeatherCacheContext>(ctx);
  server::Route route;
  route.pattern = "/weather-cache/*key";
  route.methods.emplace_back("GET", [shared](server::Request& req) -> boost::asio::awaitable<server::Response> {
    if (!shared->current_base) co_return co_await serve_weather_cache(*shared, std::string(req.param("key")), req.headers);
    // A copy per request fixes one base address for all its fetches, and lives in this coroutine
    // because serve_weather_cache() takes the context by reference.
    WeatherCacheContext now = *shared;
    now.base_url = shared->current_base();
    co_return co_await serve_weather_cache(now, std::string(req.param("key")), req.headers);
  });
  route.methods.emplace_back("OPTIONS", [](server::Request&) -> boost::asio::awaitable<server::Response> {
    co_return server::handle_cors_preflight();
  });
  router.add(std::move(route));
}

}  // namespace skarvel::weather
