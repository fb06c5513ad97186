// Raster pictures of a recorded plot (hpgl::Drawing) through QPainter on a QImage: the PNG of
// `kwartctl preview` and the picture of the preview window. Needs no display and no
// QGuiApplication (no text is drawn), so it runs on any thread and in the command-line tool.
//
// Coordinates are roll millimetres (drawing.h): x along the roll, y across it, y up as on the
// plotter. A picture shows a RollView scaled to fit its size with the aspect kept, centred,
// on white. Pen-down runs are drawn in their pen's colour, at their pen's width but at least
// one pixel wide; vertices closer than half a pixel to the last one drawn are merged, so a
// small picture of a large file costs little more than reading its vertices.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <string>

#include "hpgl/drawing.h"

namespace kwart {

struct RollView {
  double min_x = 0;
  double min_y = 0;
  double max_x = 1;
  double max_y = 1;
};

// The whole roll with a white border of `margin_mm` around it (as the SVG shows it).
[[nodiscard]] RollView whole_roll(const hpgl::Drawing& drawing, double margin_mm = 5.0);

struct PaintOptions {
  bool pen_up = false;  // overlay the pen-up moves in a light dashed line
  // Bytes of the plot file sent so far: strokes of commands at or after this position are
  // drawn in a light tint, the rest in full colour. Negative: no transfer, all full colour.
  std::int64_t sent_bytes = -1;
  bool frame_lines = true;  // thin grey lines where each frame ends
};

// The pixel scale (pixels per millimetre) at which `view` fits `size`.
[[nodiscard]] double view_scale(const RollView& view, QSize size);

// Paints `view` of the drawing into a new image of `size` (ARGB32, white background).
[[nodiscard]] QImage paint_drawing(const hpgl::Drawing& drawing, const RollView& view, QSize size,
                                   const PaintOptions& options = {});

// The size of a picture of the whole roll `width_px` wide: the height keeps the aspect
// (at least 1, at most 32767 pixels).
[[nodiscard]] QSize whole_roll_size(const hpgl::Drawing& drawing, int width_px);

// Writes a PNG of the whole roll `width_px` wide; false with `error` set when it fails.
[[nodiscard]] bool write_drawing_png(const hpgl::Drawing& drawing, int width_px, bool pen_up,
                                     const std::string& path, std::string& error);

// The PNG bytes of the whole roll `width_px` wide and at most `max_height_px` high (a roll
// far wider than long is then fitted, centred, into that height); false with `error` set
// when it cannot be encoded.
[[nodiscard]] bool encode_drawing_png(const hpgl::Drawing& drawing, int width_px, int max_height_px,
                                      std::string& png, std::string& error);

}  // namespace kwart
