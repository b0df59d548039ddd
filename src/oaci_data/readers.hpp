// The process-wide cache of open PMTiles archives of the data folder, keyed by file name.
#pragma once
#include "oaci_data/pmtiles.hpp"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace skarvel::oaci_data {

struct PmtilesReaders {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const pmtiles::Archive>, std::less<>> by_name;
};

/// The cache, built empty on first use.
[[nodiscard]] PmtilesReaders& pmtiles_readers();

/// The archive `name` of the data folder, mapped once and then shared. Throws
/// std::runtime_error: "dossier DATA OACI non initialisé", "nom de fichier DATA invalide: {}",
/// "ouverture {}: {}" or "lecture {}: {}" (full path and cause). Failures are not cached.
[[nodiscard]] boost::asio::awaitable<std::shared_ptr<const pmtiles::Archive>> open_pmtiles_mmap(std::string name);

/// Empties the cache (after an installation or a removal); readers still held stay valid.
void clear_pmtiles_readers();

}  // namespace skarvel::oaci_data
