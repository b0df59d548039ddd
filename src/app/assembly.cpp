#include "app/assembly.hpp"

#include "account/account.hpp"
#include "app_update/app_update.hpp"
#include "app/distribution_commands.hpp"
#include "app/shell_commands.hpp"
#include "core/app_context.hpp"
#include "core/endpoints.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "geojson_data/routes/commands.hpp"
#include "issue_report/issue_report.hpp"
#include "oaci_data/data_dir.hpp"
#include "oaci_data/routes/routes.hpp"
#include "pdf_staging/pdf_staging.hpp"
#include "oaci_data/routes/status.hpp"
#include "persistence/persistence.hpp"
#include "proxies/proxies.hpp"
#include "route_formats/routes/commands.hpp"
#include "simulation/simulation.hpp"
#include "sync/sync.hpp"
#include "shell/process.hpp"
#include "sia/sia.hpp"
#include "terrain/routes/relief_routes.hpp"
#include "terrain/routes/relief_setup.hpp"
#include "weather/cache_store.hpp"
#include "weather/routes/commands.hpp"
#include "weather/routes/route.hpp"
#include "terrain/routes/relief_service.hpp"
#include "terrain/world_relief.hpp"
#include "oaci_data/metadata.hpp"
#include "oaci_data/relief_hooks.hpp"

#include <thread>

namespace skarvel {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_persistence_commands(table);
  register_simulation_commands(table);
  pdf_staging::register_pdf_staging_commands(table);
  weather::register_weather_commands(table);
  oaci_data::register_oaci_data_commands(table);  // get_oaci_data_status, get_oaci_catalog
  register_account_commands(table);
  register_sync_commands(table);  // sync_now
  geojson_data::register_geojson_data_commands(table);  // update/cancel/check/set_*/read_geojson_data
  register_app_update_commands(table);  // app_update_check, app_update_download, app_update_install
  issue_report::register_issue_report_commands(table);
  route_formats::register_route_format_commands(table);  // route_export, route_import, track_export
  register_distribution_commands(table);  // get/set_distribution_address(es)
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
  terrain::add_relief_routes(router);  // /dem/terrarium, /dem/hypsometric
  weather::add_weather_cache_route(router, weather::program_context(endpoints));  // /weather-cache
  proxies::add_overpass_route(router, proxy_ctx);  // /overpass
  pdf_staging::add_pdf_staging_route(router);  // /pdf-staging
  sia::SiaContext sia_ctx;
  sia_ctx.endpoints = endpoints;
  sia::add_sia_routes(router, sia_ctx);  // /sia/vac-link, /sia/vac/:icao, /sia/notam-aero, /sia/notam-route
  return router;
}

void register_app_states(AppContext& ctx, std::optional<app_update::UpdaterSettings> updater) {
  register_app_update_state(ctx, updater ? std::move(*updater) : app_update::builtin_updater_settings(shell::launch().exe));
  register_simulation_state(ctx);  // SimulationReceiver, empty
  register_sync_state(ctx);        // SignOutPush
}

std::optional<std::string> setup_app(AppContext& ctx) {
  // 1. Data folder and warm-up thread (map data module), with the relief's caches and digest.
  terrain::register_relief_setup();
  // The map data installation and the relief meet here: the relief digest enters the terrain
  // version, installs and removals empty the relief caches, the relief reads oaci-data.json.
  {
    const std::string_view stream = terrain::world_relief_stream();
    oaci_data::set_world_relief_stream(
        {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
    oaci_data::add_relief_cache_invalidator([] { terrain::invalidate_relief_caches(); });
    terrain::set_installed_relief_reader([] {
      std::vector<terrain::InstalledRelief> out;
      for (const auto& [code, c] : oaci_data::read_oaci_metadata(oaci_data::oaci_data_dir_cell()).countries)
        out.push_back({code, c.terrain_terrarium, c.terrain_hypsometric});
      return out;
    });
  }
  if (auto err = oaci_data::setup_oaci_data(ctx)) return err;
  // 2. Weather cache folder: a failure only logs "[weather cache] désactivé: {}".
  if (auto err = weather::init_weather_cache_dir(ctx)) log_err("[weather cache] désactivé: " + *err);
  // 3. Database: a failure stops start-up; on success AppDb is registered.
  std::shared_ptr<AppDb> db;
  try {
    db = open_app_db(paths::app_data_dir());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  attach_session_token_box(*db);  // session tokens sealed at rest
  ctx.manage(db);
  load_distribution_addresses(ctx);  // the pilot's self-hosted distributions, if any
  // 4. Cache maintenance thread, detached (runs once, 15 s after set-up). A thread that
  //    cannot start is fatal (std::system_error propagates).
  std::thread(cache_maintenance_thread, db).detach();
  return std::nullopt;
}

}  // namespace skarvel
