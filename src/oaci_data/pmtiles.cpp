/*
 * Looks up tiles in a PMTiles version 3 archive held in memory, and tells whether an archive file
 * declares the support layer. Archive checks the header's sections against the archive size, then
 * decodes the root directory; a lookup turns z, x, y into a tile id, searches the root and follows
 * leaf directories until it meets a tile run. Later subspan calls rely on those checks and on the
 * ones in decode_directory. Tiles come back as stored, as views into the archive's bytes.
 * pmtiles_has_support_layer goes its own way, reading just the header and metadata from disk.
 */
#include "oaci_data/pmtiles.hpp"

#include "core/fs.hpp"
#include "oaci_data/gzip.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace skarvel::oaci_data::pmtiles {
namespace {

// Little-endian whatever the host: the loop starts at the highest byte, so bytes 2C 01 followed by
// zeros give 0x012C, or 300. There is no bounds check; the caller must have at least eight bytes
// from at.
std::uint64_t u64_at(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}
std::int32_t i32_at(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

// True when [offset, offset + length) lies inside `size` bytes (no overflow).
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) noexcept {
  // Subtracts instead of adding, since offset + length could wrap. With size 20, offset 10 and
  // length UINT64_MAX the sum would be 9, but the test compares the length with 10 and refuses.
  // The first condition keeps the subtraction from wrapping.
  return offset <= size && length <= size - offset;
}

// Reads integers stored seven bits per byte, lowest group first, the high bit meaning that more
// follow: AC 02 is 44 + (2 << 7) = 300. The position carries on from one column of a directory to
// the next.
class VarintReader {
 public:
  explicit VarintReader(std::span<const std::uint8_t> raw) : raw_(raw) {}
  std::uint64_t next() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= raw_.size()) throw FormatError("répertoire PMTiles tronqué");
      std::uint8_t b = raw_[pos_++];
      // The tenth byte has room for one bit only; a larger value would lose bits in the shift.
      if (shift == 63 && b > 1) throw FormatError("entier PMTiles trop grand");
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    throw FormatError("entier PMTiles trop long");
  }
  std::size_t remaining() const noexcept { return raw_.size() - pos_; }

 private:
  std::span<const std::uint8_t> raw_;
  std::size_t pos_ = 0;
};

std::string_view as_chars(std::span<const std::uint8_t> s) noexcept {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// The internal compression must be one this reader decodes.
void check_internal_compression(std::uint8_t c) {
  if (c != static_cast<std::uint8_t>(Compression::none) && c != static_cast<std::uint8_t>(Compression::gzip))
    throw FormatError("compression interne PMTiles non prise en charge: " + std::to_string(c));
}

// Anything but none is taken as gzip, which holds because the Archive constructor runs
// check_internal_compression before the first call. The cap applies to uncompressed blocks too.
std::string decompress(std::span<const std::uint8_t> stored, std::uint8_t compression, std::size_t cap) {
  if (compression == static_cast<std::uint8_t>(Compression::none)) {
    if (stored.size() > cap) throw FormatError("bloc PMTiles trop grand");
    return std::string(as_chars(stored));
  }
  try {
    return gunzip(as_chars(stored), cap);
  } catch (const std::runtime_error& e) {
    throw FormatError(e.what());
  }
}

// Owns a read-only mapping of a whole file.
struct Mapping {
  void* addr = nullptr;
  std::size_t size = 0;
  ~Mapping() {
    if (addr) ::munmap(addr, size);
  }
};

// Turns the quadrant so that the next, smaller step sees the curve in its base orientation. x and
// y may still carry bits at or above s, so s - 1 - x can wrap; the low bits stay right because s
// is a power of two. For s = 4 and x = 6 the low two bits are 01, the same as 3 - 2.
void rotate(std::uint64_t s, std::uint64_t& x, std::uint64_t& y, std::uint64_t rx, std::uint64_t ry) noexcept {
  if (ry == 0) {
    if (rx == 1) {
      x = s - 1 - x;
      y = s - 1 - y;
    }
    std::swap(x, y);
  }
}

}  // namespace

