/*
 * Turns a Range header and a file size given by the caller into the status, headers and body of a
 * file answer. There are two policies: parse_range, used by file_response, falls back to the whole
 * file when it cannot read the header, while parse_byte_range returns nothing and leaves the
 * refusal to its caller. An accepted strict range is then passed to ranged_file_response with the
 * same length, since its end was clamped against that length.
 */
#include "server/files.hpp"
#include "core/text.hpp"

#include "server/responses.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <string>

namespace skarvel::server {
using text::trim;

RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size) noexcept {
  RangeRequest whole;
  if (!header) return whole;
  auto h = trim(*header);
  constexpr std::string_view unit = "bytes=";
  // The unit matches in any case here, so "Bytes=0-9" is honoured, whereas parse_byte_range
  // refuses it.
  if (h.size() < unit.size() || !boost::algorithm::iequals(h.substr(0, unit.size()), unit))
    return whole;
  auto spec = trim(h.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  auto a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));

  RangeRequest out{RangeKind::partial, {}};
  if (a.empty()) {  // suffix: the last n bytes
    auto n = text::parse_decimal_u64(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeKind::unsatisfiable, {}};
    // For a size of 1000, "-200" gives 800 to 999 and "-5000" gives 0 to 999. Comparing first
    // keeps the unsigned subtraction from wrapping.
    out.range = {*n >= size ? 0 : size - *n, size - 1};
    return out;
  }
  auto first = text::parse_decimal_u64(a);
  if (!first) return whole;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = text::parse_decimal_u64(b);
    // Tested before clamping, so for a size of 1000 "1500-1200" is malformed and yields the whole
    // file, while "1500-1600" reaches the unsatisfiable case below.
    if (!l || *l < *first) return whole;
    if (*l < last) last = *l;
  }
  if (*first >= size) return {RangeKind::unsatisfiable, {}};
  out.range = {*first, last};
  return out;
}

Response file_response(const Request& req, std::filesystem::path path, std::uint64_t size,
                       Headers headers) {
  auto rr = parse_range(req.header("Range"), size);
  Response r;
  switch (rr.kind) {
    case RangeKind::whole:
      r = Response::from_file(200, FileBody{std::move(path), 0, size});
      break;
    case RangeKind::partial:
      // Both ends are inclusive, hence the + 1: 0 to 499 is 500 bytes.
      r = Response::from_file(206, FileBody{std::move(path), rr.range.first,
                                       rr.range.last - rr.range.first + 1});
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(rr.range.first) + "-" +
                                                  std::to_string(rr.range.last) + "/" +
                                                  std::to_string(size));
      break;
    case RangeKind::unsatisfiable:
      r = Response::empty(416);
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      break;
  }
  r.headers.emplace_back("Accept-Ranges", "bytes");
  return with_checked_headers(std::move(r), std::move(headers));
}

std::optional<StrictRange> parse_byte_range(std::optional<std::string_view> header,
                                            std::uint64_t length) noexcept {
  if (!header) return StrictRange{0, length == 0 ? 0 : length - 1, 200};
  for (char ch : *header) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  auto h = trim(*header);
  constexpr std::string_view unit = "bytes=";
  if (!h.starts_with(unit)) return std::nullopt;
  auto spec = h.substr(unit.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  std::optional<std::uint64_t> first, last;
  if (!a.empty() && !(first = text::parse_decimal_u64(a, true))) return std::nullopt;
  if (!b.empty() && !(last = text::parse_decimal_u64(b, true))) return std::nullopt;
  // Must come before length - 1, which would wrap for an empty file.
  if (length == 0) return std::nullopt;
  StrictRange r{0, length - 1, 206};
  if (!first) {  // suffix: the last n bytes
    if (!last || *last == 0) return std::nullopt;
    r.start = *last >= length ? 0 : length - *last;
    return r;
  }
  r.start = *first;
  if (last && *last < r.end) r.end = *last;
  // Catches a reversed range and a start past the end alike: with length 1000, "1000-" leaves
  // start 1000 above end 999.
  if (r.end < r.start) return std::nullopt;
  return r;
}

Response range_refused_response() { return Response::text(416, "range invalide"); }

Response ranged_file_response(const Request& req, const std::filesystem::path& path,
                              std::string_view content_type, const StrictRange& range, std::uint64_t length) {
  // An end of 0 describes both an empty file and a one-byte file, so length decides between 0 and
  // 1.
  const std::uint64_t count = length == 0 ? 0 : range.end - range.start + 1;
  // Opened even when the body will be streamed, so that a missing or unreadable file gives a 500
  // here, before a success answer is built.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Response::text(500, std::system_category().message(errno));
  Response r;
  if (req.method != "HEAD" && count <= kInlineRangeBytes) {
    // One read into the answer: no second open and no streaming buffer for a small range.
    std::string bytes(static_cast<std::size_t>(count), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(range.start + done));
      // An interrupted read is retried at the same offset; a short one advances done and the loop
      // asks for the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved before close, which may overwrite errno. A read of 0 bytes sets no errno, so EIO
        // stands in.
        int err = n < 0 ? errno : EIO;  // a file shorter than its metadata said
        ::close(fd);
        return Response::text(500, std::system_category().message(err));
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    r.status = range.status;
    r.body = std::move(bytes);
  } else {
    ::close(fd);
    r = Response::from_file(range.status, FileBody{path, range.start, count});
  }
  // Added after both branches because from_file replaces the whole of r.
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Type", std::string(content_type));
  if (range.status == 206)
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                std::to_string(range.end) + "/" + std::to_string(length));
  return r;
}

}  // namespace skarvel::server
