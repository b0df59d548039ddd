// get_oaci_data_status and get_oaci_catalog: what is installed (from the disk only) and what
// the distribution offers (its manifest, kept 300 s).
#pragma once
#include "oaci_data/routes/installer.hpp"
#include "oaci_data/metadata.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace skarvel {
class CommandTable;
}

namespace skarvel::oaci_data {

/// "http://127.0.0.1:14300/oaci-data/" + the file name percent-encoded as a path segment +
/// "?v=" n "-" the file's modification time in ms (0 when it cannot be read or is before 1970).
[[nodiscard]] std::string local_data_url(const stdfs::path& folder, std::string_view name, std::uint64_t n);

/// One country of the status as compact JSON (keys in their fixed order). Never throws.
[[nodiscard]] std::string inspect_installed_country(const stdfs::path& data_dir, const std::string& code,
                                                    const CountryInstall& install);

/// The status answer as compact JSON. Throws std::runtime_error("dossier DATA OACI non initialisé").
[[nodiscard]] std::string build_oaci_data_status(const std::optional<stdfs::path>& data_dir);

/// The 64-hex terrain version of a metadata snapshot and the data folder's files.
[[nodiscard]] std::string terrain_version(const stdfs::path& data_dir, const OaciMetadata& metadata);

/// The catalogue answer as compact JSON, from the cache when fresh (< 300 s) unless `refresh`.
/// Throws std::runtime_error with the join's text when the manifest URL cannot be formed.
[[nodiscard]] boost::asio::awaitable<std::string> get_oaci_catalog(const MapDataContext& ctx, bool refresh);

/// Empties the catalogue cache (tests).
void reset_oaci_catalog_cache();

/// Adds get_oaci_data_status and get_oaci_catalog.
void register_oaci_data_commands(CommandTable& table);

}  // namespace skarvel::oaci_data
