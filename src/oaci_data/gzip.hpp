// gzip decompression with a cap on the output.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace skarvel::oaci_data {

/// Decompresses gzip data (several members one after another are joined). Throws
/// std::runtime_error on damaged or truncated data and when the output would pass
/// `max_output` bytes.
[[nodiscard]] std::string gunzip(std::string_view data, std::size_t max_output);

/// One gzip member of `raw` (zlib level `level`, 0 to 9). Throws std::runtime_error.
[[nodiscard]] std::string gzip_compress(std::string_view raw, int level = 9);

}  // namespace skarvel::oaci_data
