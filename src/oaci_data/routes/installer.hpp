// The map-pack installer: one country's offline base map fetched from the distribution,
// checked, staged, moved into the data folder and recorded in oaci-data.json.
#pragma once
#include "oaci_data/routes/download.hpp"
#include "oaci_data/manifest.hpp"
#include "oaci_data/metadata.hpp"
#include "oaci_data/routes/progress.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace skarvel {
class AppContext;
class HttpClient;
}

namespace skarvel::oaci_data {

/// Everything the map-data commands need of the program (tests build their own).
struct MapDataContext {
  std::function<std::optional<stdfs::path>()> data_dir;
  std::string base;  // the distribution base, ".../oaci/v1"
  std::function<std::shared_ptr<HttpClient>()> client;
  EmitFn emit;
  const std::atomic<bool>* cancel = &download_cancel_flag();
  std::function<void()> invalidate;
  std::size_t parallel = 6;
  std::chrono::milliseconds cancel_poll{100};
};

/// The program's context: the data folder cell, the distribution of the endpoints followed by
/// "/oaci/v1", the shared client, the platform's events, the relief invalidation.
[[nodiscard]] MapDataContext map_data_context(AppContext& app);

enum class OaciInstallOutcome { Installed, CountryNotPublished, ManifestAbsent };

/// Installs (or confirms) the country's pack. Throws std::runtime_error with the French text
/// of the failure ("code pays OACI invalide: {}", "Téléchargement annulé", ...).
[[nodiscard]] boost::asio::awaitable<OaciInstallOutcome> install_oaci_country(const MapDataContext& ctx,
                                                                              std::string country);
[[nodiscard]] boost::asio::awaitable<OaciInstallOutcome> install_oaci_package(const MapDataContext& ctx,
                                                                              std::string code);

/// Full paths of the country's files (world and glyph files belong to none); names that are
/// empty or not plain are skipped.
[[nodiscard]] std::set<stdfs::path> installed_file_set(const stdfs::path& data_dir, const CountryInstall& install);

/// Deletes the previous installation's files that no country of `metadata` lists; answers
/// how many. Throws std::runtime_error("suppression de l'ancienne donnée {}: {}").
std::size_t remove_replaced_files(const stdfs::path& data_dir, const std::optional<CountryInstall>& previous,
                                  const OaciMetadata& metadata);

/// True when every file of the package and every manifest font has its declared size.
[[nodiscard]] bool country_package_present(const stdfs::path& data_dir, const DistributedCountry& package,
                                           const std::vector<DistributedFont>& fonts);

/// Takes the country off the disk and out of oaci-data.json, keeping relief files that another
/// country lists; false when it was not recorded. Every recorded name passes the plain-name
/// check before it is joined. Throws std::runtime_error ("verrou metadata OACI empoisonné",
/// "dossier DATA OACI non initialisé", "écriture metadata OACI: {}").
bool remove_oaci_country(const MapDataContext& ctx, std::string_view country);

}  // namespace skarvel::oaci_data
