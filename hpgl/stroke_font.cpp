#include "hpgl/stroke_font.h"

#include <cstddef>
#include <vector>

namespace kwart::hpgl {

namespace {

struct DecodedFont {
  std::vector<GlyphStroke> strokes;
  std::array<std::size_t, kStrokeFontGlyphs.size() + 1> first{};  // per glyph, into strokes
};

DecodedFont decode() {
  DecodedFont font;
  for (std::size_t glyph = 0; glyph < kStrokeFontGlyphs.size(); ++glyph) {
    font.first[glyph] = font.strokes.size();
    const std::string_view g = kStrokeFontGlyphs[glyph];
    // Two letters of margins, then points as two letters each offset from 'R'; " R" lifts
    // the pen.
    bool have = false;
    Point last;
    for (std::size_t i = 2; i + 1 < g.size(); i += 2) {
      if (g[i] == ' ' && g[i + 1] == 'R') {
        have = false;
        continue;
      }
      const Point p{static_cast<double>(g[i] - 'R'), static_cast<double>(9 - (g[i + 1] - 'R'))};
      if (have) {
        const bool joined = font.strokes.size() > font.first[glyph] &&
                            font.strokes.back().to.x == last.x &&
                            font.strokes.back().to.y == last.y;
        font.strokes.push_back(GlyphStroke{last, p, joined});
      }
      last = p;
      have = true;
    }
  }
  font.first[kStrokeFontGlyphs.size()] = font.strokes.size();
  return font;
}

}  // namespace

std::span<const GlyphStroke> glyph_strokes(unsigned char c) {
  if (c < 32 || c > 126) return {};
  static const DecodedFont font = decode();
  const std::size_t glyph = c - 32u;
  return std::span<const GlyphStroke>(font.strokes)
      .subspan(font.first[glyph], font.first[glyph + 1] - font.first[glyph]);
}

}  // namespace kwart::hpgl
