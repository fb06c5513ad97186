#include "hpgl/figures.h"

#include <algorithm>
#include <cmath>

namespace kwart::hpgl {

namespace {

double distance(Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

std::size_t pen_index(int pen) {
  return static_cast<std::size_t>(pen < 0 ? 0 : (pen > kMaxPen ? kMaxPen : pen));
}

}  // namespace

void FiguresSink::run_begin(const RunStart& start) {
  last_ = start.start;
  pen_ = start.style.pen;
  ++figures_.runs;
  ++figures_.pens[pen_index(pen_)].runs;
}

void FiguresSink::line_to(Point to, std::uint64_t /*source_offset*/) {
  const double d = distance(last_, to);
  figures_.pen_down_mm += d;
  figures_.pens[pen_index(pen_)].pen_down_mm += d;
  last_ = to;
}

void FiguresSink::pen_up_move(Point from, Point to) {
  const double d = distance(from, to);
  figures_.pen_up_mm += d;
  figures_.pens[pen_index(pen_)].pen_up_mm += d;
}

void FiguresSink::pen_selected(int pen, bool changed) {
  pen_ = pen;
  ++figures_.pen_selections;
  if (changed) ++figures_.pen_changes;
}

void FiguresSink::frame_advance_command() {
  ++figures_.frame_advance_commands;
}

void FiguresSink::frame_end(const FrameSummary& frame) {
  ++figures_.frames;
  figures_.paper_length_mm += frame.length_mm;
  if (!frame.extent.empty) {
    min_y_ = std::min(min_y_, frame.extent.min_y);
    max_y_ = std::max(max_y_, frame.extent.max_y);
    figures_.paper_width_mm = max_y_ - min_y_;
  }
  if (figures_.frame_list.size() < kMaxListedFrames)
    figures_.frame_list.push_back(FrameFigures{frame.extent, frame.length_mm});
}

void FiguresSink::plot_end(const PlotEnd& end) {
  figures_.bytes = end.bytes;
}

MeasureResult measure_plot_file(const char* path, const InterpreterOptions& options) {
  FiguresSink sink;
  MeasureResult result;
  result.status = interpret_file(path, sink, options);
  if (result.status != ReadStatus::open_failed) result.figures = sink.figures();
  return result;
}

}  // namespace kwart::hpgl
