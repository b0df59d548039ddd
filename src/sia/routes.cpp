#include "sia/notam_routes.hpp"
#include "sia/sia.hpp"
#include "sia/vac.hpp"

namespace skarvel::sia {

void add_sia_routes(server::Router& router, const SiaContext& ctx) {
  auto shared = std::make_shared<const SiaContext>(ctx);
  auto cache = std::make_shared<VacLinkCache>();
  router.get("/sia/vac-link", [shared, cache](server::Request& req) { return handle_vac_link(*shared, *cache, req); });
  router.get("/sia/vac/:icao", [shared, cache](server::Request& req) { return handle_vac_pdf(*shared, *cache, req); });
  router.get("/sia/notam-aero", [shared](server::Request& req) { return handle_notam_aero(*shared, req); });
  router.get("/sia/notam-route", [shared](server::Request& req) { return handle_notam_route(*shared, req); });
}

}  // namespace skarvel::sia
