// A loopback map-pack distribution: files under "<base>/oaci/v1/<key>" (and the weather
// distribution under "<base>/weather/v1/") with byte ranges, and
// per-key fault modes for the download and manifest paths.
#pragma once
#include "tests/fakes/fake_http_server.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace skarvel::fakes {

enum class DistributionFault {
  None,
  IgnoreRange,      // 200 with the whole file even when a range was asked
  BadContentRange,  // 206 whose Content-Range starts elsewhere
  RangeRefused,     // 416
  ShortBody,        // the file without its last byte (a complete answer)
  LongBody,         // the file and one byte more
  WrongBytes,       // the right size, one byte changed
  Stall,            // never answers
  Trickle,          // 1 KiB every 50 ms
  Status,           // the status of set_fault's `status`, empty body
  InvalidJson,      // 200 with a body that is not JSON
};

class FakeDistribution {
 public:
  FakeDistribution();
  explicit FakeDistribution(FakeHttpServerOptions options);

  /// ".../oaci/v1": the distribution base to give the installer.
  std::string base() const;
  FakeHttpServer& server() { return server_; }

  /// Serves `bytes` at key (replacing any earlier content).
  void put(const std::string& key, std::string bytes);
  /// Serves every file below `folder`, keyed by its relative path; the files below its
  /// "weather/" folder are the weather distribution, served at "/weather/..." as the makers'
  /// storage does (the program reads "<distribution>/weather/v1/<key>").
  void put_folder(const std::filesystem::path& folder);
  /// Serves `bytes` at the absolute path `path` (for example "/weather/v1/manifest.json"), with
  /// byte ranges like the keys.
  void put_path(const std::string& path, std::string bytes);
  void set_fault(const std::string& key, DistributionFault fault, int status = 0);
  void clear_faults();
  /// GET requests received for a key so far, and the Range header of the last one ("" when none).
  std::size_t gets(const std::string& key) const;
  std::string last_range(const std::string& key) const;

 private:
  ScriptedResponse answer(const std::string& key, const RecordedRequest& req);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::map<std::string, std::pair<DistributionFault, int>> faults_;
};

}  // namespace skarvel::fakes
