// Shared by the weather cache tests: a temporary cache folder, a fake distribution serving
// archives with byte ranges, and a way to run a coroutine to its end.
#pragma once
#include "core/runtime.hpp"
#include "tests/fakes/fake_http_server.hpp"
#include "weather/routes/context.hpp"
#include "weather/weather_error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace skarvel::weather::testing {

namespace stdfs = std::filesystem;

/// A fresh empty folder under the temporary folder.
stdfs::path fresh_dir(const std::string& tag);
/// `n` bytes of a fixed pseudo-random sequence (the same for the same n).
std::string archive_bytes(std::size_t n);
std::string read_bytes(const stdfs::path& p);
void write_bytes(const stdfs::path& p, const std::string& data);

/// Runs the awaitable on the runtime and waits for its result (rethrows its exception).
template <class T>
T run(boost::asio::awaitable<T> a) {
  return boost::asio::co_spawn(Runtime::get().io(), std::move(a), boost::asio::use_future).get();
}
inline void run(boost::asio::awaitable<void> a) {
  boost::asio::co_spawn(Runtime::get().io(), std::move(a), boost::asio::use_future).get();
}

/// The French text of the WeatherError an awaitable throws ("<no error>" when none).
template <class T>
std::string error_of(boost::asio::awaitable<T> a) {
  try {
    (void)run(std::move(a));
  } catch (const WeatherError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

/// A cache folder and a fake distribution whose objects live under "/weather/v1/".
class WeatherTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /// Serves `content` as the archive of `key` (with its ETag).
  void publish(const std::string& key, std::string content, std::string etag = "\"r1\"");
  void publish(const std::string& key, fakes::RangedResource resource);
  /// The Range headers received, in order ("" for a request without one).
  std::vector<std::string> ranges() const;
  stdfs::path bin(const std::string& key) const { return cache / (key + ".bin"); }
  stdfs::path idx(const std::string& key) const { return cache / (key + ".idx"); }

  stdfs::path root, cache;
  bool cache_ready = true;
  fakes::FakeHttpServer dist;
  WeatherCacheContext ctx;
};

}  // namespace skarvel::weather::testing
