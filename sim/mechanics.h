// The time the plotter's mechanics take for what the interpreter draws.
//
// Every pen-down segment and pen-up move runs a trapezoidal speed profile of its own: it
// accelerates at the plotter's acceleration up to the speed for the pen's state, cruises
// and brakes to a stop at its end (a segment too short to reach full speed is a triangle).
// Each run (pen lowered, drawn, lifted) adds the pen-lift time, each pen change and each
// frame their times; the first thing drawn or moved adds the set-up time of the plot. No
// move takes longer than one across the diagonal of an A0 sheet (the plotter's reach).
// Mechanics forwards every call to an optional next sink (the recorder of the "paper").
#pragma once

#include <cstdint>

#include "hpgl/stroke_sink.h"
#include "sim/plotter_params.h"

namespace kwart::sim {

// Seconds for a straight move of `length_mm` from standstill to standstill.
[[nodiscard]] double move_seconds(double length_mm, double speed_mm_s, double acceleration_mm_s2);

struct MechanicsTotals {
  double seconds = 0;
  double pen_down_mm = 0;
  double pen_up_mm = 0;
  std::int64_t pen_changes = 0;
  std::int64_t frames = 0;
  std::int64_t runs = 0;
  bool pen_down = false;
  hpgl::Point position;
};

class Mechanics final : public hpgl::StrokeSink {
 public:
  // `params` and `next` (may be null) must outlive the object.
  explicit Mechanics(const PlotterParams& params, hpgl::StrokeSink* next = nullptr)
      : params_(params), next_(next) {}

  [[nodiscard]] const MechanicsTotals& totals() const { return totals_; }

  void frame_begin(const hpgl::FrameStart& frame) override;
  void run_begin(const hpgl::RunStart& start) override;
  void line_to(hpgl::Point to, std::uint64_t source_offset) override;
  void run_end() override;
  void pen_up_move(hpgl::Point from, hpgl::Point to) override;
  void pen_selected(int pen, bool changed) override;
  void frame_advance_command() override;
  void frame_end(const hpgl::FrameSummary& frame) override;
  void plot_end(const hpgl::PlotEnd& end) override;

 private:
  void begin_work();

  const PlotterParams& params_;
  hpgl::StrokeSink* next_;
  MechanicsTotals totals_;
  bool started_ = false;
};

}  // namespace kwart::sim
