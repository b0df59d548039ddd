// File answers with HTTP byte ranges, shared by the routes that serve files from disk.
#pragma once
#include "server/http.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace skarvel::server {

/// An inclusive byte range [first, last] of a resource.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeKind { whole, partial, unsatisfiable };
struct RangeRequest {
  RangeKind kind = RangeKind::whole;
  ByteRange range;  // for `partial`
};

/// Reads a Range header against a resource of `size` bytes. One range "bytes=a-b",
/// "bytes=a-" or "bytes=-n" is honoured (the end clamped to the size); a malformed header or
/// several ranges ask for the whole resource; a start at or past the end is unsatisfiable.
[[nodiscard]] RangeRequest parse_range(std::optional<std::string_view> header,
                                       std::uint64_t size) noexcept;

/// The answer for `size` bytes of the file at `path`, honouring the request's Range header:
/// 200 with the whole file, 206 with Content-Range "bytes a-b/size", or 416 with
/// Content-Range "bytes */size" and no body. Always Accept-Ranges "bytes"; the header set
/// `headers` (e.g. proxy_cors_headers) is applied and checked as with_checked_headers does.
/// The file is opened when the answer is sent (a failure there is a 500).
[[nodiscard]] Response file_response(const Request& req, std::filesystem::path path,
                                     std::uint64_t size, Headers headers);

/// The strict reading of the data routes: one range, "bytes=" in lower case, numbers with an
/// optional "+", white space allowed around the value, the numbers and the dash. Answers the
/// range to send and its status (200 without a header, 206 for any range), or nothing when
/// the header must be refused with 416: several ranges, another unit, a character outside
/// visible ASCII and tab, an empty file, a suffix of 0 bytes, a start at or past the end.
struct StrictRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive; 0 for an empty file
  int status = 200;
  friend bool operator==(const StrictRange&, const StrictRange&) = default;
};
[[nodiscard]] std::optional<StrictRange> parse_byte_range(std::optional<std::string_view> header,
                                                          std::uint64_t length) noexcept;

/// The 416 answer of the strict reading: plain text "range invalide", no Content-Range.
[[nodiscard]] Response range_refused_response();

/// The success answer for `range` of a file of `length` bytes at `path`: Access-Control-Allow-
/// Origin "*", Accept-Ranges "bytes", the content type and, for 206, Content-Range
/// "bytes start-end/length" (the server sets Content-Length). A range of at most
/// kInlineRangeBytes is read at once into the answer; a larger one (or a HEAD) streams from the
/// file when the answer is sent. A file that cannot be opened or read gives 500 with the
/// system's error text.
inline constexpr std::uint64_t kInlineRangeBytes = 64 * 1024;
[[nodiscard]] Response ranged_file_response(const Request& req, const std::filesystem::path& path,
                                            std::string_view content_type, const StrictRange& range,
                                            std::uint64_t length);

}  // namespace skarvel::server
