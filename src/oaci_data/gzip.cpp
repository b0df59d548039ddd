/*
 * Converts between raw bytes and the gzip format with zlib's streaming interface. gunzip feeds the
 * input in slices and collects the output through a fixed buffer, checking the size cap before
 * each append, while gzip_compress reserves enough room to finish in one call. Both report
 * failures as exceptions.
 */
#include "oaci_data/gzip.hpp"

#include <zlib.h>

#include <stdexcept>

namespace skarvel::oaci_data {

std::string gunzip(std::string_view data, std::size_t max_output) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib expect the gzip wrapper.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("décompression gzip: initialisation impossible");
  // Releases the inflate state on each way out, throws included.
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
    // The subtraction cannot wrap because out never grows past max_output: with a cap of 100 and
    // 90 bytes held, 11 more are refused.
    if (got > max_output - out.size()) throw std::runtime_error("décompression gzip: taille maximale dépassée");
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      member_done = true;
      if (zs.avail_in == 0 && left == 0) break;
      // Another member follows.
      if (inflateReset(&zs) != Z_OK) throw std::runtime_error("décompression gzip: données invalides");
      // Cleared so that input ending inside the next member is reported as truncated.
      member_done = false;
      continue;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) break;  // input ends inside a member
    if (rc != Z_OK) throw std::runtime_error("décompression gzip: données invalides");
  }
  // Empty input also ends up here, since no member was completed.
  if (!member_done) throw std::runtime_error("décompression gzip: données tronquées");
  return out;
}

}  // namespace skarvel::oaci_data

namespace skarvel::oaci_data {

std::string gzip_compress(std::string_view raw, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: initialisation impossible");
  // With deflateBound bytes available, one call with Z_FINISH can complete, so a result other than
  // Z_STREAM_END is a failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(raw.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression impossible");
  out.resize(written);
  return out;
}

}  // namespace skarvel::oaci_data
