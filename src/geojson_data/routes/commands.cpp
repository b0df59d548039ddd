/*
 * Connects the front end's layer commands to the layer operations and supplies the application
 * services these need. The handlers that answer a status build a LayerContext on entry, keep it in
 * their own coroutine frame while the operation runs, and go through one wrapper that turns an
 * exception into a CommandError. Cancelling works through a flag shared with the map data
 * download: the context points to the very flag that the cancel command raises. Reading a layer
 * needs no context and answers raw bytes.
 */
#include "geojson_data/routes/commands.hpp"

#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "geojson_data/activation.hpp"
#include "geojson_data/catalogue.hpp"
#include "geojson_data/layer_reader.hpp"
#include "oaci_data/routes/download.hpp"
#include "oaci_data/routes/installer.hpp"

#include <boost/json.hpp>

#include <stdexcept>

namespace skarvel::geojson_data {
namespace bj = boost::json;
namespace {

// `country` is taken by value because the coroutine can suspend after the caller's string is gone;
// `app` is a reference and has to outlive the run. A failed install comes back as text in `error`,
// not as an exception.
asio::awaitable<MapPackResult> install_map_pack(AppContext& app, std::string country) {
  const oaci_data::MapDataContext map_ctx = oaci_data::map_data_context(app);
  MapPackResult result;
  try {
    switch (co_await oaci_data::install_oaci_country(map_ctx, std::move(country))) {
      case oaci_data::OaciInstallOutcome::Installed: result.outcome = MapPackOutcome::Installed; break;
      case oaci_data::OaciInstallOutcome::CountryNotPublished: result.outcome = MapPackOutcome::NotPublished; break;
      case oaci_data::OaciInstallOutcome::ManifestAbsent: result.outcome = MapPackOutcome::CatalogueUnavailable; break;
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  co_return result;
}

std::optional<std::string> opt_string(const CommandArgs& args, std::string_view key) {
  if (!args.has(key)) return std::nullopt;
  return args.string(key);
}

// Runs one status-answering step and passes its failure on as the command's error.
template <class Task>
asio::awaitable<CommandReply> status_reply(Task task) {
  // An Asio awaitable starts running only when awaited, so the await has to sit inside the `try`
  // for the step's own exceptions to be caught here.
  try {
    co_return JsonText{status_json(co_await std::move(task))};
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

LayerContext program_layer_context(AppContext& app) {
  LayerContext ctx;
  ctx.sources.endpoints = app.endpoints();
  // The function itself is stored, not a client obtained from it, so the client is asked for when
  // it is needed.
  ctx.sources.client = shared_http_client;
  ctx.dir = geojson_data_dir;
  ctx.cancel = &oaci_data::download_cancel_flag();
  // Both hooks hold `app` by reference: neither the context nor a copy of it may be used once
  // `app` is gone.
  ctx.install_map_pack = [&app](std::string country) { return install_map_pack(app, std::move(country)); };
  ctx.remove_map_pack = [&app](const std::string& country) {
    return oaci_data::remove_oaci_country(oaci_data::map_data_context(app), country);
  };
  return ctx;
}

// An absent or null member leaves the default of UpdateScope in place, and other members are
// ignored. For example `{"map": false, "x": 1}` sets only `map`, while `{"data": 1}` throws.
UpdateScope decode_update_scope(const bj::value& v) {
  if (!v.is_object()) throw std::runtime_error("invalid type: " + json::describe(v) + ", expected struct UpdateScope");
  UpdateScope scope;
  auto read = [&](std::string_view key, bool& out) {
    const auto* member = v.get_object().if_contains(key);
    if (!member || member->is_null()) return;
    if (!member->is_bool()) throw std::runtime_error("invalid type: " + json::describe(*member) + ", expected a boolean");
    out = member->get_bool();
  };
  read("data", scope.data);
  read("map", scope.map);
  return scope;
}

void register_geojson_data_commands(CommandTable& table) {
  const ArgSpec optional_country{"country", ArgType::String, true};
  const ArgSpec country{"country", ArgType::String};
  const ArgSpec active{"active", ArgType::Bool};
  // Serves as a check only: the decoded scope is dropped and just the exception counts. The
  // handler decodes the value again to use it.
  const ArgSpec scope{"scope", ArgType::Record, true, "UpdateScope",
                      [](const bj::value& v) { (void)decode_update_scope(v); }};

  table.add_async("update_geojson_data", {optional_country, scope},
                  [](AppContext& app, CommandArgs args) -> asio::awaitable<CommandReply> {
                    const LayerContext ctx = program_layer_context(app);
                    // Stays empty when no scope was given, which keeps that case distinct from a
                    // scope holding default values.
                    std::optional<UpdateScope> s;
                    if (args.has("scope")) s = decode_update_scope(args.value("scope"));
                    co_return co_await status_reply(run_geojson_update(ctx, opt_string(args, "country"), s));
                  });
  table.add_sync("cancel_geojson_update", {}, [](AppContext&, const CommandArgs&) -> CommandReply {
    // Relaxed order suffices because the flag publishes no other data. The command returns at
    // once, without waiting for a download to stop.
    oaci_data::download_cancel_flag().store(true, std::memory_order_relaxed);
    return bj::value(nullptr);
  });
  table.add_async("check_geojson_updates", {optional_country},
                  [](AppContext& app, CommandArgs args) -> asio::awaitable<CommandReply> {
                    const LayerContext ctx = program_layer_context(app);
                    co_return co_await status_reply(check_geojson_updates(ctx, opt_string(args, "country")));
                  });
  table.add_async("set_geojson_country_active", {country, active},
                  [](AppContext& app, CommandArgs args) -> asio::awaitable<CommandReply> {
                    const LayerContext ctx = program_layer_context(app);
                    co_return co_await status_reply(
                        set_geojson_country_active(ctx, args.string("country"), args.boolean("active")));
                  });
  table.add_async("set_geojson_data_active", {country, ArgSpec{"key", ArgType::String}, active},
                  [](AppContext& app, CommandArgs args) -> asio::awaitable<CommandReply> {
                    const LayerContext ctx = program_layer_context(app);
                    co_return co_await status_reply(set_geojson_data_active(ctx, args.string("country"),
                                                                            args.string("key"), args.boolean("active")));
                  });
  table.add_async("read_geojson_data", {ArgSpec{"key", ArgType::String}},
                  [](AppContext&, CommandArgs args) -> asio::awaitable<CommandReply> {
                    const std::string key = args.string("key");
                    std::optional<std::string> bytes;
                    try {
                      // The file read blocks, hence `run_blocking`; the lambda carries its own
                      // copy of `key`.
                      bytes = co_await run_blocking([key] { return read_active_layer_geojson(geojson_data_dir(), key); });
                    } catch (const std::exception& e) {
                      throw CommandError(e.what());
                    }
                    auto data = std::make_shared<std::vector<std::uint8_t>>();
                    // When the reader gives nothing the answer is an empty body, not an error, so
                    // the front end cannot tell it from an empty file.
                    if (bytes) data->assign(bytes->begin(), bytes->end());
                    co_return RawBytes{std::move(data)};
                  });
}

}  // namespace skarvel::geojson_data
