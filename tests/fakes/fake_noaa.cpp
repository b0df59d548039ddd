/*
 * Answers METAR and TAF queries from an in-memory table, or from a scripted reply that takes
 * precedence over it. Each request handler runs respond(), which reads the tables that report()
 * and answer() fill, under the mutex in the shared state. What the client asked is read back from
 * the server's own request log, not from that state.
 */
#include "tests/fakes/fake_noaa.hpp"

#include "core/json.hpp"
#include "tests/fakes/fake_s3_listing.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <sstream>

namespace skarvel::fakes {
namespace {

ScriptedResponse reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace

FakeNoaa::FakeNoaa() {
  // The path's last segment is captured as the kind, so one respond() serves both routes and picks
  // its table by it.
  for (std::string kind : {"metar", "taf"})
    server_.on("/api/data/" + kind, [this, kind](const RecordedRequest& req) { return respond(kind, req); });
}

std::string FakeNoaa::base() const { return server_.base_url() + "/api/data"; }

void FakeNoaa::report(const std::string& kind, const std::string& station, const std::string& raw) {
  std::lock_guard lock(state_->mutex);
  state_->reports[kind][station] = raw;
}

// The scripted reply stays in force for later requests of the kind; another call replaces it.
void FakeNoaa::answer(const std::string& kind, ScriptedResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->scripted[kind] = std::move(response);
}

std::vector<std::string> FakeNoaa::ids_asked(const std::string& kind) const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests())
    if (r.path == "/api/data/" + kind) out.push_back(query_param(r.query, "ids").value_or("<none>"));
  return out;
}

std::vector<std::string> FakeNoaa::kinds_asked() const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) out.push_back(r.path.substr(r.path.rfind('/') + 1));
  return out;
}

ScriptedResponse FakeNoaa::respond(const std::string& kind, const RecordedRequest& req) {
  std::lock_guard lock(state_->mutex);
  // Looked up before the format check, so a scripted reply is given even to a request that would
  // get 400.
  if (auto it = state_->scripted.find(kind); it != state_->scripted.end()) return it->second;
  if (query_param(req.query, "format") != "json") return reply(400, "{\"error\":\"format attendu\"}");
  boost::json::array reports;
  // The list is decoded before it is split, so "A%2CB" and "A,B" both ask for A and B. A missing
  // "ids" reads as empty and ends in 204.
  std::istringstream ids(query_param(req.query, "ids").value_or(""));
  for (std::string id; std::getline(ids, id, ',');) {
    const auto& known = state_->reports[kind];
    auto it = known.find(id);
    // Unknown stations are dropped without an error: with only A reported, "A,B" answers one
    // object.
    if (it == known.end()) continue;
    boost::json::object o;
    o["icaoId"] = id;
    o[kind == "metar" ? "rawOb" : "rawTAF"] = it->second;
    reports.push_back(std::move(o));
  }
  if (reports.empty()) return reply(204, "");
  return reply(200, json::write(reports), {{"Content-Type", "application/json"}});
}

}  // namespace skarvel::fakes
