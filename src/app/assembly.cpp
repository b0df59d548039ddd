#include "app/assembly.hpp"

#include "account/account.hpp"
#include "app/shell_commands.hpp"
#include "core/app_context.hpp"
#include "core/endpoints.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "oaci_data/data_dir.hpp"
#include "oaci_data/routes.hpp"
#include "persistence/persistence.hpp"
#include "proxies/proxies.hpp"

#include <thread>

namespace skarvel {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_persistence_commands(table);
  register_account_commands(table);
  // Modules add their commands here as they are built.
  return table;
}

server::Router build_tile_router(const Endpoints& endpoints) {
  server::Router router;
  // Routes in their fixed order: /ban, /ign, /sat, /otm, /oaci-data, /oaci-fonts,
  // /dem/terrarium, /dem/hypsometric, /weather-cache, /overpass, /pdf-staging, /sia/...
  proxies::ProxyContext proxy_ctx;
  proxy_ctx.endpoints = endpoints;
  proxies::add_tile_and_search_routes(router, proxy_ctx);  // /ban, /ign, /sat, /otm
  oaci_data::OaciRouteContext oaci_ctx;
  oaci_ctx.font_endpoint = endpoints.fonts;
  oaci_data::add_oaci_data_routes(router, oaci_ctx);  // /oaci-data, /oaci-fonts
  // Rows 7 to 9 (/dem/terrarium ... /weather-cache) go here.
  proxies::add_overpass_route(router, proxy_ctx);  // /overpass
  return router;
}

std::optional<std::string> setup_app(AppContext& ctx) {
  // 1. Data folder and warm-up thread (map data module).
  if (auto err = oaci_data::setup_oaci_data(ctx)) return err;
  // 2. Weather cache folder: a failure only logs "[weather cache] désactivé: {}".
  // 3. Database: a failure stops start-up; on success AppDb is registered.
  std::shared_ptr<AppDb> db;
  try {
    db = open_app_db(paths::app_data_dir());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  attach_session_token_box(*db);  // session tokens sealed at rest
  ctx.manage(db);
  // 4. Cache maintenance thread, detached (runs once, 15 s after set-up). A thread that
  //    cannot start is fatal (std::system_error propagates).
  std::thread(cache_maintenance_thread, db).detach();
  return std::nullopt;
}

}  // namespace skarvel
