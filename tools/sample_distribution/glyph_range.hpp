// One map glyph range (256 code points) of a font, in the PBF form the map library reads.
#pragma once
#include <string>

namespace skarvel::glyphs {

struct GlyphRange {
  std::string pbf;
  int glyphs = 0;  // code points of the range the font maps
};

/// The range from `first` (a multiple of 256, at most 65280) of `font_file` under the font
/// stack name `stack_name`. Throws std::runtime_error (French) for a bad range or font.
[[nodiscard]] GlyphRange glyph_range_pbf(const std::string& font_file, const std::string& stack_name, long first);

}  // namespace skarvel::glyphs
