#include "sim/mechanics.h"

#include <algorithm>
#include <cmath>

namespace kwart::sim {

namespace {

// No move is longer than the diagonal of the largest sheet: the pen stops at the plotter's
// limits, however far off the coordinates of a garbled file point.
constexpr double kLongestMoveMm = 1456;

double distance(hpgl::Point a, hpgl::Point b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}
double travel(hpgl::Point a, hpgl::Point b) {
  return std::min(distance(a, b), kLongestMoveMm);
}

}  // namespace

double move_seconds(double length_mm, double speed, double acceleration) {
  if (!(length_mm > 0)) return 0;
  // Accelerating to full speed and braking again takes speed^2 / acceleration of length.
  const double ramps_mm = speed * speed / acceleration;
  if (length_mm >= ramps_mm) return length_mm / speed + speed / acceleration;
  return 2 * std::sqrt(length_mm / acceleration);
}

void Mechanics::begin_work() {
  if (started_) return;
  started_ = true;
  totals_.seconds += params_.setup_s;
}

void Mechanics::frame_begin(const hpgl::FrameStart& frame) {
  if (next_) next_->frame_begin(frame);
}

void Mechanics::run_begin(const hpgl::RunStart& start) {
  begin_work();
  totals_.position = start.start;
  totals_.pen_down = true;
  ++totals_.runs;
  totals_.seconds += params_.pen_lift_s;
  if (next_) next_->run_begin(start);
}

void Mechanics::line_to(hpgl::Point to, std::uint64_t source_offset) {
  const double d = distance(totals_.position, to);
  totals_.pen_down_mm += d;
  totals_.seconds +=
      move_seconds(travel(totals_.position, to), params_.pen_down_mm_s, params_.acceleration_mm_s2);
  totals_.position = to;
  if (next_) next_->line_to(to, source_offset);
}

void Mechanics::run_end() {
  totals_.pen_down = false;
  if (next_) next_->run_end();
}

void Mechanics::pen_up_move(hpgl::Point from, hpgl::Point to) {
  begin_work();
  const double d = distance(from, to);
  totals_.pen_up_mm += d;
  totals_.seconds +=
      move_seconds(travel(from, to), params_.pen_up_mm_s, params_.acceleration_mm_s2);
  totals_.position = to;
  if (next_) next_->pen_up_move(from, to);
}

void Mechanics::pen_selected(int pen, bool changed) {
  if (changed) {
    begin_work();
    ++totals_.pen_changes;
    totals_.seconds += params_.pen_change_s;
  }
  if (next_) next_->pen_selected(pen, changed);
}

void Mechanics::frame_advance_command() {
  if (next_) next_->frame_advance_command();
}

void Mechanics::frame_end(const hpgl::FrameSummary& frame) {
  ++totals_.frames;
  totals_.seconds += params_.frame_s;
  if (next_) next_->frame_end(frame);
}

void Mechanics::plot_end(const hpgl::PlotEnd& end) {
  if (next_) next_->plot_end(end);
}

}  // namespace kwart::sim
