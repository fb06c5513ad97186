// Writes a Drawing as an SVG image in millimetres: the frames one after the other along the
// roll from left to right (y up, as on the plotter), one <path class="run"> per pen-down run
// in its pen's colour (pen_colours.h) and width, the frame boundaries as thin grey lines, and
// on request the pen-up moves as one light dashed <path class="pen-up"> per frame.
#pragma once

#include <ostream>
#include <string>

#include "hpgl/drawing.h"

namespace kwart::hpgl {

struct SvgOptions {
  bool pen_up = false;        // overlay the pen-up moves
  bool frame_lines = true;    // mark where each frame ends on the roll
  double margin_mm = 5.0;     // white border around the roll
  double min_width_mm = 0.1;  // thinner pens are drawn this wide, so that they show
};

// Writes the whole document; returns false when the stream failed.
[[nodiscard]] bool write_svg(const Drawing& drawing, std::ostream& out,
                             const SvgOptions& options = {});
[[nodiscard]] std::string svg_text(const Drawing& drawing, const SvgOptions& options = {});

}  // namespace kwart::hpgl
