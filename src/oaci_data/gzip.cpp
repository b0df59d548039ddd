#include "oaci_data/gzip.hpp"

#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace skarvel::oaci_data {

std::string gunzip(std::string_view data, std::size_t max_output) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("décompression gzip: initialisation impossible");
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};

  std::string out;
  char buf[65536];
  auto* next = reinterpret_cast<const Bytef*>(data.data());
  std::size_t left = data.size();
  bool member_done = false;
  while (true) {
    if (left == 0 && zs.avail_in == 0) break;
    if (zs.avail_in == 0) {
      auto take = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      zs.next_in = const_cast<Bytef*>(next);
      zs.avail_in = take;
      next += take;
      left -= take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t got = sizeof buf - zs.avail_out;
    if (got > max_output - out.size()) throw std::runtime_error("décompression gzip: taille maximale dépassée");
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      member_done = true;
      if (zs.avail_in == 0 && left == 0) break;
      // Another member follows.
      if (inflateReset(&zs) != Z_OK) throw std::runtime_error("décompression gzip: données invalides");
      member_done = false;
      continue;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) break;  // input ends inside a member
    if (rc != Z_OK) throw std::runtime_error("décompression gzip: données invalides");
  }
  if (!member_done) throw std::runtime_error("décompression gzip: données tronquées");
  return out;
}

std::string gzip(std::string_view data, int level) {
  z_stream zs{};
  // Small inputs get a small window and hash table: setting up the full ones (which zlib
  // clears on every start) would cost more than compressing a tile of a few KiB.
  const int window_bits = data.size() <= 4096 ? 12 : data.size() <= 65536 ? 14 : 15;
  const int mem_level = data.size() <= 4096 ? 3 : data.size() <= 65536 ? 6 : 8;
  if (deflateInit2(&zs, level, Z_DEFLATED, window_bits + 16, mem_level, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("compression gzip: initialisation impossible");
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&zs};
  const uLong bound = deflateBound(&zs, static_cast<uLong>(data.size()));
  std::unique_ptr<Bytef[]> buf(new Bytef[bound]);  // not cleared: deflate writes it
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = buf.get();
  zs.avail_out = static_cast<uInt>(bound);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("compression gzip impossible");
  return std::string(reinterpret_cast<const char*>(buf.get()), zs.total_out);
}

}  // namespace skarvel::oaci_data
