// "/sia/notam-aero" and "/sia/notam-route": the PIB of aerodromes or along a route, passed on
// from SOFIA as it is.
#pragma once
#include "server/http.hpp"
#include "sia/sia.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace skarvel::sia {

/// {"error":"<message>"} with the JSON answer headers.
[[nodiscard]] server::Response json_error(int status, const std::string& message);

boost::asio::awaitable<server::Response> handle_notam_aero(const SiaContext& ctx, const server::Request& req);
boost::asio::awaitable<server::Response> handle_notam_route(const SiaContext& ctx, const server::Request& req);

}  // namespace skarvel::sia
