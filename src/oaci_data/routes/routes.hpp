// The local server's routes of the installed map data: "/oaci-data/:file" (files of the data
// folder with byte ranges) and "/oaci-fonts/:font/:range" (glyph ranges, fetched once).
#pragma once
#include "core/http_client.hpp"
#include "oaci_data/data_dir.hpp"
#include "server/router.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace skarvel::oaci_data {

struct OaciRouteContext {
  /// The data folder, or nothing before set-up (the process-wide cell in the program).
  std::function<std::optional<std::filesystem::path>()> data_dir = oaci_data_dir_cell;
  /// Base URL of the glyph server (Endpoints::fonts).
  std::string font_endpoint;
  std::function<std::shared_ptr<HttpClient>()> client = shared_http_client;
};

/// Adds "/oaci-data/:file" (GET, OPTIONS) then "/oaci-fonts/:font/:range" (GET), rows 5 and 6
/// of the route table.
void add_oaci_data_routes(server::Router& router, const OaciRouteContext& ctx);

/// GET "/oaci-data/:file": the file of the data folder, whole or one byte range.
[[nodiscard]] server::Response handle_oaci_data_file(const OaciRouteContext& ctx, const server::Request& req);

/// GET "/oaci-fonts/:font/:range": the glyph file, downloaded first when missing.
[[nodiscard]] boost::asio::awaitable<server::Response> handle_oaci_font(const OaciRouteContext& ctx,
                                                                        const server::Request& req);

}  // namespace skarvel::oaci_data
