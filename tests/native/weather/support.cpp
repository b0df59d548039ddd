/*
 * Gives the weather tests a throwaway cache folder, repeatable archive contents and a fake
 * distribution, tied together by one context. SetUp points ctx at the distribution and at the
 * folder, through a callback that reads cache_ready at each call, so a test can take the cache
 * away midway. publish() serves archives under the prefix that base_url carries, and ranges()
 * reads back what was asked of the distribution.
 */
#include "support.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace skarvel::weather::testing {

stdfs::path fresh_dir(const std::string& tag) {
  static int counter = 0;
  // The process id separates test programs running at once and the counter separates calls within
  // one. A folder left by an earlier process with the same id is removed first.
  auto dir = stdfs::temp_directory_path() /
             ("skarvel-weather-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(++counter));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  return dir;
}

std::string archive_bytes(std::size_t n) {
  std::string out(n, '\0');
  // The xorshift state must start nonzero, as zero would stay zero. The sequence does not depend
  // on n, so a shorter archive is a prefix of a longer one.
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string read_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const stdfs::path& p, const std::string& data) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

void WeatherTest::SetUp() {
  root = fresh_dir("t");
  cache = root / "weather-cache";
  stdfs::create_directories(cache);
  ctx.base_url = dist.base_url() + "/weather/v1";
  ctx.cache_dir = [this]() -> std::optional<stdfs::path> {
    if (!cache_ready) return std::nullopt;
    return cache;
  };
  ctx.client = [] {
    // One client serves all the fixtures of the process, since the static is created once.
    static auto client = std::make_shared<HttpClient>();
    return client;
  };
}

void WeatherTest::TearDown() { stdfs::remove_all(root); }

void WeatherTest::publish(const std::string& key, std::string content, std::string etag) {
  fakes::RangedResource r;
  r.content = std::move(content);
  r.etag = std::move(etag);
  publish(key, std::move(r));
}

void WeatherTest::publish(const std::string& key, fakes::RangedResource resource) {
  dist.serve_ranges("/weather/v1/" + key, std::move(resource));
}

std::vector<std::string> WeatherTest::ranges() const {
  std::vector<std::string> out;
  for (const auto& r : dist.requests()) out.push_back(r.header("Range").value_or(""));
  return out;
}

}  // namespace skarvel::weather::testing
