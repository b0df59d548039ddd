/*
 * Binds the two URL patterns to their handlers. The context is copied once into shared ownership,
 * and the handlers that need it hold that copy, so they stay usable after the caller's object is
 * gone.
 */
#include "oaci_data/routes/routes.hpp"

#include "server/responses.hpp"

namespace skarvel::oaci_data {

void add_oaci_data_routes(server::Router& router, const OaciRouteContext& ctx) {
  auto shared = std::make_shared<const OaciRouteContext>(ctx);
  server::Route data;
  data.pattern = "/oaci-data/:file";
  data.methods.emplace_back("GET", [shared](server::Request& req) -> boost::asio::awaitable<server::Response> {
    co_return handle_oaci_data_file(*shared, req);
  });
  data.methods.emplace_back("OPTIONS", [](server::Request&) -> boost::asio::awaitable<server::Response> {
    co_return server::handle_cors_preflight();
  });
  router.add(std::move(data));
  router.get("/oaci-fonts/:font/:range", [shared](server::Request& req) { return handle_oaci_font(*shared, req); });
}

}  // namespace skarvel::oaci_data
