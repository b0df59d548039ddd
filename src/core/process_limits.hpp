// Limits of the process itself, set once at start.
#pragma once
#include <cstdint>

namespace skarvel {

/// Raises the soft limit on open descriptors to the hard one (the desktop's default soft
/// limit, 1024, is easily reached by the local server's connections, after which neither
/// the server nor the database can open anything). Answers the soft limit now in force, 0
/// when it cannot be read. Never throws.
std::uint64_t raise_open_file_limit() noexcept;

}  // namespace skarvel
