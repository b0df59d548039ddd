/*
 * Finds embedded files by path through a map built on the first find_file call from the generated
 * table plus the airfield layer. The map is never changed or freed afterwards, so returned
 * pointers stay valid until the program ends.
 */
#include "frontend_embed/frontend_files.hpp"

#include "frontend_embed/airfields/airfields.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

extern "C" const char skarvel_frontend_blob[];
extern "C" const char skarvel_frontend_blob_end[];

namespace skarvel::frontend {

std::string_view all_bytes() noexcept {
  return {skarvel_frontend_blob, static_cast<std::size_t>(skarvel_frontend_blob_end - skarvel_frontend_blob)};
}

const EmbeddedFile* find_file(std::string_view path) noexcept {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, EmbeddedFile>();
    for (std::size_t i = 0; i < file_count(); ++i) {
      auto f = file_at(i);
      m->emplace(f.path, f);
    }
    const EmbeddedFile airfields = airfields::shipped_file();
    // emplace keeps an entry already present under the same path.
    m->emplace(airfields.path, airfields);
    return m;
  }();
  auto it = index->find(path);
  return it == index->end() ? nullptr : &it->second;
}

}  // namespace skarvel::frontend