// The size test must come first, as the fixed offsets below are read unchecked. Section ranges are
// left to Archive, because pmtiles_has_support_layer passes the header bytes alone.
Header parse_header(std::span<const std::uint8_t> b) {
  if (b.size() < kHeaderSize) throw FormatError("archive PMTiles trop courte");
  if (as_chars(b.first(7)) != "PMTiles") throw FormatError("signature PMTiles absente");
  Header h;
  h.version = b[7];
  if (h.version != 3) throw FormatError("version PMTiles non prise en charge: " + std::to_string(h.version));
  h.root_dir_offset = u64_at(b, 8);
  h.root_dir_length = u64_at(b, 16);
  h.metadata_offset = u64_at(b, 24);
  h.metadata_length = u64_at(b, 32);
  h.leaf_dirs_offset = u64_at(b, 40);
  h.leaf_dirs_length = u64_at(b, 48);
  h.tile_data_offset = u64_at(b, 56);
  h.tile_data_length = u64_at(b, 64);
  h.addressed_tiles = u64_at(b, 72);
  h.tile_entries = u64_at(b, 80);
  h.tile_contents = u64_at(b, 88);
  h.clustered = b[96] == 1;
  h.internal_compression = b[97];
  h.tile_compression = b[98];
  h.tile_type = b[99];
  h.min_zoom = b[100];
  h.max_zoom = b[101];
  h.min_lon_e7 = i32_at(b, 102);
  h.min_lat_e7 = i32_at(b, 106);
  h.max_lon_e7 = i32_at(b, 110);
  h.max_lat_e7 = i32_at(b, 114);
  h.center_zoom = b[118];
  h.center_lon_e7 = i32_at(b, 119);
  h.center_lat_e7 = i32_at(b, 123);
  return h;
}

// The directory is stored by column: all ids, then all run lengths, all lengths and all offsets.
// The four reading loops must therefore keep this order.
std::vector<Entry> decode_directory(std::span<const std::uint8_t> raw, std::uint64_t tile_data_length,
                                    std::uint64_t leaf_dirs_length) {
  VarintReader r(raw);
  const std::uint64_t n = r.next();
  // Each entry takes at least one byte in each of its four columns.
  if (n > r.remaining() / 4) throw FormatError("répertoire PMTiles tronqué");
  std::vector<Entry> entries(static_cast<std::size_t>(n));
  std::uint64_t id = 0;
  for (auto& e : entries) {
    // Ids are stored as differences: 5, 3, 2 become 5, 8, 10. Refusing overflow keeps them from
    // decreasing, which the binary search in find_entry needs.
    std::uint64_t delta = r.next();
    if (delta > UINT64_MAX - id) throw FormatError("identifiant de tuile PMTiles invalide");
    id += delta;
    e.tile_id = id;
  }
  for (auto& e : entries) {
    std::uint64_t run = r.next();
    if (run > UINT32_MAX) throw FormatError("répétition PMTiles invalide");
    e.run_length = static_cast<std::uint32_t>(run);
  }
  for (auto& e : entries) {
    std::uint64_t len = r.next();
    if (len > UINT32_MAX) throw FormatError("longueur PMTiles invalide");
    e.length = static_cast<std::uint32_t>(len);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint64_t v = r.next();
    auto& e = entries[i];
    // Zero means directly after the previous entry, and other values are the offset plus one.
    // After an entry at 100 of length 50, a stored 0 gives 150, while a stored 1 gives offset 0.
    if (v == 0) {
      if (i == 0) throw FormatError("position PMTiles invalide");
      const auto& prev = entries[i - 1];
      if (prev.length > UINT64_MAX - prev.offset) throw FormatError("position PMTiles invalide");
      e.offset = prev.offset + prev.length;
    } else {
      e.offset = v - 1;
    }
  }
  for (const auto& e : entries) {
    // A run length of zero marks a pointer to a leaf directory, whose offset counts from the leaf
    // section; other offsets count from the tile data.
    if (e.run_length == 0) {
      if (e.length == 0 || !within(e.offset, e.length, leaf_dirs_length))
        throw FormatError("répertoire feuille PMTiles hors de l'archive");
    } else if (!within(e.offset, e.length, tile_data_length)) {
      throw FormatError("tuile PMTiles hors de l'archive");
    }
  }
  return entries;
}

