// The answer of the client's own path (internal to the client).
#include "core/http_client_answer.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace skarvel::http_detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

CURLcode read_failure(const error_code& ec) {
  if (ec == http::error::end_of_stream) return CURLE_GOT_NOTHING;
  if (ec == http::error::partial_message) return CURLE_PARTIAL_FILE;
  if (ec == http::error::body_limit) return CURLE_FILESIZE_EXCEEDED;
  // Compares categories, so it must come after the three tests above, whose codes share that
  // category.
  if (ec.category() == error_code(http::error::end_of_stream).category()) return CURLE_WEIRD_SERVER_REPLY;  // beast's own
  return CURLE_RECV_ERROR;
}

asio::awaitable<void> tls_read_some(Connection& c, AnswerParser& parser, error_code& ec) {
  ec = {};
  for (;;) {
    // Bytes left by an earlier read are parsed first; the socket is read only when they are not
    // enough.
    if (c.buffer.size() != 0) {
      const std::size_t used = parser.put(c.buffer.data(), ec);
      c.buffer.consume(used);
      // need_more is no failure: it is cleared and more is read. Success or another error ends the
      // call.
      if (ec != http::error::need_more) co_return;
      ec = {};
    }
    const std::size_t room = std::clamp<std::size_t>(c.buffer.capacity() - c.buffer.size(), 4096, kReceiveBuffer);
    const std::size_t n = co_await tls_read(c, c.buffer.prepare(room), ec);
    if (ec == asio::error::eof) {
      // An end before any byte of the answer becomes end_of_stream, which read_failure maps to
      // CURLE_GOT_NOTHING.
      if (!parser.got_some()) {
        ec = http::error::end_of_stream;
        co_return;
      }
      ec = {};
      // Completes a body delimited by the connection's end; one cut short of its announced length
      // gives partial_message.
      parser.put_eof(ec);
      co_return;
    }
    if (ec) co_return;
    c.buffer.commit(n);
  }
}

}  // namespace skarvel::http_detail
