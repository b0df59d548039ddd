/*
 * Decodes two gzip-compressed elevation formats into 16-bit samples, and names the tile files. In
 * the world relief the header lies inside the compressed stream; in a DEM1 tile it stands before
 * the stream, uncompressed. Both decoders inflate straight into the sample storage, require the
 * stream to end exactly where the dimensions say, and only then put the samples into native byte
 * order. The Inflater's state is final: once it has failed or finished, fill gives no more bytes.
 */
#include "terrain/relief_format.hpp"

#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace skarvel::terrain {
namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;
// Deflate cannot expand data by more than about 1032 to 1: a larger announced size is a lie.
constexpr std::uint64_t kMaxInflateRatio = 1100;

std::uint32_t u32_le(const unsigned char* p) noexcept {
  // Assembled byte by byte, so neither alignment nor the host's byte order matters: 01 02 00 00
  // gives 513.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
double f64_le(const unsigned char* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

void samples_from_le(std::vector<std::int16_t>& samples) noexcept {
  if constexpr (std::endian::native == std::endian::big) {
    for (auto& s : samples) s = static_cast<std::int16_t>(static_cast<std::uint16_t>((static_cast<std::uint16_t>(s) >> 8) | (static_cast<std::uint16_t>(s) << 8)));
  }
}

// One gzip stream, inflated in steps: each `fill` call writes into a given span and says how
// much came out; the input is fed through a fixed-size window.
class Inflater {
 public:
  explicit Inflater(std::string_view in) : in_(in) {
    // 15 asks for the largest window and the added 16 for a gzip wrapper. If this fails, ok_ stays
    // false, so fill and drain return 0 at once and failed() reports it.
    ok_ = inited_ = inflateInit2(&zs_, 15 + 16) == Z_OK;
    if (!ok_) error_ = "initialisation impossible";
  }
  ~Inflater() {
    if (inited_) inflateEnd(&zs_);
  }
  // zlib keeps internal state tied to this z_stream; a copy would release it a second time.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Writes up to `size` bytes into `out`; answers the count. Stops early at the end of the
  /// stream or on an error (see done() and error()).
  std::size_t fill(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size && ok_ && !done_) {
      if (zs_.avail_in == 0) {
        if (pos_ == in_.size()) {
          ok_ = false;
          error_ = "fin de flux inattendue";
          break;
        }
        const std::size_t take = std::min(kReadBuffer, in_.size() - pos_);
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data() + pos_));
        zs_.avail_in = static_cast<uInt>(take);
        pos_ += take;
      }
      // zlib counts in uInt, so a larger request is served in several rounds.
      const std::size_t want = std::min<std::size_t>(size - got, std::numeric_limits<uInt>::max());
      zs_.next_out = out + got;
      zs_.avail_out = static_cast<uInt>(want);
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      got += want - zs_.avail_out;
      // Z_BUF_ERROR with no input left only means that the next round must feed more; any other
      // code besides Z_OK ends the stream as failed.
      if (rc == Z_STREAM_END) {
        done_ = true;
      } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs_.avail_in == 0)) {
        ok_ = false;
        error_ = zs_.msg ? zs_.msg : zError(rc);
      }
    }
    return got;
  }
  /// Inflates the rest of the stream, only counting its bytes.
  std::uint64_t drain() {
    std::uint64_t n = 0;
    unsigned char scratch[kReadBuffer];
    while (ok_ && !done_) n += fill(scratch, sizeof scratch);
    return n;
  }
  bool failed() const noexcept { return !ok_; }
  bool done() const noexcept { return done_; }
  const std::string& error() const noexcept { return error_; }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  z_stream zs_{};
  bool inited_ = false;
  bool ok_ = false;
  bool done_ = false;
  std::string error_;
};

}  // namespace

