// Map glyph ranges in the PBF form the map library reads, rendered from a real font with
// FreeType as signed-distance glyphs: each glyph at 24 px, padded by 3 px, its coverage turned
// into a signed distance field (radius 8 px, edge at 0.25 of the range, the values the map
// library's own glyph maker uses). Layout of the message: glyphs { stacks = 1: fontstack {
// name = 1, range = 2, glyphs = 3: glyph { id = 1, bitmap = 2, width = 3, height = 4, left = 5
// (sint32), top = 6 (sint32), advance = 7 } } }.
#include "glyph_range.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kFontSizePx = 24;
constexpr int kBuffer = 3;
constexpr double kRadius = 8.0;
constexpr double kCutoff = 0.25;
constexpr double kInf = 1e20;

// --- protocol buffers, the three wire forms the message needs ---
void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void key(std::string& out, int field, int wire) { varint(out, (static_cast<std::uint64_t>(field) << 3) | wire); }
void uint_field(std::string& out, int field, std::uint64_t v) {
  key(out, field, 0);
  varint(out, v);
}
void sint_field(std::string& out, int field, std::int64_t v) {
  key(out, field, 0);
  varint(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}
void bytes_field(std::string& out, int field, const std::string& bytes) {
  key(out, field, 2);
  varint(out, bytes.size());
  out += bytes;
}

// --- signed distance field (Felzenszwalb and Huttenlocher's squared distance transform) ---
void edt_1d(std::vector<double>& grid, int offset, int stride, int length, std::vector<double>& f,
            std::vector<int>& v, std::vector<double>& z) {
  for (int q = 0; q < length; ++q) f[q] = grid[offset + q * stride];
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  for (int q = 1, k = 0; q < length; ++q) {
    double s = ((f[q] + q * q) - (f[v[k]] + v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
    while (s <= z[k]) {
      --k;
      s = ((f[q] + q * q) - (f[v[k]] + v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kInf;
  }
  for (int q = 0, k = 0; q < length; ++q) {
    while (z[k + 1] < q) ++k;
    const double d = q - v[k];
    grid[offset + q * stride] = d * d + f[v[k]];
  }
}

void edt(std::vector<double>& grid, int width, int height) {
  const int n = std::max(width, height);
  std::vector<double> f(n), z(n + 1);
  std::vector<int> v(n);
  for (int x = 0; x < width; ++x) edt_1d(grid, x, width, height, f, v, z);
  for (int y = 0; y < height; ++y) edt_1d(grid, y * width, 1, width, f, v, z);
}

// Coverage (0..255, width × height) → field of (width + 2b) × (height + 2b) bytes.
std::string sdf(const unsigned char* coverage, int pitch, int width, int height) {
  const int w = width + 2 * kBuffer, h = height + 2 * kBuffer;
  std::vector<double> outer(static_cast<std::size_t>(w) * h, kInf), inner(static_cast<std::size_t>(w) * h, 0.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double a = coverage[y * pitch + x] / 255.0;
      const std::size_t j = static_cast<std::size_t>(y + kBuffer) * w + (x + kBuffer);
      if (a == 1.0) {
        outer[j] = 0;
        inner[j] = kInf;
      } else if (a > 0.0) {
        const double d = 0.5 - a;
        outer[j] = d > 0 ? d * d : 0;
        inner[j] = d < 0 ? d * d : 0;
      }
    }
  }
  edt(outer, w, h);
  edt(inner, w, h);
  std::string out(static_cast<std::size_t>(w) * h, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double d = std::sqrt(outer[i]) - std::sqrt(inner[i]);
    const double value = std::round(255.0 - 255.0 * (d / kRadius + kCutoff));
    out[i] = static_cast<char>(static_cast<unsigned char>(std::clamp(value, 0.0, 255.0)));
  }
  return out;
}

}  // namespace

namespace skarvel::glyphs {

GlyphRange glyph_range_pbf(const std::string& font_file, const std::string& stack_name, long first) {
  if (first < 0 || first % 256 != 0 || first > 65280) throw std::runtime_error("premier point de code invalide");
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("FreeType ne démarre pas");
  struct Done {
    FT_Library& l;
    FT_Face& f;
    ~Done() {
      if (f) FT_Done_Face(f);
      FT_Done_FreeType(l);
    }
  } done{lib, face};
  if (FT_New_Face(lib, font_file.c_str(), 0, &face) != 0) throw std::runtime_error("police illisible : " + font_file);
  if (FT_Set_Pixel_Sizes(face, 0, kFontSizePx) != 0) throw std::runtime_error("taille de police refusée");

  std::string stack;
  bytes_field(stack, 1, stack_name);
  bytes_field(stack, 2, std::to_string(first) + "-" + std::to_string(first + 255));
  int count = 0;
  for (long cp = first; cp <= first + 255; ++cp) {
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(cp));
    if (index == 0) continue;  // not in the font: the map library draws nothing for it
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0 || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      throw std::runtime_error("glyphe " + std::to_string(cp) + " non rendu");
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    std::string glyph;
    uint_field(glyph, 1, static_cast<std::uint64_t>(cp));
    const int width = static_cast<int>(bm.width), height = static_cast<int>(bm.rows);
    if (width > 0 && height > 0) bytes_field(glyph, 2, sdf(bm.buffer, bm.pitch, width, height));
    uint_field(glyph, 3, static_cast<std::uint64_t>(width));
    uint_field(glyph, 4, static_cast<std::uint64_t>(height));
    sint_field(glyph, 5, g->bitmap_left);
    sint_field(glyph, 6, g->bitmap_top);
    uint_field(glyph, 7, static_cast<std::uint64_t>(std::lround(g->advance.x / 64.0)));
    bytes_field(stack, 3, glyph);
    ++count;
  }
  GlyphRange out;
  bytes_field(out.pbf, 1, stack);
  out.glyphs = count;
  return out;
}

}  // namespace skarvel::glyphs
