// Giving memory back to the system: the free pages of the heap, and the resident pages of data
// embedded in the program file once it has been read.
#pragma once
#include <cstddef>
#include <string_view>

namespace skarvel {

/// Drops the whole pages inside `bytes` from the process's resident set. `bytes` must lie in
/// a read-only mapping of the program file: a later read brings the pages back from the page
/// cache with the same contents. Partial pages at either end are kept. Never fails.
void release_resident_pages(std::string_view bytes) noexcept;

/// Returns the free memory of the heap (every malloc arena) to the system. Never fails.
void trim_heap() noexcept;

}  // namespace skarvel
