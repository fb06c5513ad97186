#include "hpgl/pen_colours.h"

#include <array>

namespace kwart::hpgl {

namespace {

constexpr std::array<Rgb, 8> kPalette = {{
    {128, 128, 128},  // 0: white on the plotter, grey here
    {0, 0, 0},        // 1 black
    {220, 0, 0},      // 2 red
    {0, 150, 0},      // 3 green
    {200, 170, 0},    // 4 yellow, darkened
    {0, 0, 220},      // 5 blue
    {190, 0, 190},    // 6 magenta
    {0, 160, 180},    // 7 cyan
}};

}  // namespace

Rgb pen_colour(int pen) {
  if (pen >= 0 && pen < 8) return kPalette[static_cast<std::size_t>(pen)];
  if (pen < 0) return kPalette[1];
  return kPalette[static_cast<std::size_t>(1 + (pen - 8) % 7)];
}

}  // namespace kwart::hpgl