std::int32_t floor_to_i32(double v) noexcept {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  // The range is checked before the cast, which would be undefined outside it: -0.5 gives -1, and
  // 3e9 gives 2147483647.
  if (f <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

std::variant<WorldRelief, std::string> decode_world_relief(std::string_view compressed) {
  Inflater z(compressed);
  unsigned char header[13];
  const std::size_t got = z.fill(header, sizeof header);
  const bool header_ok = got == sizeof header && std::memcmp(header, "MDEM1", 5) == 0;
  const std::uint64_t width = header_ok ? u32_le(header + 5) : 0;
  const std::uint64_t height = header_ok ? u32_le(header + 9) : 0;

  WorldRelief world;
  std::uint64_t length = got;
  if (header_ok && width == kWorldWidth && height == kWorldHeight) {
    // The accepted size: inflate straight into the samples, then see whether more follows.
    world.samples.resize(width * height);
    const std::size_t want = world.samples.size() * 2;
    length += z.fill(reinterpret_cast<unsigned char*>(world.samples.data()), want);
  }
  // Runs for a refused header too: the total goes into the error text, and reaching the end makes
  // zlib check the gzip trailer.
  length += z.drain();
  if (z.failed()) return "décompression du relief mondial: " + z.error();
  if (!header_ok) return std::string("format du relief mondial invalide");
  // Keeps the length formula below within 64 bits: at this limit, 13 + 2 ×
  // 9,223,372,036,854,775,801 is exactly 2^64 - 1.
  if (width * height > 9'223'372'036'854'775'801ull) return std::string("dimensions du relief mondial invalides");
  if (width != kWorldWidth || height != kWorldHeight || length != 13 + 2 * width * height)
    return "dimensions du relief mondial invalides: " + std::to_string(width) + "x" + std::to_string(height) + ", " +
           std::to_string(length) + " octets";
  samples_from_le(world.samples);
  world.width = static_cast<std::uint32_t>(width);
  world.height = static_cast<std::uint32_t>(height);
  return world;
}

std::optional<DemTile> decode_dem_tile(std::string_view file) noexcept {
  try {
    if (file.size() < kDem1HeaderSize || file.substr(0, 4) != "DEM1") return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    DemTile t;
    t.west = f64_le(p + 4);
    t.north = f64_le(p + 12);
    t.lon_step = f64_le(p + 20);
    t.lat_step = f64_le(p + 28);
    t.width = u32_le(p + 36);
    t.height = u32_le(p + 40);
    if (!std::isfinite(t.west) || !std::isfinite(t.north)) return std::nullopt;
    if (!(std::isfinite(t.lon_step) && t.lon_step > 0) || !(std::isfinite(t.lat_step) && t.lat_step > 0))
      return std::nullopt;
    if (t.width == 0 || t.height == 0) return std::nullopt;
    const std::uint64_t count = std::uint64_t(t.width) * t.height;  // < 2^64, and 2 × count < 2^65
    const std::string_view stream = file.substr(kDem1HeaderSize);
    // The first test keeps 2 × count from wrapping in the second, which bounds the allocation by
    // the file's own size: a 1,000-byte stream may announce at most 1,101,024 bytes, or 550,512
    // samples.
    if (count > std::numeric_limits<std::uint64_t>::max() / 2 ||
        2 * count > kMaxInflateRatio * stream.size() + 1024)
      return std::nullopt;

    Inflater z(stream);
    t.samples.resize(count);
    const std::size_t want = count * 2;
    if (z.fill(reinterpret_cast<unsigned char*>(t.samples.data()), want) != want) return std::nullopt;
    unsigned char extra;
    // Having all the samples does not mean that the stream has ended. One more request must give
    // no byte and reach the end, which rejects surplus data and makes zlib verify the checksum.
    if (z.fill(&extra, 1) != 0 || z.failed() || !z.done()) return std::nullopt;
    samples_from_le(t.samples);
    return t;
  } catch (...) {
    return std::nullopt;  // an announced size that cannot be allocated
  }
}

std::string dem_tile_file_name(std::int32_t lat, std::int32_t lon) {
  // Widened first, because negating the smallest 32-bit value would overflow.
  const auto abs64 = [](std::int32_t v) { return v < 0 ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v); };
  auto pad = [](std::int64_t v, std::size_t width) {
    std::string s = std::to_string(v);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
  };
  // Zero counts as north and east, and pad does not cut a longer number. Latitude -7 and longitude
  // 12 give Copernicus_DSM_COG_30_S07_00_E012_00_DEM.dem.
  return "Copernicus_DSM_COG_30_" + std::string(lat >= 0 ? "N" : "S") + pad(abs64(lat), 2) + "_00_" +
         (lon >= 0 ? "E" : "W") + pad(abs64(lon), 3) + "_00_DEM.dem";
}

}  // namespace skarvel::terrain
