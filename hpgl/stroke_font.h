// The stroke font in which labels (LB) are drawn: Hershey's Roman simplex, printable ASCII.
//
// for_each_glyph_stroke calls `line(from, to)` for each straight piece of the glyph of `c`
// in glyph units: x from the glyph's centre, y up from the baseline, capitals 21 units tall
// and about 16 wide. Characters without a glyph (controls, beyond 126) draw nothing.
#pragma once

#include <array>
#include <string_view>

#include "hpgl/geometry.h"

namespace kwart::hpgl {

inline constexpr double kGlyphCapHeight = 21.0;
inline constexpr double kGlyphCapWidth = 16.0;

extern const std::array<std::string_view, 95> kStrokeFontGlyphs;

template <typename Line>
void for_each_glyph_stroke(unsigned char c, Line&& line) {
  if (c < 32 || c > 126) return;
  const std::string_view g = kStrokeFontGlyphs[c - 32];
  bool have = false;
  Point last;
  for (std::size_t i = 2; i + 1 < g.size(); i += 2) {
    if (g[i] == ' ' && g[i + 1] == 'R') {
      have = false;
      continue;
    }
    const Point p{static_cast<double>(g[i] - 'R'), static_cast<double>(9 - (g[i + 1] - 'R'))};
    if (have) line(last, p);
    last = p;
    have = true;
  }
}

}  // namespace kwart::hpgl
