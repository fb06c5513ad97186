// The colour in which a preview draws each pen: HP-GL/2's default palette for pens 0 to 7
// (with white and yellow darkened so that they show on white paper), repeated for pens 8 to
// 255 in the order 1 to 7.
#pragma once

#include <cstdint>

namespace kwart::hpgl {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

[[nodiscard]] Rgb pen_colour(int pen);

// The colour of pen-up moves in a preview (a light grey).
inline constexpr Rgb kPenUpColour{170, 170, 170};

}  // namespace kwart::hpgl
