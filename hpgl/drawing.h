// A whole plot held in memory for rendering: the runs and pen-up moves of every frame, each
// frame placed along the roll. DrawingRecorder is the StrokeSink that fills it; renderers
// (SVG here, raster images in the front ends) read a finished Drawing and need nothing else.
//
// Roll coordinates: a point (x, y) of frame f lies at (f.origin_on_roll_mm + x, y) on the
// roll; the roll runs from x = 0 to paper_length_mm, and across it from paper_min_y_mm to
// paper_max_y_mm (both include y = 0). Memory grows with the file: 8 bytes per vertex plus
// 8 per vertex offset; a recorder stops recording (and sets `truncated`) beyond its vertex
// limit (a frame counts as 8 vertices), but keeps the paper length and width right.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hpgl/interpreter.h"
#include "hpgl/stroke_sink.h"

namespace kwart::hpgl {

struct Vertex {
  float x = 0;  // frame-local device millimetres
  float y = 0;
};

struct Run {
  StrokeStyle style;
  std::size_t first = 0;  // index into Drawing::vertices (and Drawing::offsets)
  std::size_t count = 0;  // 2 or more
};

struct PenUpMove {
  Vertex from;
  Vertex to;
};

struct DrawingFrame {
  FrameSummary summary;
  std::size_t first_run = 0;  // runs [first_run, first_run + run_count)
  std::size_t run_count = 0;
  std::size_t first_move = 0;  // pen-up moves [first_move, first_move + move_count)
  std::size_t move_count = 0;
};

struct Drawing {
  std::vector<DrawingFrame> frames;
  std::vector<Run> runs;
  std::vector<Vertex> vertices;
  std::vector<std::uint64_t> offsets;  // source byte offset of each vertex
  std::vector<PenUpMove> pen_up_moves;
  double paper_length_mm = 0;
  double paper_min_y_mm = 0;
  double paper_max_y_mm = 0;
  std::uint64_t bytes = 0;
  bool truncated = false;  // the vertex limit was reached; later strokes are missing
};

class DrawingRecorder final : public StrokeSink {
 public:
  // `max_vertices` bounds the memory; pen-up moves count against it too.
  explicit DrawingRecorder(std::size_t max_vertices = 64u * 1024 * 1024)
      : max_vertices_(max_vertices) {}

  // The drawing; complete once the interpreter has called plot_end.
  [[nodiscard]] const Drawing& drawing() const { return drawing_; }
  [[nodiscard]] Drawing take() { return std::move(drawing_); }

  void frame_begin(const FrameStart& frame) override;
  void run_begin(const RunStart& start) override;
  void line_to(Point to, std::uint64_t source_offset) override;
  void run_end() override;
  void pen_up_move(Point from, Point to) override;
  void frame_end(const FrameSummary& frame) override;
  void plot_end(const PlotEnd& end) override;

 private:
  bool room(std::size_t n);

  Drawing drawing_;
  std::size_t max_vertices_;
  std::size_t used_ = 0;
  bool run_open_ = false;
  bool frame_kept_ = false;
  Run run_;
  std::size_t pending_frame_first_run_ = 0;
  std::size_t pending_frame_first_move_ = 0;
};

// Interprets the file into a drawing.
struct RecordResult {
  ReadStatus status;
  Drawing drawing;
};
[[nodiscard]] RecordResult record_plot_file(const char* path,
                                            const InterpreterOptions& options = {},
                                            std::size_t max_vertices = 64u * 1024 * 1024);
// Interprets the files open on `fds` one after the other as one plot (the sub-pictures of a
// chained job); they stay open. read_failed when one cannot be read to its end, or once
// `stop` (when given) is set: a reader that is no longer wanted ends at its next chunk.
[[nodiscard]] RecordResult record_plot_fds(std::span<const int> fds,
                                           std::size_t max_vertices = 64u * 1024 * 1024,
                                           const std::atomic<bool>* stop = nullptr,
                                           const InterpreterOptions& options = {});

}  // namespace kwart::hpgl
