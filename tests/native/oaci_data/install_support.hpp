// A small map-pack distribution for the installation tests: real fixture archives for the
// maps, short texts for the rest, a manifest with their true sizes and digests.
#pragma once
#include "core/http_client.hpp"
#include "core/runtime.hpp"
#include "oaci_data/routes/installer.hpp"
#include "tests/fakes/fake_distribution.hpp"

#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace skarvel::oaci_data::testing {

template <class T>
T run(boost::asio::awaitable<T> aw) {
  return boost::asio::co_spawn(Runtime::get().executor(), std::move(aw), boost::asio::use_future).get();
}

struct PackFile {
  std::string file, key, bytes;
};

/// The files of one sample pack: world, FR with two relief tiles and both relief archives,
/// and the 15 glyph files.
struct SamplePack {
  std::vector<PackFile> world;  // world.pmtiles, terrarium, hypsometric
  std::vector<PackFile> country;
  std::vector<PackFile> tiles;
  std::vector<std::pair<std::string, std::string>> fonts;  // font, range
  std::vector<PackFile> font_files;
  std::string world_version = "2026-01", country_version = "2026-02";
  int schema = 3;

  SamplePack();
  /// The manifest text; `edit` may change the JSON object before it is written.
  std::string manifest(const std::function<void(boost::json::object&)>& edit = {}) const;
  /// Puts every file and the manifest in the fake distribution.
  void publish(fakes::FakeDistribution& dist, const std::function<void(boost::json::object&)>& edit = {}) const;
};

[[nodiscard]] boost::json::object artifact_json(const PackFile& f);

/// A context on a fresh data folder, recording the events.
struct InstallHarness {
  std::filesystem::path root, data;
  fakes::FakeDistribution dist;
  std::atomic<bool> cancel{false};
  std::atomic<int> invalidations{0};
  std::mutex events_mutex;
  std::vector<boost::json::object> events;
  MapDataContext ctx;

  explicit InstallHarness(const std::string& tag);
  ~InstallHarness();
  std::vector<boost::json::object> take_events();
};

}  // namespace skarvel::oaci_data::testing
