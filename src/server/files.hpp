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

}  // namespace skarvel::server
