// skarvel-glyph-pbf: one map glyph range of a real font (glyph_range.hpp).
//   skarvel-glyph-pbf <font.ttf> <font stack name> <first code point> <out.pbf>
// Writes the 256 code points from <first> (a multiple of 256) that the font maps.
#include "glyph_range.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "skarvel-glyph-pbf: usage: skarvel-glyph-pbf <font.ttf> <nom de la pile> <premier point de code> <sortie.pbf>\n");
    return 1;
  }
  try {
    const auto r = skarvel::glyphs::glyph_range_pbf(argv[1], argv[2], std::strtol(argv[3], nullptr, 10));
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(r.pbf.data(), static_cast<std::streamsize>(r.pbf.size()));
    if (!out) throw std::runtime_error(std::string("écriture impossible : ") + argv[4]);
    std::fprintf(stdout, "%s %s : %d glyphes\n", argv[2], argv[3], r.glyphs);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skarvel-glyph-pbf: %s\n", e.what());
    return 1;
  }
}
