// The local server's relief routes "/dem/terrarium/:z/:x/:y" and "/dem/hypsometric/:z/:x/:y":
// precomputed archives first (world for zooms 0 to 5, installed countries for 6 to 11), then
// on-demand renders for zooms 6 to 12.
#pragma once
#include "server/router.hpp"
#include "terrain/routes/relief_service.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace skarvel::terrain {

enum class ReliefKind : std::uint8_t { terrarium = 0, hypsometric = 1 };

struct ReliefRouteContext {
  std::shared_ptr<ReliefService> service = relief_service();
};

/// The stored bytes of a precomputed tile, or nothing (every failure counts as absent).
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> find_precomputed_relief_tile(
    const ReliefService& service, ReliefKind kind, std::uint32_t z, std::uint32_t x, std::uint32_t y);

/// One relief route's answer (both routes differ only by `kind`).
[[nodiscard]] boost::asio::awaitable<server::Response> handle_dem(const ReliefRouteContext& ctx, ReliefKind kind,
                                                                  const server::Request& req);
[[nodiscard]] boost::asio::awaitable<server::Response> handle_dem_terrarium(const ReliefRouteContext& ctx,
                                                                            const server::Request& req);
[[nodiscard]] boost::asio::awaitable<server::Response> handle_dem_hypsometric(const ReliefRouteContext& ctx,
                                                                              const server::Request& req);

/// Adds "/dem/terrarium/:z/:x/:y" then "/dem/hypsometric/:z/:x/:y" (GET), rows 7 and 8.
void add_relief_routes(server::Router& router, const ReliefRouteContext& ctx = {});

}  // namespace skarvel::terrain
