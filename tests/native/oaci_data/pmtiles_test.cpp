/*
 * Reads PMTiles archives through the program's reader, first whole and then damaged. The fixture
 * archives are opened from disk and compared with a recorded list of tiles, digests and header
 * counts. The damage tests load such an archive into a string, overwrite header fields or
 * directory bytes in place, and reopen it through from_bytes, expecting FormatError. The gunzip
 * and tile id tests cover the two steps a lookup rests on. The last test checks the support layer
 * probe, which answers false where the reader would throw.
 */
#include "core/crypto.hpp"
#include "fixtures.hpp"
#include "oaci_data/gzip.hpp"
#include "oaci_data/pmtiles.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace skarvel::oaci_data::testing {
namespace {

using pmtiles::Archive;
using pmtiles::FormatError;

// Makes one gzip member; adding 16 to the window bits asks zlib for the gzip wrapper in place of
// the zlib one. The output is sized from deflateBound so that a single Z_FINISH call can complete,
// which the Z_STREAM_END check relies on.
std::string gzip(std::string_view data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  // The zlib input pointer may be non-const by declaration, but deflate does not write through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string stored_text(std::span<const std::uint8_t> s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// Writes v least significant byte first, the order of the integers in a PMTiles header. It
// overwrites eight existing bytes, so the length of the archive and the other offsets stay as they
// were.
void put_u64(std::string& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint64_t get_u64(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Copies the bytes into a shared string and hands it over beside the view, so the archive does not
// depend on the caller's string. Tests may therefore patch their own copy afterwards.
Archive from_bytes(const std::string& bytes) {
  auto owned = std::make_shared<std::string>(bytes);
  return Archive({reinterpret_cast<const std::uint8_t*>(owned->data()), owned->size()}, owned);
}

TEST(Gunzip, MembersCapsAndDamage) {
  std::string text(100000, 'a');
  // The cap is inclusive: exactly 100000 bytes pass, and a cap of 99999 is refused below.
  EXPECT_EQ(gunzip(gzip(text), text.size()), text);
  // Members placed one after another are joined, and the cap of 4 covers their sum.
  EXPECT_EQ(gunzip(gzip("ab") + gzip("cd"), 4), "abcd");
  EXPECT_THROW((void)gunzip(gzip(text), text.size() - 1), std::runtime_error);
  // A bomb: 20 MiB of zeros in a few kilobytes is refused at the cap.
  std::string bomb = gzip(std::string(20u << 20, '\0'));
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_THROW((void)gunzip(bomb, 16u << 20), std::runtime_error);
  auto whole = gzip(text);
  // The cap of 1 MiB is well above the 100000 bytes of text, so it is the missing end of the
  // stream that causes the refusal.
  EXPECT_THROW((void)gunzip(whole.substr(0, whole.size() / 2), 1u << 20), std::runtime_error);
  EXPECT_THROW((void)gunzip("not gzip at all", 1u << 20), std::runtime_error);
  // Empty input is an error, not an empty result.
  EXPECT_THROW((void)gunzip("", 1u << 20), std::runtime_error);
}

// Ids run on from one zoom to the next: zoom z starts at (4^z - 1) / 3, which gives 5 for zoom 2
// and 21 for zoom 3. Inside a zoom they follow the Hilbert curve, so zoom 1 goes (0,0), (0,1),
// (1,1), (1,0).
TEST(TileId, HilbertOrderWithinEachZoom) {
  struct Case {
    std::uint8_t z;
    std::uint32_t x, y;
    std::uint64_t id;
  } const cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 2}, {1, 1, 1, 3}, {1, 1, 0, 4},
                     {2, 0, 0, 5}, {3, 0, 0, 21}, {12, 3423, 1763, 19078479}, {20, 0, 0, 366503875925}};
  for (const auto& c : cases) EXPECT_EQ(pmtiles::zxy_to_tile_id(c.z, c.x, c.y), c.id) << int(c.z) << "/" << c.x << "/" << c.y;
  // Zoom 2 has columns 0 to 3, so column 4 is off the grid.
  EXPECT_THROW((void)pmtiles::zxy_to_tile_id(2, 4, 0), std::out_of_range);
  EXPECT_THROW((void)pmtiles::zxy_to_tile_id(32, 0, 0), std::out_of_range);
}

class FixtureArchives : public ::testing::TestWithParam<FixtureArchive> {};

TEST_P(FixtureArchives, EveryTileReadsBackAsWritten) {
  const auto& f = GetParam();
  auto archive = Archive::open_file(fixtures_dir() / f.file);
  const auto& h = archive->header();
  EXPECT_EQ(h.version, 3);
  EXPECT_EQ(archive->size(), f.size);
  EXPECT_EQ(h.internal_compression, f.internal_compression);
  EXPECT_EQ(h.tile_compression, f.tile_compression);
  EXPECT_EQ(h.tile_entries, f.tile_entries);
  EXPECT_EQ(h.tile_contents, f.tile_contents);
  EXPECT_EQ(h.addressed_tiles, f.addressed_tiles);
  EXPECT_EQ(h.min_zoom, 0);
  EXPECT_EQ(h.max_zoom, 4);
  // With leaf directories the root holds pointers alone, and a run length of 0 is what marks an
  // entry as a pointer and not a tile.
  if (f.leaf_count > 0) {
    EXPECT_EQ(archive->root().size(), static_cast<std::size_t>(f.leaf_count));
    for (const auto& e : archive->root()) EXPECT_EQ(e.run_length, 0u);
  }

  for (const auto& t : fixtures().tiles) {
    SCOPED_TRACE(std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y));
    // The reader returns the bytes as stored, so a gzip tile has to be unpacked before its length
    // and digest are compared with the recorded ones.
    auto stored = archive->tile(static_cast<std::uint8_t>(t.z), t.x, t.y);
    ASSERT_TRUE(stored);
    std::string raw = stored_text(*stored);
    if (f.tile_compression == 2) raw = gunzip(raw, 1u << 24);
    EXPECT_EQ(raw.size(), t.length);
    EXPECT_EQ(crypto::sha256_hex(raw), t.sha256);
  }
  for (const auto& t : fixtures().absent)
    EXPECT_FALSE(archive->tile(static_cast<std::uint8_t>(t.z), t.x, t.y)) << t.z << "/" << t.x << "/" << t.y;
  EXPECT_FALSE(archive->tile(5, 0, 0));  // beyond the archive's zooms

  auto meta = boost::json::parse(archive->metadata()).as_object();
  EXPECT_TRUE(meta.at("vector_layers").is_array());
  EXPECT_EQ(pmtiles::pmtiles_has_support_layer(fixtures_dir() / f.file), f.support_layer);
}

INSTANTIATE_TEST_SUITE_P(Generated, FixtureArchives, ::testing::ValuesIn(fixtures().archives),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // extension is cut and dashes are replaced: world-gzip.pmtiles becomes
                           // world_gzip.
                           std::string n = info.param.file.substr(0, info.param.file.find('.'));
                           for (auto& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// Damaged copies of a real archive: each must be refused with FormatError, never read out of
// bounds (the fuzz target explores the rest).
TEST(DamagedArchive, HeaderAndSectionsAreCheckedBeforeUse) {
  const std::string leaves = read_bytes(fixtures_dir() / "world-leaves.pmtiles");
  const std::string plain = read_bytes(fixtures_dir() / "world-plain.pmtiles");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Takes the archive by value, so each case starts from an intact copy and carries one fault.
  auto patched = [](std::string b, auto fn) {
    fn(b);
    return b;
  };
  // Header positions used here: version at 7, root offset and length at 8 and 16, metadata length
  // at 32, leaf section length at 48, tile data offset and length at 56 and 64, internal
  // compression at 97. The wrapping offset matters because offset plus length would come out small
  // and pass a plain comparison with the size.
  const Case cases[] = {
      {"100 bytes", leaves.substr(0, 100)},
      {"cut in the tile data", leaves.substr(0, leaves.size() / 2)},
      {"magic", patched(leaves, [](std::string& b) { b[0] = 'X'; })},
      {"version 2", patched(leaves, [](std::string& b) { b[7] = 2; })},
      {"brotli directories", patched(leaves, [](std::string& b) { b[97] = 3; })},
      {"unknown compression", patched(leaves, [](std::string& b) { b[97] = 0; })},
      {"root past the end", patched(leaves, [](std::string& b) { put_u64(b, 16, b.size()); })},
      {"root offset wraps", patched(leaves, [](std::string& b) { put_u64(b, 8, UINT64_MAX - 3); })},
      {"metadata past the end", patched(leaves, [](std::string& b) { put_u64(b, 32, UINT64_MAX); })},
      {"empty root", patched(leaves, [](std::string& b) { put_u64(b, 16, 0); })},
      {"leaves outside their section", patched(leaves, [](std::string& b) { put_u64(b, 48, 5); })},
      {"tiles outside their section", patched(plain, [](std::string& b) { put_u64(b, 64, 10); })},
      {"tile data past the end", patched(plain, [](std::string& b) { put_u64(b, 56, b.size() - 5); })},
      // The root of the plain archive is stored as is: its entry count claims 16383 entries.
      {"entry count", patched(plain, [](std::string& b) {
         auto at = get_u64(b, 8);
         // As a varint, FF 7F is 127 + (127 << 7) = 16383, far more entries than the root has
         // bytes for.
         b[at] = static_cast<char>(0xFF);
         b[at + 1] = 0x7F;
       })},
      {"gzip root damaged", patched(leaves, [](std::string& b) {
         auto at = get_u64(b, 8);
         // Starts after the ten fixed bytes of the gzip header, so the wrapper is still recognised
         // and the compressed data is what fails.
         for (std::size_t i = 10; i < 20; ++i) b[at + i] = static_cast<char>(0xA5);
       })},
  };
  // No tile is asked for: the constructor itself has to refuse these.
  for (const auto& c : cases) EXPECT_THROW(from_bytes(c.bytes), FormatError) << c.what;
}

TEST(DamagedArchive, ADamagedLeafIsRefusedAtLookup) {
  std::string bytes = read_bytes(fixtures_dir() / "world-leaves-plain.pmtiles");
  const auto leaf_at = get_u64(bytes, 40);
  auto archive = from_bytes(bytes);
  // A leaf whose offsets now point past the tile data (first offset varint of the last
  // column forced to a huge value).
  const auto& first_leaf = archive.root().front();
  // The root is not touched, so the entry taken from the intact archive also describes the first
  // leaf of the damaged one.
  std::string damaged = bytes;
  const auto leaf_start = leaf_at + first_leaf.offset;
  // The leaf is stored uncompressed, so it can be edited in place. Five FF bytes carry the varint
  // on and the final 01 ends it; read from the first of them, the value is 2^36 - 1.
  for (std::size_t i = first_leaf.length - 6; i < first_leaf.length - 1; ++i)
    damaged[leaf_start + i] = static_cast<char>(0xFF);
  damaged[leaf_start + first_leaf.length - 1] = 0x01;
  // Opening succeeds, since leaves are read at lookup and not when the archive is opened.
  auto broken = from_bytes(damaged);
  EXPECT_THROW((void)broken.leaf_directory(first_leaf), FormatError);
  EXPECT_THROW((void)broken.tile(0, 0, 0), FormatError);
  // Leaves of the other entries are untouched.
  const auto& t = fixtures().tiles.back();
  // This holds as long as the last recorded tile lies in another leaf than tile 0/0/0.
  EXPECT_TRUE(broken.tile(static_cast<std::uint8_t>(t.z), t.x, t.y));
}

TEST(DamagedArchive, LeafLoopsStopAtTheDepthLimit) {
  // A leaf that names itself: the lookup must end, not recurse for ever.
  std::string bytes = read_bytes(fixtures_dir() / "world-leaves-plain.pmtiles");
  auto archive = from_bytes(bytes);
  const auto& first = archive.root().front();
  // Rewrite the first leaf as a one-entry directory pointing at itself (run length 0).
  std::string leaf;
  leaf += '\x01';                               // one entry
  leaf += '\x00';                               // tile id 0
  leaf += '\x00';                               // run length 0: a leaf
  // Writes the length as a varint of one or two bytes, low seven bits first: 300 would give AC 02.
  // Two bytes are enough below 16384.
  leaf += static_cast<char>((first.length & 0x7F) | (first.length > 127 ? 0x80 : 0));
  if (first.length > 127) leaf += static_cast<char>(first.length >> 7);
  // Offsets are stored plus one, because a stored 0 means that the entry follows the previous one.
  leaf += static_cast<char>(first.offset + 1);  // offset + 1 (the first leaf starts at 0)
  ASSERT_EQ(first.offset, 0u);
  // The new directory must fit in the old leaf, or the copy would run into the bytes after it.
  ASSERT_LE(leaf.size(), first.length);
  const auto leaf_at = get_u64(bytes, 40);
  std::memcpy(bytes.data() + leaf_at, leaf.data(), leaf.size());
  auto looped = from_bytes(bytes);
  EXPECT_THROW((void)looped.tile(0, 0, 0), FormatError);
}

// The probe on real archives whose metadata block is replaced by another one appended at the
// end of the file (internal compression none).
std::filesystem::path with_metadata(const std::filesystem::path& dir, const std::string& metadata,
                                    std::uint64_t declared_length) {
  std::string bytes = read_bytes(fixtures_dir() / "world-leaves-plain.pmtiles");
  // The new block will start at the current end, so its offset has to be taken before the text is
  // appended. The declared length is a separate argument, which lets a case announce more than it
  // holds.
  put_u64(bytes, 24, bytes.size());
  put_u64(bytes, 32, declared_length);
  bytes += metadata;
  // Both lengths go into the name, so that cases with different lengths do not overwrite each
  // other's archive.
  auto path = dir / ("meta-" + std::to_string(metadata.size()) + "-" + std::to_string(declared_length) + ".pmtiles");
  write_bytes(path, bytes);
  return path;
}

TEST(SupportLayerProbe, ReadsOnlyTheMetadataOfTheHeader) {
  auto dir = fresh_dir("probe");
  const std::string support = R"({"vector_layers":[{"id":"earth"},{"id":"skarvel_support"}]})";
  // Spaces after a JSON document are allowed, so the padding brings it to the limit of 16 MiB
  // without changing its meaning.
  std::string padded = support + std::string((16u << 20) - support.size(), ' ');
  struct Case {
    const char* what;
    std::filesystem::path path;
    bool want;
  } const cases[] = {
      {"exactly 16 MiB", with_metadata(dir, padded, 16u << 20), true},
      {"one byte more", with_metadata(dir, padded + " ", (16u << 20) + 1), false},
      {"vector_layers as an object", with_metadata(dir, R"({"vector_layers":{"id":"skarvel_support"}})", 43), false},
      {"not JSON", with_metadata(dir, "vector_layers skarvel_support", 29), false},
      {"not UTF-8", with_metadata(dir, "{\"vector_layers\":[{\"id\":\"skarvel_support\",\"n\":\"\xFF\"}]}", 51), false},
      {"declared longer than the file", with_metadata(dir, support, 4096), false},
      {"no such file", dir / "absent.pmtiles", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pmtiles::pmtiles_has_support_layer(c.path), c.want) << c.what;

  // The gzip archive with brotli announced instead, and a 100-byte file.
  std::string gz = read_bytes(fixtures_dir() / "world-gzip.pmtiles");
  // Establishes that the intact archive has the layer, so the false answer below comes from the
  // changed compression byte alone.
  ASSERT_TRUE(pmtiles::pmtiles_has_support_layer(fixtures_dir() / "world-gzip.pmtiles"));
  gz[97] = 3;
  write_bytes(dir / "brotli.pmtiles", gz);
  EXPECT_FALSE(pmtiles::pmtiles_has_support_layer(dir / "brotli.pmtiles"));
  write_bytes(dir / "short.pmtiles", gz.substr(0, 100));
  EXPECT_FALSE(pmtiles::pmtiles_has_support_layer(dir / "short.pmtiles"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace skarvel::oaci_data::testing
