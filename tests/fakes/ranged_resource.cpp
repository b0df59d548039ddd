// Byte ranges of the fake server, as an object store answers them.
#include "tests/fakes/fake_http_server.hpp"

#include <memory>

namespace skarvel::fakes {
namespace {

// Nineteen digits at most, so the sum cannot overflow 64 bits. An empty string gives nothing,
// which is how an open side of a range is recognised.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

ScriptedResponse ranged_answer(const RecordedRequest& req, const RangedResource& resource) {
  ScriptedResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (!resource.etag.empty()) r.headers.emplace_back("ETag", resource.etag);
  const std::uint64_t size = resource.content.size();
  auto range = req.header("Range");
  // A missing, ignored, non-byte or multiple range gets the whole content, without Content-Range.
  if (!range || resource.ignore_range || range->rfind("bytes=", 0) != 0 ||
      range->find(',') != std::string::npos) {
    r.body = resource.content;
    return r;
  }
  std::string_view spec = std::string_view(*range).substr(6);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) {
    r.body = resource.content;
    return r;
  }
  auto a = number(spec.substr(0, dash)), b = number(spec.substr(dash + 1));
  // Empty content must not compute size - 1, which would wrap; it ends in 416 below.
  std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  bool ok = true;
  if (!a) {  // suffix
    ok = b && *b > 0 && size > 0;
    // For 1000 bytes, "-200" starts at 800, and "-5000" is longer than the content and starts at
    // 0.
    if (ok) first = *b >= size ? 0 : size - *b;
  } else {
    first = *a;
    // An end past the content is clamped: "900-2000" of 1000 bytes becomes 900-999.
    if (b) last = std::min(last, *b);
    ok = first < size && (!b || *b >= first);
  }
  if (!ok) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  r.status = 206;
  r.headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  std::uint64_t length = last - first + 1;
  // Cuts the body while Content-Range keeps the full range: 10-19 with short_by 3 sends 7 bytes.
  // The cut is capped at length to avoid wrapping.
  length -= std::min<std::uint64_t>(length, resource.short_by);
  r.body = resource.content.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(length));
  return r;
}

void FakeHttpServer::serve_ranges(const std::string& path, RangedResource resource) {
  auto shared = std::make_shared<const RangedResource>(std::move(resource));
  on(path, [shared](const RecordedRequest& req) { return ranged_answer(req, *shared); });
}

}  // namespace skarvel::fakes
