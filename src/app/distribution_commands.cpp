#include "app/distribution_commands.hpp"

#include "core/app_context.hpp"
#include "core/commands.hpp"
#include "core/distribution_address.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "geojson_data/sources.hpp"
#include "oaci_data/routes/manifest_fetch.hpp"
#include "oaci_data/routes/status.hpp"
#include "persistence/settings.hpp"
#include "weather/routes/context.hpp"
#include "weather/routes/object_fetch.hpp"

#include <boost/json.hpp>

#include <atomic>

namespace skarvel {
namespace {

namespace bj = boost::json;
namespace asio = boost::asio;

// The settings key that holds {"map": address, "weather": address, "weatherFollowsMap": bool}
// (an empty address: the built-in one).
constexpr std::string_view kSettingKey = "distributionAddresses";

bj::object addresses_json(const Endpoints& e) {
  auto one = [&](DistributionKind k) {
    return bj::object{{"address", distribution_address(k)},
                      {"builtin", e.distribution},
                      {"effective", distribution_origin(e, k)}};
  };
  return bj::object{{"map", one(DistributionKind::map)}, {"weather", one(DistributionKind::weather)}};
}

// Whether the weather address in force was taken from the map address (and changes with it).
std::atomic<bool>& weather_follows_map() {
  static std::atomic<bool> follows{false};
  return follows;
}

// What a distribution offers besides what was asked: the aeronautical layers and the weather run.
struct Offers {
  bool aero = false;
  bool weather = false;
};

// The weather manifest of the distribution at `origin`. Throws what fetch_weather_json throws.
asio::awaitable<void> read_weather_manifest(const std::string& origin) {
  weather::WeatherCacheContext ctx;
  ctx.base_url = origin + "/weather/v1";
  const bj::value v = co_await weather::fetch_weather_json(ctx, "manifest.json");
  if (!v.is_object()) throw std::runtime_error("manifeste météo: objet JSON attendu");
}

// The manifests of the distribution at `origin`, fetched as the installer, the layer run and the
// weather client fetch them. The map kind needs its map manifest and reads the other two to say
// what the host offers (a host without them is allowed: the layers then come from openAIP).
// Throws CommandError with the sentence the pilot reads.
asio::awaitable<Offers> check_distribution(DistributionKind kind, std::string origin) {
  Offers offers;
  if (kind == DistributionKind::map) {
    std::optional<oaci_data::OaciDistributionManifest> m;
    try {
      m = co_await oaci_data::fetch_oaci_manifest(shared_http_client(), origin + "/oaci/v1");
    } catch (const std::exception& e) {
      log_err("[distribution] " + origin + ": " + e.what());
      throw CommandError("Le manifeste des cartes de cette distribution n'a pas pu être lu : vérifiez l'adresse.");
    }
    if (!m) throw CommandError("Aucun manifeste des cartes (oaci/v1/oaci-manifest.json) n'existe à cette adresse.");
    try {
      const auto aero = co_await geojson_data::fetch_aero_manifest_at(shared_http_client(), origin + "/oaci/v1");
      offers.aero = aero && !aero->countries.empty();
    } catch (const std::exception& e) {
      log_err("[distribution] " + origin + ": " + e.what());
    }
    try {
      co_await read_weather_manifest(origin);
      offers.weather = true;
    } catch (const std::exception& e) {
      log_out("[distribution] " + origin + " sans météo: " + e.what());
    }
    co_return offers;
  }
  try {
    co_await read_weather_manifest(origin);
  } catch (const std::exception& e) {
    log_err("[distribution] " + origin + ": " + e.what());
    throw CommandError("Le manifeste météo de cette distribution n'a pas pu être lu : vérifiez l'adresse.");
  }
  offers.weather = true;
  co_return offers;
}

}  // namespace

void load_distribution_addresses(AppContext& ctx) noexcept {
  try {
    const auto settings = persistence::get_settings(*ctx.state<AppDb>());
    const auto* v = settings.if_contains(kSettingKey);
    if (!v || !v->is_object()) return;
    const auto* follows = v->as_object().if_contains("weatherFollowsMap");
    weather_follows_map() = follows && follows->is_bool() && follows->get_bool();
    for (auto [key, kind] : {std::pair{"map", DistributionKind::map}, std::pair{"weather", DistributionKind::weather}}) {
      const auto* a = v->as_object().if_contains(key);
      if (!a || !a->is_string() || a->as_string().empty()) continue;
      try {
        set_distribution_address(kind, normalize_distribution_address(std::string(a->as_string())));
      } catch (const std::exception& e) {
        log_err(std::string("[distribution] adresse enregistrée ignorée: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    log_err(std::string("[distribution] adresses illisibles: ") + e.what());
  }
}

void register_distribution_commands(CommandTable& table) {
  table.add_sync("get_distribution_addresses", {}, [](AppContext& app, const CommandArgs&) -> CommandReply {
    return bj::value(addresses_json(app.endpoints()));
  });
  table.add_async("set_distribution_address", {ArgSpec{"kind", ArgType::String}, ArgSpec{"address", ArgType::String}},
                  [](AppContext& app, CommandArgs args) -> asio::awaitable<CommandReply> {
                    const std::string k = args.string("kind");
                    if (k != "map" && k != "weather") throw CommandError("Type de distribution inconnu : " + k);
                    const DistributionKind kind = k == "map" ? DistributionKind::map : DistributionKind::weather;
                    std::string address;
                    Offers offers;
                    if (!args.string("address").empty()) {
                      try {
                        address = normalize_distribution_address(args.string("address"));
                      } catch (const std::exception& e) {
                        throw CommandError(e.what());
                      }
                      offers = co_await check_distribution(kind, address);
                    }
                    // The weather follows the map address when the pilot has no weather address of
                    // their own and the host offers a run.
                    std::string weather = distribution_address(DistributionKind::weather);
                    bool follows = weather_follows_map().load();
                    if (kind == DistributionKind::weather) {
                      weather = address;
                      follows = false;
                    } else if (follows || weather.empty()) {
                      weather = offers.weather ? address : std::string();
                      follows = !weather.empty();
                    }
                    auto db = app.state<AppDb>();
                    bj::object stored{{"map", distribution_address(DistributionKind::map)},
                                      {"weather", weather},
                                      {"weatherFollowsMap", follows}};
                    if (kind == DistributionKind::map) stored["map"] = address;
                    co_await run_blocking([&] { persistence::put_setting(*db, kSettingKey, stored); });
                    set_distribution_address(kind, address);
                    set_distribution_address(DistributionKind::weather, weather);
                    weather_follows_map() = follows;
                    if (kind == DistributionKind::map) oaci_data::reset_oaci_catalog_cache();
                    bj::object answer = addresses_json(app.endpoints());
                    if (!address.empty())
                      answer["offers"] = bj::object{{"map", kind == DistributionKind::map},
                                                    {"aero", offers.aero},
                                                    {"weather", offers.weather}};
                    co_return bj::value(std::move(answer));
                  });
}

}  // namespace skarvel
