// gzip compression, and decompression with a cap on the output.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace skarvel::oaci_data {

/// Decompresses gzip data (several members one after another are joined). Throws
/// std::runtime_error on damaged or truncated data and when the output would pass
/// `max_output` bytes.
[[nodiscard]] std::string gunzip(std::string_view data, std::size_t max_output);

/// Compresses `data` as one gzip member at `level` (1..9). Throws std::runtime_error.
[[nodiscard]] std::string gzip(std::string_view data, int level = 6);

}  // namespace skarvel::oaci_data