// The id is the number of tiles in lower zooms plus the position along a Hilbert curve. For z = 1,
// x = 1, y = 0: acc is (4 - 1) / 3 = 1, the one step adds 3 ^ 0 = 3, and the id is 4.
std::uint64_t zxy_to_tile_id(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
  // Up to 31 the shift by 2 * z stays below 64 bits.
  if (z > 31) throw std::out_of_range("niveau de zoom PMTiles trop grand");
  const std::uint64_t n = std::uint64_t{1} << z;
  if (x >= n || y >= n) throw std::out_of_range("tuile PMTiles hors de la grille");
  std::uint64_t acc = ((std::uint64_t{1} << (2 * z)) - 1) / 3;  // tiles of the zooms before z
  std::uint64_t px = x, py = y, d = 0;
  for (std::uint64_t s = n / 2; s > 0; s /= 2) {
    std::uint64_t rx = (px & s) > 0 ? 1 : 0;
    std::uint64_t ry = (py & s) > 0 ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    rotate(s, px, py, rx, ry);
  }
  return acc + d;
}

const Entry* find_entry(const std::vector<Entry>& dir, std::uint64_t tile_id) noexcept {
  // The last entry whose id is not above tile_id.
  auto it = std::upper_bound(dir.begin(), dir.end(), tile_id,
                             [](std::uint64_t id, const Entry& e) { return id < e.tile_id; });
  if (it == dir.begin()) return nullptr;
  const Entry& e = *(it - 1);
  // A leaf entry is returned without a range test; whether it holds the tile shows only in the
  // leaf itself.
  if (e.run_length == 0) return &e;
  // An entry with id 10 and run 3 serves 10, 11 and 12, while 13 falls in a gap. The subtraction
  // cannot wrap, as the entry's id is not above tile_id.
  return tile_id - e.tile_id < e.run_length ? &e : nullptr;
}

Archive::Archive(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner)
    : bytes_(bytes), owner_(std::move(owner)), header_(parse_header(bytes)) {
  const std::uint64_t size = bytes_.size();
  const auto& h = header_;
  if (!within(h.root_dir_offset, h.root_dir_length, size) || h.root_dir_length == 0)
    throw FormatError("répertoire racine PMTiles hors de l'archive");
  if (!within(h.metadata_offset, h.metadata_length, size))
    throw FormatError("métadonnées PMTiles hors de l'archive");
  if (!within(h.leaf_dirs_offset, h.leaf_dirs_length, size))
    throw FormatError("répertoires feuilles PMTiles hors de l'archive");
  if (!within(h.tile_data_offset, h.tile_data_length, size))
    throw FormatError("données de tuiles PMTiles hors de l'archive");
  check_internal_compression(h.internal_compression);
  // Comes last because directory_at uses the header's compression and section lengths, checked
  // just above.
  root_ = directory_at(bytes_.subspan(h.root_dir_offset, h.root_dir_length));
}

std::vector<Entry> Archive::directory_at(std::span<const std::uint8_t> stored) const {
  std::string raw = decompress(stored, header_.internal_compression, kMaxDirectoryBytes);
  return decode_directory({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()},
                          header_.tile_data_length, header_.leaf_dirs_length);
}

std::vector<Entry> Archive::leaf_directory(const Entry& leaf) const {
  if (leaf.run_length != 0 || !within(leaf.offset, leaf.length, header_.leaf_dirs_length))
    throw FormatError("répertoire feuille PMTiles hors de l'archive");
  return directory_at(bytes_.subspan(header_.leaf_dirs_offset + leaf.offset, leaf.length));
}

std::optional<std::span<const std::uint8_t>> Archive::tile(std::uint8_t z, std::uint32_t x,
                                                           std::uint32_t y) const {
  return tile_by_id(zxy_to_tile_id(z, x, y));
}

