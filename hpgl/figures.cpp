#include "hpgl/figures.h"

#include <algorithm>
#include <cmath>

namespace kwart::hpgl {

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
  figures_.pen_down_mm = 0;
  figures_.pen_up_mm = 0;
  for (const PenFigures& pen : figures_.pens) {
    figures_.pen_down_mm += pen.pen_down_mm;
    figures_.pen_up_mm += pen.pen_up_mm;
  }
}

MeasureResult measure_plot_file(const char* path, const InterpreterOptions& options) {
  FiguresSink sink;
  MeasureResult result;
  result.status = interpret_file(path, sink, options);
  if (result.status != ReadStatus::open_failed) result.figures = sink.figures();
  return result;
}

}  // namespace kwart::hpgl
