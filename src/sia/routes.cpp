/*
 * Registers the GET routes and creates the state their handlers share. Each lambda holds shared
 * pointers to what it uses, so the context and caches live as long as the routes do.
 */
#include "sia/notam_routes.hpp"
#include "sia/sia.hpp"
#include "sia/supaip_routes.hpp"
#include "sia/vac.hpp"

namespace skarvel::sia {

void add_sia_routes(server::Router& router, const SiaContext& ctx) {
  // One copy for all handlers: they take it by reference, so it must not depend on the caller's
  // object.
  auto shared = std::make_shared<const SiaContext>(ctx);
  auto cache = std::make_shared<VacLinkCache>();
  router.get("/sia/vac-link", [shared, cache](server::Request& req) { return handle_vac_link(*shared, *cache, req); });
  router.get("/sia/vac/:icao", [shared, cache](server::Request& req) { return handle_vac_pdf(*shared, *cache, req); });
  router.get("/sia/notam-aero", [shared](server::Request& req) { return handle_notam_aero(*shared, req); });
  router.get("/sia/notam-route", [shared](server::Request& req) { return handle_notam_route(*shared, req); });
  // The list of supplements serves both routes below; the text cache serves the first alone.
  auto list = std::make_shared<SupAipListCache>();
  auto texts = std::make_shared<SupAipTextCache>();
  router.get("/sia/supaip/:year/:seq",
             [shared, list, texts](server::Request& req) { return handle_supaip_text(*shared, *list, *texts, req); });
  router.get("/sia/supaip-pdf/:year/:seq",
             [shared, list](server::Request& req) { return handle_supaip_pdf(*shared, *list, req); });
}

}  // namespace skarvel::sia
