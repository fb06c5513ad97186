// The stroke font in which labels (LB) are drawn: Hershey's Roman simplex, printable ASCII.
//
// glyph_strokes gives the straight pieces of the glyph of `c` in drawing order, in glyph
// units: x from the glyph's centre, y up from the baseline, capitals 21 units tall and about
// 16 wide. Characters without a glyph (controls, beyond 126) have none. The pieces are decoded
// once, on the first call; the call is safe from any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "hpgl/geometry.h"

namespace kwart::hpgl {

inline constexpr double kGlyphCapHeight = 21.0;
inline constexpr double kGlyphCapWidth = 16.0;

extern const std::array<std::string_view, 95> kStrokeFontGlyphs;

struct GlyphStroke {
  Point from;
  Point to;
  bool joined = false;  // `from` is the `to` of the stroke before, so the pen goes on from there
};

[[nodiscard]] std::span<const GlyphStroke> glyph_strokes(unsigned char c);

}  // namespace kwart::hpgl
