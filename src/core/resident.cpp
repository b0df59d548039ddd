#include "core/resident.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace skarvel {

void release_resident_pages(std::string_view bytes) noexcept {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes.size()) & ~(page - 1);
  if (bytes.empty() || last <= first) return;
  // Private, never written: dropping the page-table entries only forgets the copy in memory.
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void trim_heap() noexcept { ::malloc_trim(0); }

}  // namespace skarvel
