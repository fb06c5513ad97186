// Figures of a plot: true pen travel per pen, pen changes, frames, the extent of every frame
// and the paper the drawing needs. FiguresSink is a StrokeSink that keeps only sums, so it
// measures files of any size in bounded memory.
//
// Lengths are in millimetres (double). Pen-down length is what the pens draw after clipping;
// pen-up length is every move with the pen lifted (PU and PA/PR with the pen up, the way to
// and from a circle, between the strokes of a label, the parts of a stroke outside the
// window and moves with no pen). A frame's length along the roll reaches from the frame's
// origin, or its smallest x if that is below 0, to its greatest drawn x or the origin,
// whichever is farther; the paper length is the sum over the frames.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "hpgl/interpreter.h"
#include "hpgl/stroke_sink.h"

namespace kwart::hpgl {

// Frames beyond this many are counted and summed but not listed one by one.
inline constexpr std::size_t kMaxListedFrames = 10000;

struct PenFigures {
  double pen_down_mm = 0;
  double pen_up_mm = 0;  // the pen-up travel while this pen was selected
  std::int64_t runs = 0;
};

struct FrameFigures {
  Bounds extent;  // device millimetres, frame-local
  double length_mm = 0;
};

struct Figures {
  double pen_down_mm = 0;
  double pen_up_mm = 0;
  std::array<PenFigures, kMaxPen + 1> pens{};  // index = pen number; 0 = no pen
  std::int64_t runs = 0;                       // pen-down polylines (paths of a preview)
  std::int64_t pen_selections = 0;             // SP commands with a valid pen
  std::int64_t pen_changes = 0;                // of those, the ones that changed the pen
  std::int64_t frame_advance_commands = 0;     // FR, PG and PCL page ejects
  std::int64_t frames = 0;                     // frames with a drawing
  std::vector<FrameFigures> frame_list;        // the first kMaxListedFrames frames
  double paper_length_mm = 0;                  // sum of the frames' lengths
  // Across the roll: from the smallest y of all frames (or 0) to the greatest (or 0).
  double paper_width_mm = 0;
  std::uint64_t bytes = 0;
};

// The interpreter knows this sink and calls it directly (its sums are inlined). The sums
// are kept per pen; the totals are added up at plot_end.
class FiguresSink final : public StrokeSink {
 public:
  // Complete once the interpreter has called plot_end (Interpreter::finish).
  [[nodiscard]] const Figures& figures() const { return figures_; }

  void run_begin(const RunStart& start) override {
    last_ = start.start;
    pen_ = start.style.pen;
    ++figures_.runs;
    ++figures_.pens[pen_index(pen_)].runs;
  }
  void line_to(Point to, std::uint64_t /*source_offset*/) override {
    figures_.pens[pen_index(pen_)].pen_down_mm += distance(last_, to);
    last_ = to;
  }
  void pen_up_move(Point from, Point to) override {
    figures_.pens[pen_index(pen_)].pen_up_mm += distance(from, to);
  }
  void pen_selected(int pen, bool changed) override {
    pen_ = pen;
    ++figures_.pen_selections;
    if (changed) ++figures_.pen_changes;
  }
  void frame_advance_command() override;

  // For the interpreter's loop over plain commands, which keeps the sums of the pen in the
  // holder in registers and hands them back here, in the order line_to and pen_up_move
  // would have added them.
  [[nodiscard]] int selected_pen() const { return pen_; }
  [[nodiscard]] PenFigures& selected_pen_figures() { return figures_.pens[pen_index(pen_)]; }
  void add_runs(std::int64_t runs) { figures_.runs += runs; }
  void continue_run_at(Point last) { last_ = last; }
  // Where the open run stands, in millimetres.
  [[nodiscard]] Point run_point() const { return last_; }

  void frame_end(const FrameSummary& frame) override;
  void plot_end(const PlotEnd& end) override;

 private:
  static double distance(Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
  }
  static std::size_t pen_index(int pen) {
    return static_cast<std::size_t>(pen) & kMaxPen;  // the interpreter gives 0..kMaxPen only
  }

  Figures figures_;
  double min_y_ = 0, max_y_ = 0;
  Point last_;
  int pen_ = 1;
};

// Interprets the file and gives its figures; on open_failed the figures are all zero.
struct MeasureResult {
  ReadStatus status = ReadStatus::ok;
  Figures figures;
};
[[nodiscard]] MeasureResult measure_plot_file(const char* path,
                                              const InterpreterOptions& options = {});

}  // namespace kwart::hpgl
