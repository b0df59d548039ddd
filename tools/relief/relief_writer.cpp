/*
 * Builds the relief formats as byte strings in memory, leaving file writing to the caller. Numbers
 * are split by shifts, so the output is little-endian whatever the host's byte order. Both formats
 * share the sample writer but compress differently: the MDEM1 stream is returned raw for the
 * caller to gzip whole, while a DEM1 file keeps its header plain and gzips just the samples.
 * Samples are written in the order given, and the caller must supply width × height of them.
 */
#include "relief_writer.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace skarvel::relief_tools {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Copies the bit pattern through memcpy, so the value is stored exactly, without rounding.
void put_f64(std::string& out, double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_samples(std::string& out, std::span<const std::int16_t> samples) {
  out.reserve(out.size() + 2 * samples.size());
  for (auto s : samples) {
    // Unsigned first, so the shift yields the plain high byte: -2 becomes 0xFFFE, written FE FF.
    auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
}

}  // namespace

std::string gzip_bytes(std::string_view raw, int level) {
  z_stream zs{};
  // 15 selects the 32 KiB window; adding 16 asks zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: initialisation impossible");
  std::string out(deflateBound(&zs, raw.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer is sized from deflateBound so that one call can finish; any result but Z_STREAM_END
  // is an error.
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression impossible");
  out.resize(written);
  return out;
}

std::string mdem1_raw(std::uint32_t width, std::uint32_t height, std::span<const std::int16_t> samples) {
  std::string out = "MDEM1";
  put_u32(out, width);
  put_u32(out, height);
  put_samples(out, samples);
  return out;
}

std::string dem1_header(const Dem1Header& h) {
  std::string out = "DEM1";
  put_f64(out, h.west);
  put_f64(out, h.north);
  put_f64(out, h.lon_step);
  put_f64(out, h.lat_step);
  put_u32(out, h.width);
  put_u32(out, h.height);
  return out;
}

std::string dem1_file(const Dem1Header& h, std::span<const std::int16_t> samples, int level) {
  std::string raw;
  put_samples(raw, samples);
  return dem1_header(h) + gzip_bytes(raw, level);
}

// Zero counts as north or east: (-5, 7) gives S05 and E007. Widening before negation keeps the
// lowest int from overflowing.
std::string dem1_file_name(int lat, int lon) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Copernicus_DSM_COG_30_%c%02lld_00_%c%03lld_00_DEM.dem", lat >= 0 ? 'N' : 'S',
                static_cast<long long>(lat < 0 ? -static_cast<long long>(lat) : lat), lon >= 0 ? 'E' : 'W',
                static_cast<long long>(lon < 0 ? -static_cast<long long>(lon) : lon));
  return buf;
}

}  // namespace skarvel::relief_tools
