// The HP-GL/2 interpreter's figures of a plot file as kwartctl analyse prints them, beside
// the plot-log fields of the plot path analysis: true pen-down and pen-up length in metres,
// per pen, pen changes, frames, the extent of each frame in millimetres and the paper length
// the drawing needs.
#pragma once

#include <string>

#include "hpgl/figures.h"

namespace kwart {

// Frames listed one by one in the text; JSON lists every frame the figures hold.
inline constexpr std::size_t kTextListedFrames = 20;

// Indented lines, each ending in a newline.
[[nodiscard]] std::string figures_text(const hpgl::Figures& figures);
// JSON members (`"name":value` pairs joined by commas, no braces) to go after other members.
[[nodiscard]] std::string figures_json_members(const hpgl::Figures& figures);

}  // namespace kwart
