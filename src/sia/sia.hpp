// The French aeronautical information service on the local server: NOTAM briefings through
// SOFIA ("/sia/notam-aero", "/sia/notam-route"), the current eAIP base and the VAC charts
// ("/sia/vac-link", "/sia/vac/:icao").
#pragma once
#include "core/endpoints.hpp"
#include "core/http_client.hpp"
#include "server/router.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace skarvel::sia {

class VacLinkCache;

/// Caps on bodies read from the SIA services: beyond them the request fails (502).
struct SiaLimits {
  std::size_t sofia_page = 32u * 1024 * 1024;
  std::size_t chart = 64u * 1024 * 1024;
  /// Redirects of a chart request followed (each checked like the chart address itself).
  int chart_redirects = 5;
};

struct SiaContext {
  Endpoints endpoints = Endpoints::builtin();
  std::function<std::shared_ptr<HttpClient>()> client = shared_http_client;
  SiaLimits limits;
  /// Monotonic clock of the VAC link cache.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

/// Adds "/sia/vac-link", "/sia/vac/:icao", "/sia/notam-aero" and "/sia/notam-route" (GET), in
/// that order. The routes share one VAC link cache, made here.
void add_sia_routes(server::Router& router, const SiaContext& ctx);

}  // namespace skarvel::sia