std::optional<std::span<const std::uint8_t>> Archive::tile_by_id(std::uint64_t tile_id) const {
  const std::vector<Entry>* dir = &root_;
  std::vector<Entry> leaf;
  for (int depth = 0; depth < kMaxDirectoryDepth; ++depth) {
    const Entry* e = find_entry(*dir, tile_id);
    if (!e) return std::nullopt;
    if (e->run_length > 0)
      return bytes_.subspan(header_.tile_data_offset + e->offset, e->length);
    // From the second level on, e points into leaf itself. That works because leaf_directory
    // returns a new vector before the assignment replaces the old entries; e must not be used
    // afterwards.
    leaf = leaf_directory(*e);
    dir = &leaf;
  }
  // The depth limit also ends a lookup through leaf entries that lead back to themselves. A tile
  // that is simply absent gives nullopt instead.
  throw FormatError("répertoires PMTiles trop profonds");
}

std::string Archive::metadata() const {
  return decompress(bytes_.subspan(header_.metadata_offset, header_.metadata_length),
                    header_.internal_compression, kMaxMetadataBytes);
}

std::shared_ptr<const Archive> Archive::open_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // The error is captured before close, which may overwrite errno.
    std::system_error err(errno, std::generic_category(), path.string());
    ::close(fd);
    throw err;
  }
  auto mapping = std::make_shared<Mapping>();
  mapping->size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a zero length, so an empty file stays unmapped and parse_header then reports it
  // as too short.
  if (mapping->size > 0) {
    void* addr = ::mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (addr == MAP_FAILED) {
      std::system_error err(errno, std::generic_category(), path.string());
      ::close(fd);
      throw err;
    }
    mapping->addr = addr;
  }
  ::close(fd);
  std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(mapping->addr), mapping->size);
  // The archive takes over the mapping, which outlives the closed descriptor. If the constructor
  // throws, the last reference goes and the file is unmapped.
  return std::make_shared<const Archive>(bytes, std::move(mapping));
}

bool pmtiles_has_support_layer(const std::filesystem::path& path) noexcept {
  constexpr std::uint64_t kMaxMetadata = 16u * 1024 * 1024;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_on_exit{fd};
  // pread may return fewer bytes than asked, hence the loop; an interrupted call is retried, and
  // the end of the file counts as failure.
  auto read_exact = [fd](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  try {
    std::uint8_t head[kHeaderSize];
    if (!read_exact(0, head, sizeof head)) return false;
    Header h = parse_header(head);
    if (h.metadata_length > kMaxMetadata) return false;
    // Keeps every position read below INT64_MAX, so the cast to a 64-bit off_t cannot turn
    // negative.
    if (h.metadata_offset > static_cast<std::uint64_t>(INT64_MAX) - h.metadata_length) return false;
    std::string stored(static_cast<std::size_t>(h.metadata_length), '\0');
    if (!read_exact(h.metadata_offset, reinterpret_cast<std::uint8_t*>(stored.data()), stored.size()))
      return false;
    std::string text;
    if (h.internal_compression == static_cast<std::uint8_t>(Compression::none)) text = std::move(stored);
    else if (h.internal_compression == static_cast<std::uint8_t>(Compression::gzip))
      text = gunzip(stored, kMaxMetadataBytes);
    else return false;
    if (!fs::is_valid_utf8(text)) return false;
    boost::system::error_code ec;
    auto v = boost::json::parse(text, ec);
    if (ec || !v.is_object()) return false;
    auto* layers = v.get_object().if_contains("vector_layers");
    if (!layers || !layers->is_array()) return false;
    for (const auto& layer : layers->get_array()) {
      // An oddly shaped layer is skipped, so it does not hide a matching one after it.
      if (!layer.is_object()) continue;
      auto* id = layer.get_object().if_contains("id");
      if (id && id->is_string() && id->get_string() == "skarvel_support") return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace skarvel::oaci_data::pmtiles
