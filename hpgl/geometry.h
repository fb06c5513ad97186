// Points and units of the HP-GL/2 interpreter.
//
// Everything the interpreter hands out is in millimetres on the plotter's device axes: x runs
// along the roll (the direction in which frames advance), y across it, both as the plotter
// sees them after rotation (RO), scaling (SC/IP) and clipping (IW). One plotter unit is
// 0.025 mm.
#pragma once

namespace kwart::hpgl {

inline constexpr double kPlotterUnitMm = 0.025;

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Axis-aligned bounds; `empty` until the first point widens it.
struct Bounds {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  bool empty = true;

  void widen(Point p) {
    if (empty) {
      min_x = max_x = p.x;
      min_y = max_y = p.y;
      empty = false;
      return;
    }
    if (p.x < min_x) min_x = p.x;
    if (p.x > max_x) max_x = p.x;
    if (p.y < min_y) min_y = p.y;
    if (p.y > max_y) max_y = p.y;
  }
};

}  // namespace kwart::hpgl
