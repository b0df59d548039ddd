// The French aeronautical information service on the local server: NOTAM briefings through
// SOFIA ("/sia/notam-aero", "/sia/notam-route"), the current eAIP base and the VAC charts
// ("/sia/vac-link", "/sia/vac/:icao"), the AIP supplements ("/sia/supaip/:year/:seq",
// "/sia/supaip-pdf/:year/:seq").
#pragma once
#include "core/endpoints.hpp"
#include "core/http_client.hpp"
#include "sia/pdf_text.hpp"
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
  /// Redirects followed on the SIA's web site (each kept on the site, over https).
  int site_redirects = 5;
  /// The SIA's list page of supplements in force.
  std::size_t supaip_list = 16u * 1024 * 1024;
  /// A supplement's PDF: 30 MiB, that size included.
  std::size_t supaip_pdf = 31'457'280;
  /// The helper process that extracts a PDF's text.
  PdfTextLimits pdf_text;
};

struct SiaContext {
  Endpoints endpoints = Endpoints::builtin();
  std::function<std::shared_ptr<HttpClient>()> client = shared_http_client;
  SiaLimits limits;
  /// The PDF text extractor (skarvel-pdftext).
  std::string pdf_text_helper = default_pdf_text_helper();
  /// Monotonic clock of the VAC link cache.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

/// Adds "/sia/vac-link", "/sia/vac/:icao", "/sia/notam-aero", "/sia/notam-route",
/// "/sia/supaip/:year/:seq" and "/sia/supaip-pdf/:year/:seq" (GET), in that order. The routes
/// share one VAC link cache, one list of supplements and one cache of their texts, made here.
void add_sia_routes(server::Router& router, const SiaContext& ctx);

}  // namespace skarvel::sia
