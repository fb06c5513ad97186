// The consumer of what the HP-GL/2 interpreter draws.
//
// The interpreter calls one sink, in file order, on the thread that feeds it:
//   frame_begin, then any number of runs (run_begin, line_to..., run_end), pen_up_move,
//   pen_selected; frame_end closes the frame; after the last frame, plot_end.
// A run is one continuous pen-down polyline with one pen and one style: it ends at every
// pen-up move, pen change, style change, clip boundary and frame end. Every point is in
// millimetres on the device axes of the frame (see geometry.h); a frame's own origin is the
// plotter's origin, and frame_end says where the frame lies on the roll.
// Only frames with something drawn reach the sink as frames: an FR or PG on an empty frame
// (and the end of the plot) closes nothing. frame_begin comes just before a frame's first
// run, so pen-up moves and pen selections may come before it (they belong to the frame that
// follows) or after the last frame_end (they belong to no frame).
// `source_offset` is the byte position in the plot file of the command that produced the
// point, so that a caller that knows how much of the file was sent can tell which strokes
// are done.
// Pen 0 (no pen, SP0) draws nothing: its pen-down moves arrive as pen-up moves.
// A sink must not throw; it may keep nothing (a figures sink) or everything (a recorder).
#pragma once

#include <cstdint>

#include "hpgl/geometry.h"

namespace kwart::hpgl {

// Pens are numbered 0 (no pen) to kMaxPen; SP with another number is ignored.
inline constexpr int kMaxPen = 255;

struct StrokeStyle {
  int pen = 1;              // 1..255
  double width_mm = 0.35;   // PW, converted to millimetres
  int line_type = 0;        // LT type; 0 = solid (LT without a type)
  double pattern_mm = 0.0;  // LT pattern length in millimetres, 0 for solid lines
};

struct RunStart {
  StrokeStyle style;
  Point start;
  std::uint64_t source_offset = 0;
};

struct FrameStart {
  int index = 0;              // 0 for the first frame with a drawing
  double roll_offset_mm = 0;  // paper used by the frames before this one
};

struct FrameSummary {
  int index = 0;
  Bounds extent;              // of the pen-down strokes, device millimetres, frame-local
  double length_mm = 0;       // paper this frame takes along the roll (see figures.h)
  double roll_offset_mm = 0;  // where the frame begins on the roll
  // Where the frame's origin (x = 0) lies on the roll: roll_offset_mm - min(0, extent.min_x).
  double origin_on_roll_mm = 0;
};

struct PlotEnd {
  std::uint64_t bytes = 0;  // bytes interpreted
  int frames = 0;           // frames with a drawing
};

class StrokeSink {
 public:
  virtual ~StrokeSink() = default;

  virtual void frame_begin(const FrameStart& /*frame*/) {}
  virtual void run_begin(const RunStart& start) = 0;
  virtual void line_to(Point to, std::uint64_t source_offset) = 0;
  virtual void run_end() {}
  // A move with the pen lifted, also the parts of a stroke that the window (IW) cut away.
  virtual void pen_up_move(Point /*from*/, Point /*to*/) {}
  // Every SP command with a valid pen; `changed` when it selects another pen than before.
  virtual void pen_selected(int /*pen*/, bool /*changed*/) {}
  // Every FR, PG (and PCL page eject) command, whether or not it closes a frame.
  virtual void frame_advance_command() {}
  virtual void frame_end(const FrameSummary& /*frame*/) {}
  virtual void plot_end(const PlotEnd& /*end*/) {}
};

}  // namespace kwart::hpgl
