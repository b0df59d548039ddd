// A loopback NOAA Aviation Weather Center data API: "<base>/metar" and "<base>/taf" answer the
// reports of the stations named by "ids" (comma-separated) in JSON, 204 when none is known,
// or a scripted answer per kind.
#pragma once
#include "tests/fakes/fake_http_server.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::fakes {

class FakeNoaa {
 public:
  FakeNoaa();

  /// ".../api/data": the data API base.
  std::string base() const;
  FakeHttpServer& server() { return server_; }

  /// The raw METAR or TAF of a station ("metar" or "taf").
  void report(const std::string& kind, const std::string& station, const std::string& raw);
  /// Answered for `kind` instead of the reports.
  void answer(const std::string& kind, ScriptedResponse response);
  /// The "ids" parameter of each request of `kind`, form-decoded, in arrival order.
  std::vector<std::string> ids_asked(const std::string& kind) const;
  /// The kinds requested ("metar", "taf"), in arrival order.
  std::vector<std::string> kinds_asked() const;

 private:
  ScriptedResponse respond(const std::string& kind, const RecordedRequest& req);

  struct State {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::string>> reports;  // kind -> station -> raw
    std::map<std::string, ScriptedResponse> scripted;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  FakeHttpServer server_;
};

}  // namespace skarvel::fakes
