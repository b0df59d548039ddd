/*
 * Implements the weather cache commands and registers them by name in the command table. Each
 * cache handler builds a fresh context from the application's endpoints, hands it to one of the
 * coroutines or helpers here or to a fetch routine, and turns the result into a JSON reply. Disk
 * work goes through run_blocking, so the coroutine is suspended meanwhile. Coverage and warming
 * pass over keys that fail validation, whereas retaining and clearing fail as a whole when no
 * cache folder is set.
 */
#include "weather/routes/commands.hpp"

#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/distribution_address.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "server/server.hpp"
#include "weather/archive_key.hpp"
#include "weather/housekeeping.hpp"
#include "weather/routes/noaa.hpp"
#include "weather/routes/object_fetch.hpp"
#include "weather/routes/range_fetch.hpp"
#include "weather/weather_error.hpp"

namespace skarvel::weather {

std::string weather_base_url(const Endpoints& endpoints) {
  return distribution_origin(endpoints, DistributionKind::weather) + "/weather/v1";
}

WeatherCacheContext program_context(const Endpoints& endpoints) {
  WeatherCacheContext ctx;
  ctx.base_url = weather_base_url(endpoints);
  // The endpoints are captured by value, so the callback stays valid after the caller's reference
  // is gone. It works the address out again on each call, while base_url keeps the one computed
  // here.
  ctx.current_base = [endpoints] { return weather_base_url(endpoints); };
  return ctx;
}

WeatherCacheSettings weather_cache_settings(const WeatherCacheContext& ctx) {
  WeatherCacheSettings s;
  s.available = ctx.cache_dir().has_value();
  s.base_url = ctx.base_url;
  s.block_size = kBlockSize;
  s.proxy_url = "http://127.0.0.1:" + std::to_string(server::TILE_PROXY_PORT) + "/weather-cache";
  return s;
}

// Builds the object by hand in a fixed field order. Both strings go through append_string, which
// supplies their quotes, so none are added around them here.
std::string settings_json(const WeatherCacheSettings& s) {
  std::string out = "{\"available\":";
  out += s.available ? "true" : "false";
  out += ",\"baseUrl\":";
  json::append_string(out, s.base_url);
  out += ",\"blockSize\":" + std::to_string(s.block_size) + ",\"proxyUrl\":";
  json::append_string(out, s.proxy_url);
  out += '}';
  return out;
}

// The keys are taken by value because the coroutine outlives the call expression; ctx is a
// reference and must live until the coroutine ends. A key that fails validation gets no item, so
// the answer can be shorter than the request and callers must match items by key, not by position.
boost::asio::awaitable<std::vector<WeatherArchiveCoverage>> weather_cache_coverage(const WeatherCacheContext& ctx,
                                                                                   std::vector<std::string> keys) {
  std::vector<WeatherArchiveCoverage> out;
  const auto dir = ctx.cache_dir();
  for (const auto& raw : keys) {
    WeatherArchiveCoverage item;
    try {
      item.key = validate_archive_key(raw);
    } catch (const WeatherError&) {
      continue;
    }
    // Without a cache folder or a usable index, the item is still returned, carrying just its key
    // and its default values.
    if (dir) {
      auto paths = weather_cache_paths(dir, item.key);
      // Capturing paths by reference is sound because this frame stays suspended, with paths
      // alive, until the blocking call is done.
      auto index = co_await run_blocking([&paths] { return load_weather_index(paths); });
      if (index) {
        // Ready looks at the lowest bit of the bitmap's first byte alone: 0x05 is ready, 0x06 is
        // not, although both have blocks marked.
        item.ready = !index->bitmap.empty() && (index->bitmap[0] & 1) != 0;
        item.cached_bytes = index->block_size == 0 ? 0 : cached_bytes(*index);
        item.total_bytes = index->total;
      }
    }
    out.push_back(std::move(item));
  }
  co_return out;
}

std::string coverage_json(const std::vector<WeatherArchiveCoverage>& items) {
  std::string out = "[";
  for (const auto& c : items) {
    // A length above 1 means an item already follows the opening bracket, so a comma is due.
    if (out.size() > 1) out += ',';
    out += "{\"key\":";
    json::append_string(out, c.key);
    out += ",\"ready\":";
    out += c.ready ? "true" : "false";
    out += ",\"cachedBytes\":" + std::to_string(c.cached_bytes) + ",\"totalBytes\":" + std::to_string(c.total_bytes) + "}";
  }
  out += ']';
  return out;
}

// Fetches the first bytes of each key, one key after another, and returns how many succeeded. A
// key listed twice is counted twice.
boost::asio::awaitable<std::uint64_t> warm_weather_archives(const WeatherCacheContext& ctx,
                                                            std::vector<std::string> keys,
                                                            std::optional<std::uint64_t> bytes) {
  std::uint64_t n = bytes.value_or(kBlockSize);
  // The range end below is inclusive, so n - 1 with n at 0 would wrap to the largest 64-bit value
  // and ask for the whole archive. A request for 0 bytes therefore becomes the range 0..0.
  if (n == 0) n = 1;
  std::uint64_t warmed = 0;
  for (const auto& raw : keys) {
    std::string key;
    try {
      key = validate_archive_key(raw);
    } catch (const WeatherError&) {
      continue;
    }
    try {
      (void)co_await ensure_weather_range(ctx, key, 0, n - 1);
      ++warmed;
    } catch (const WeatherError&) {
      // A key that cannot be warmed is simply not counted.
    }
  }
  co_return warmed;
}

boost::asio::awaitable<std::uint64_t> weather_cache_retain(const WeatherCacheContext& ctx, std::string prefix) {
  const auto dir = ctx.cache_dir();
  if (!dir) throw WeatherError(WeatherErrc::cache_unset);
  // Cleaned outside the try block, so that a bad prefix keeps its own invalid_prefix error instead
  // of being reported as prune_failed.
  const std::string p = clean_retained_prefix(prefix);
  try {
    co_return co_await run_blocking([&] {
      std::uint64_t freed = 0;
      prune_weather_cache(*dir, *dir, p, freed);
      return freed;
    });
  } catch (const std::exception& e) {
    throw WeatherError(WeatherErrc::prune_failed, e.what());
  }
}

boost::asio::awaitable<void> weather_cache_clear(const WeatherCacheContext& ctx) {
  const auto dir = ctx.cache_dir();
  if (!dir) throw WeatherError(WeatherErrc::cache_unset);
  try {
    // clear_weather_cache is noexcept and ignores removal errors, so a normal return does not
    // prove that the folder was emptied.
    co_await run_blocking([&] { clear_weather_cache(*dir); });
  } catch (const std::exception& e) {
    throw WeatherError(WeatherErrc::clear_failed, e.what());
  }
}

namespace {

// A failure of the cache as the command's French text.
template <class Fn>
boost::asio::awaitable<CommandReply> as_command(Fn fn) {
  // Reaching the end of the function means a WeatherError was caught, since the try block
  // otherwise returns or lets another exception through; error is thus set when it is
  // dereferenced. Fn is held by value, which keeps the closure alive in this frame while its
  // coroutine runs.
  std::optional<std::string> error;
  try {
    co_return co_await fn();
  } catch (const WeatherError& e) {
    error = e.text();
  }
  throw CommandError(*error);
}

}  // namespace

// The handlers capture nothing, so their coroutines do not depend on the lambda objects in the
// table. The asynchronous ones own their arguments but hold the application by reference, so it
// must outlive every running command.
void register_weather_commands(CommandTable& table) {
  table.add_sync("weather_cache_status", {}, [](AppContext& app, const CommandArgs&) -> CommandReply {
    return JsonText{settings_json(weather_cache_settings(program_context(app.endpoints())))};
  });
  table.add_async("weather_cache_coverage", {{"keys", ArgType::StringArray}},
                  [](AppContext& app, CommandArgs args) -> boost::asio::awaitable<CommandReply> {
                    const auto ctx = program_context(app.endpoints());
                    auto items = co_await weather_cache_coverage(ctx, args.strings("keys"));
                    co_return JsonText{coverage_json(items)};
                  });
  table.add_async("weather_cache_warm", {{"keys", ArgType::StringArray}, {"bytes", ArgType::UInt, true}},
                  [](AppContext& app, CommandArgs args) -> boost::asio::awaitable<CommandReply> {
                    const auto ctx = program_context(app.endpoints());
                    std::optional<std::uint64_t> bytes;
                    // Left empty when the argument is absent, which makes warm_weather_archives
                    // fall back to kBlockSize.
                    if (args.has("bytes")) bytes = args.uint("bytes");
                    // Needs no as_command: warm_weather_archives catches the WeatherError of each
                    // key itself.
                    auto n = co_await warm_weather_archives(ctx, args.strings("keys"), bytes);
                    co_return boost::json::value(n);
                  });
  table.add_async("weather_cache_retain", {{"prefix", ArgType::String}},
                  [](AppContext& app, CommandArgs args) -> boost::asio::awaitable<CommandReply> {
                    const auto ctx = program_context(app.endpoints());
                    std::string prefix = args.string("prefix");
                    // The inner lambda may refer to ctx and prefix because this frame holds both
                    // until as_command has finished.
                    co_return co_await as_command([&]() -> boost::asio::awaitable<CommandReply> {
                      co_return boost::json::value(co_await weather_cache_retain(ctx, prefix));
                    });
                  });
  table.add_async("weather_cache_clear", {}, [](AppContext& app, CommandArgs) -> boost::asio::awaitable<CommandReply> {
    const auto ctx = program_context(app.endpoints());
    co_return co_await as_command([&]() -> boost::asio::awaitable<CommandReply> {
      co_await weather_cache_clear(ctx);
      co_return boost::json::value(nullptr);
    });
  });
  table.add_async("weather_fetch_json", {{"key", ArgType::String}},
                  [](AppContext& app, CommandArgs args) -> boost::asio::awaitable<CommandReply> {
                    const auto ctx = program_context(app.endpoints());
                    std::string key = args.string("key");
                    co_return co_await as_command([&]() -> boost::asio::awaitable<CommandReply> {
                      co_return co_await fetch_weather_json(ctx, key);
                    });
                  });
  table.add_async("noaa_metar_taf", {{"ids", ArgType::StringArray}},
                  [](AppContext& app, CommandArgs args) -> boost::asio::awaitable<CommandReply> {
                    const NoaaContext ctx{app.endpoints().noaa};
                    // Same pattern as as_command, written out because these failures are
                    // NoaaError, which as_command does not catch.
                    std::optional<std::string> error;
                    try {
                      auto result = co_await noaa_metar_taf(ctx, args.strings("ids"));
                      co_return JsonText{metar_taf_json(result)};
                    } catch (const NoaaError& e) {
                      error = e.text();
                    }
                    throw CommandError(*error);
                  });
}

}  // namespace skarvel::weather
