/*
 * Opens archives by file name and shares them across the process. A lookup tries the cache under
 * its mutex, maps the file on the blocking pool with the mutex released, then locks again to store
 * the result.
 */
#include "oaci_data/readers.hpp"

#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "oaci_data/data_dir.hpp"

#include <system_error>
#include <variant>

namespace skarvel::oaci_data {

PmtilesReaders& pmtiles_readers() {
  static PmtilesReaders readers;
  return readers;
}

boost::asio::awaitable<std::shared_ptr<const pmtiles::Archive>> open_pmtiles_mmap(std::string name) {
  auto& cache = pmtiles_readers();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.by_name.find(name); it != cache.by_name.end()) co_return it->second;
  }
  auto dir = oaci_data_dir_cell();
  if (!dir) throw std::runtime_error("dossier DATA OACI non initialisé");
  if (!fs::is_plain_file_name(name)) throw std::runtime_error("nom de fichier DATA invalide: " + name);
  const auto path = *dir / name;

  // Failures travel back as text in the variant. std::system_error derives from std::exception, so
  // it has to be caught first to keep its own message.
  auto opened = co_await run_blocking([path]() -> std::variant<std::shared_ptr<const pmtiles::Archive>, std::string> {
    try {
      return pmtiles::Archive::open_file(path);
    } catch (const std::system_error& e) {
      return "ouverture " + path.string() + ": " + e.code().message();
    } catch (const std::exception& e) {
      return "lecture " + path.string() + ": " + e.what();
    }
  });
  if (auto* err = std::get_if<std::string>(&opened)) throw std::runtime_error(*err);

  std::lock_guard lock(cache.mutex);
  // Two tasks can miss and map the same file together; emplace leaves an existing entry alone, so
  // both return the same archive.
  auto [it, inserted] = cache.by_name.emplace(name, std::get<0>(opened));
  co_return it->second;  // another task's reader wins when it came first
}

void clear_pmtiles_readers() {
  auto& cache = pmtiles_readers();
  std::lock_guard lock(cache.mutex);
  cache.by_name.clear();
}

}  // namespace skarvel::oaci_data
