// A request body of unknown length (chunked) gathered in mapped pieces and joined once it is
// complete: it never holds much more than its own size, where a string grown by reallocation
// briefly holds up to twice as much (internal to the server).
#pragma once
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

namespace skarvel::server {

struct PieceBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      std::size_t taken = 0;
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        const char* from = static_cast<const char*>(b.data());
        std::size_t left = b.size();
        while (left > 0) {
          if (pieces_.empty() || pieces_.back().used == kPiece) {
            pieces_.emplace_back();
            if (!pieces_.back().data) {
              pieces_.pop_back();
              ec = boost::beast::http::error::buffer_overflow;
              return taken;
            }
          }
          Piece& last = pieces_.back();
          const std::size_t n = std::min(left, kPiece - last.used);
          std::memcpy(last.data + last.used, from, n);
          last.used += n;
          from += n;
          left -= n;
          taken += n;
        }
      }
      size_ += taken;
      ec = {};
      return taken;
    }

    // Each piece is unmapped as soon as it is copied.
    void finish(boost::beast::error_code& ec) {
      body_.clear();
      body_.reserve(size_);
      while (!pieces_.empty()) {
        body_.append(pieces_.front().data, pieces_.front().used);
        pieces_.pop_front();
      }
      ec = {};
    }

   private:
    static constexpr std::size_t kPiece = 4u << 20;
    struct Piece {
      char* data = nullptr;
      std::size_t used = 0;
      Piece() {
        void* p = ::mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) data = static_cast<char*>(p);
      }
      ~Piece() {
        if (data) ::munmap(data, kPiece);
      }
      Piece(const Piece&) = delete;
      Piece& operator=(const Piece&) = delete;
    };
    value_type& body_;
    std::deque<Piece> pieces_;
    std::size_t size_ = 0;
  };
};

}  // namespace skarvel::server
