#include "hpgl/drawing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kwart::hpgl {

namespace {

Vertex vertex(Point p) {
  return Vertex{static_cast<float>(p.x), static_cast<float>(p.y)};
}

}  // namespace

bool DrawingRecorder::room(std::size_t n) {
  if (drawing_.truncated) return false;
  if (used_ + n > max_vertices_) {
    drawing_.truncated = true;
    return false;
  }
  used_ += n;
  return true;
}

void DrawingRecorder::frame_begin(const FrameStart& /*frame*/) {
  // A frame costs about as much as a few vertices; a plot of endless empty-looking frames
  // must not grow without bound either.
  frame_kept_ = room(8);
  if (!frame_kept_) return;
  DrawingFrame f;
  f.first_run = pending_frame_first_run_;
  f.first_move = pending_frame_first_move_;
  drawing_.frames.push_back(f);
}

void DrawingRecorder::run_begin(const RunStart& start) {
  run_open_ = false;
  if (!room(1)) return;
  run_ = Run{start.style, drawing_.vertices.size(), 1};
  drawing_.vertices.push_back(vertex(start.start));
  drawing_.offsets.push_back(start.source_offset);
  run_open_ = true;
}

void DrawingRecorder::line_to(Point to, std::uint64_t source_offset) {
  if (!run_open_) return;
  if (!room(1)) {
    run_end();
    return;
  }
  drawing_.vertices.push_back(vertex(to));
  drawing_.offsets.push_back(source_offset);
  ++run_.count;
}

void DrawingRecorder::run_end() {
  if (!run_open_) return;
  run_open_ = false;
  if (run_.count >= 2) {
    drawing_.runs.push_back(run_);
  } else {
    drawing_.vertices.resize(run_.first);
    drawing_.offsets.resize(run_.first);
  }
}

void DrawingRecorder::pen_up_move(Point from, Point to) {
  if (!room(2)) return;
  drawing_.pen_up_moves.push_back(PenUpMove{vertex(from), vertex(to)});
}

void DrawingRecorder::frame_end(const FrameSummary& frame) {
  run_end();
  if (frame_kept_ && !drawing_.frames.empty()) {
    DrawingFrame& f = drawing_.frames.back();
    f.summary = frame;
    f.run_count = drawing_.runs.size() - f.first_run;
    f.move_count = drawing_.pen_up_moves.size() - f.first_move;
  }
  frame_kept_ = false;
  pending_frame_first_run_ = drawing_.runs.size();
  pending_frame_first_move_ = drawing_.pen_up_moves.size();
  drawing_.paper_length_mm = frame.roll_offset_mm + frame.length_mm;
  if (!frame.extent.empty) {
    drawing_.paper_min_y_mm = std::min(drawing_.paper_min_y_mm, frame.extent.min_y);
    drawing_.paper_max_y_mm = std::max(drawing_.paper_max_y_mm, frame.extent.max_y);
  }
}

void DrawingRecorder::plot_end(const PlotEnd& end) {
  run_end();
  // Moves after the last frame belong to no frame.
  drawing_.pen_up_moves.resize(pending_frame_first_move_);
  drawing_.bytes = end.bytes;
}

RecordResult record_plot_file(const char* path, const InterpreterOptions& options,
                              std::size_t max_vertices) {
  DrawingRecorder recorder(max_vertices);
  const ReadStatus status = interpret_file(path, recorder, options);
  return RecordResult{status, recorder.take()};
}

RecordResult record_plot_fds(std::span<const int> fds, std::size_t max_vertices,
                             const std::atomic<bool>* stop, const InterpreterOptions& options) {
  DrawingRecorder recorder(max_vertices);
  Interpreter interpreter(recorder, options);
  std::vector<char> buffer(1 << 20);
  ReadStatus status = ReadStatus::ok;
  for (const int fd : fds) {
    while (status == ReadStatus::ok) {
      if (stop && stop->load(std::memory_order_relaxed)) {
        status = ReadStatus::read_failed;
        break;
      }
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) status = ReadStatus::read_failed;
      if (n <= 0) break;
      interpreter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (status != ReadStatus::ok) break;
  }
  interpreter.finish();
  return RecordResult{status, recorder.take()};
}

}  // namespace kwart::hpgl
