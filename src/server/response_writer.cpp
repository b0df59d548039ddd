#include "server/response_writer.hpp"

#include "server/file_body.hpp"
#include "server/responses.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace skarvel::server {
namespace {


bool status_without_body(int status) noexcept {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

bool is_framing(std::string_view name) noexcept {
  return iequals_ascii(name, "content-length") || iequals_ascii(name, "transfer-encoding") ||
         iequals_ascii(name, "connection");
}

// Optional white space around a value is not part of it.
std::string_view trim(std::string_view v) noexcept {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(trim(value));
  out.append("\r\n");
}

// The header block of `r`. Fields keep their order, except that repeated names are written
// together at the place of their first occurrence.
void format_head(std::string& out, const Response& r, unsigned version, bool keep,
                 std::uint64_t length) {
  out.clear();
  const auto code = static_cast<unsigned>(r.status);
  char line[13] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                   static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                   static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
  out.append(line, sizeof line);
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  out.append(reason.data(), reason.size());
  out.append("\r\n");

  const auto& hs = r.headers;
  for (std::size_t i = 0; i < hs.size(); ++i) {
    const auto& name = hs[i].first;
    if (is_framing(name)) continue;
    bool repeated = false;
    for (std::size_t j = 0; j < i && !repeated; ++j) repeated = iequals_ascii(hs[j].first, name);
    if (repeated) continue;  // already written with its first occurrence
    append_field(out, name, hs[i].second);
    for (std::size_t j = i + 1; j < hs.size(); ++j)
      if (iequals_ascii(hs[j].first, name)) append_field(out, hs[j].first, hs[j].second);
  }
  if (!status_without_body(r.status)) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
    append_field(out, "Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  if (version < 11 && keep) append_field(out, "Connection", "keep-alive");
  if (version >= 11 && !keep) append_field(out, "Connection", "close");
  out.append("\r\n");
}

}  // namespace

Response handler_failure() { return Response::text(500, "erreur interne du serveur"); }

asio::awaitable<boost::system::error_code> write_response(Connection& c, Response r,
                                                          unsigned version, bool keep, bool head) {
  if (r.status < 100 || r.status > 999) r = handler_failure();
  // A refused request says why to the page too (the server's own 400s and the handlers').
  if (r.status == 400 && std::none_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
        return iequals_ascii(h.first, "access-control-allow-origin");
      }))
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  if (auto fault = check_headers(r.headers); fault != HeaderFault::none)
    r = internal_error_response(fault == HeaderFault::bad_name);

  FileBodySource file;
  const bool with_file = r.file && !status_without_body(r.status);
  if (with_file && !file.open(r.file->path)) r = handler_failure();
  const bool file_body = r.file && !status_without_body(r.status);
  const std::uint64_t length = file_body ? r.file->length : r.body.size();
  format_head(c.head, r, version, keep, length);

  std::array<asio::const_buffer, 2> out{asio::buffer(c.head), asio::const_buffer()};
  if (!head && !status_without_body(r.status) && !file_body) out[1] = asio::buffer(r.body);
  if (!file_body || head) {
    // A peer that reads takes a small answer at once: no wait on it to register. What the
    // socket did not take goes out under the wait below.
    if (c.evicted()) co_return asio::error::operation_aborted;
    boost::system::error_code ec;
    if (!c.socket.non_blocking()) c.socket.non_blocking(true, ec);
    std::size_t n = ec ? 0 : c.socket.write_some(out, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    for (auto& b : out) {
      const std::size_t take = std::min(n, b.size());
      b += take;
      n -= take;
    }
    if (out[0].size() == 0 && out[1].size() == 0) co_return boost::system::error_code{};
  }
  // The whole answer within its allowance plus the time its bytes take at the minimum rate.
  PeerWait wait(c, kIoTimeout, true);
  if (file_body && !head) co_return co_await file.send(c, wait, r.file->offset, r.file->length);
  co_return co_await write_paced(c, wait, out);
}

}  // namespace skarvel::server
