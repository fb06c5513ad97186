// Writes a recorded drawing back as HP-GL in one of three encodings of its coordinates, so
// that the same geometry can be compared as absolute (PA), relative (PR) and encoded (PE,
// seven-bit) plots. Coordinates are rounded to plotter units once, so all three describe
// exactly the same strokes; frames are separated by FR.
#pragma once

#include <string>

#include "hpgl/drawing.h"

namespace kwart::bench {

enum class Encoding { absolute, relative, encoded };

[[nodiscard]] std::string encode_drawing(const hpgl::Drawing& drawing, Encoding encoding);

}  // namespace kwart::bench
