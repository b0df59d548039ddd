// File bodies of answers: a byte range of an open file, sent after the header block.
#pragma once
#include "server/connection.hpp"

#include <boost/beast/core/file.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <filesystem>

namespace skarvel::server {

class FileBodySource {
 public:
  /// Opens `path` for reading; false when it cannot be opened.
  bool open(const std::filesystem::path& path);
  /// Writes `c.head`, then `length` bytes of the file from `offset`, under `wait`. A read
  /// failure or a file that shrank under us ends the answer with an error (the connection is
  /// then closed).
  asio::awaitable<boost::system::error_code> send(Connection& c, PeerWait& wait, std::uint64_t offset,
                                                  std::uint64_t length);

 private:
  boost::beast::file file_;
};

}  // namespace skarvel::server
