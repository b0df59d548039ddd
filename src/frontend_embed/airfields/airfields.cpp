/*
 * Wraps the linked-in airfield bytes as one file record. The size is the distance between the two
 * symbols, and nothing is copied.
 */
#include "frontend_embed/airfields/airfields.hpp"

#include <cstddef>

extern "C" const char skarvel_airfields_blob[];
extern "C" const char skarvel_airfields_blob_end[];

namespace skarvel::airfields {

EmbeddedFile shipped_file() noexcept {
  return {kShippedPath, "application/geo+json",
          std::string_view(skarvel_airfields_blob,
                           static_cast<std::size_t>(skarvel_airfields_blob_end - skarvel_airfields_blob))};
}

}  // namespace skarvel::airfields
