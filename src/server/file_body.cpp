/*
 * Streams a byte range of a file to the peer through one fixed heap buffer, so memory use does not
 * grow with the range. Each piece is written completely before the next is read, and open must
 * have succeeded before send is called.
 */
#include "server/file_body.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <array>
#include <memory>

namespace skarvel::server {
namespace {
constexpr std::size_t kFileChunk = 64 * 1024;
}  // namespace

bool FileBodySource::open(const std::filesystem::path& path) {
  boost::system::error_code ec;
  file_.open(path.c_str(), boost::beast::file_mode::scan, ec);
  return !ec;
}

asio::awaitable<boost::system::error_code> FileBodySource::send(Connection& c, PeerWait& wait,
                                                                std::uint64_t offset,
                                                                std::uint64_t length) {
  boost::system::error_code ec;
  file_.seek(offset, ec);
  if (ec) co_return ec;
  auto chunk = std::make_unique<char[]>(kFileChunk);
  bool head_sent = false;
  std::uint64_t remain = length;
  // Testing head_sent as well makes the loop run once for a length of 0, so the header block still
  // goes out, followed by an empty piece.
  while (!head_sent || remain > 0) {
    std::size_t got = 0;
    if (remain > 0) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remain, kFileChunk));
      got = file_.read(chunk.get(), want, ec);
      if (ec) co_return ec;
      if (got == 0) co_return boost::beast::http::error::short_read;  // the file shrank
      remain -= got;
    }
    std::array<asio::const_buffer, 2> out{asio::buffer(c.head), asio::buffer(chunk.get(), got)};
    // The header block shares the first write with the first piece; later rounds blank its slot so
    // it is not repeated.
    if (head_sent) out[0] = asio::const_buffer();
    head_sent = true;
    if (auto wec = co_await write_paced(c, wait, out)) co_return wec;
  }
  co_return boost::system::error_code{};
}

}  // namespace skarvel::server
