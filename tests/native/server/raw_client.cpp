/*
 * Connects a blocking socket to the loopback address, writes request text untouched and parses the
 * answers with Beast. One buffer lasts as long as the connection, so bytes read beyond one answer
 * are kept for the next read and pipelined answers come out one at a time. Callers therefore need
 * one read for each request written.
 */
#include "raw_client.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <sys/time.h>

namespace skarvel::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Ignores case, as HTTP header names do, and returns the first match when a header is repeated.
std::optional<std::string> RawAnswer::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (boost::algorithm::iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RawAnswer::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

// The io_context comes first because the socket is built from it and must be destroyed before it.
struct RawClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
};

RawClient::RawClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  timeval tv{5, 0};
  ::setsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
RawClient::~RawClient() = default;

void RawClient::write(const std::string& raw) { asio::write(impl_->socket, asio::buffer(raw)); }

RawAnswer RawClient::read(bool head) {
  http::response_parser<http::string_body> p;
  p.body_limit(64 * 1024 * 1024);
  // An answer to a HEAD may announce a Content-Length with no body behind it; without this the
  // parser would wait for those bytes.
  p.skip(head);
  http::read(impl_->socket, impl_->buffer, p);
  RawAnswer a;
  const auto& m = p.get();
  a.status = static_cast<int>(m.result_int());
  for (const auto& f : m) a.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  a.body = m.body();
  a.keep_alive = m.keep_alive();
  return a;
}

bool RawClient::closed_by_peer() {
  char c;
  boost::system::error_code ec;
  // Reads the socket directly, past whatever is left in the buffer. If a byte arrives, the result
  // is false and that byte is lost to later reads.
  auto n = impl_->socket.read_some(asio::buffer(&c, 1), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

std::string request(const std::string& method, const std::string& path,
                    const std::string& extra_headers, const std::string& body) {
  // Each line in `extra_headers` must end with its own CRLF.
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

}  // namespace skarvel::server::testing
