#include "common/plot_estimate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "common/ini_file.h"
#include "common/job_file.h"
#include "hpgl/figures.h"
#include "hpgl/interpreter.h"

namespace kwart {

namespace {

// The interpreter's figures, and the pen-down vectors they do not count.
class VectorCountingSink final : public hpgl::StrokeSink {
 public:
  void frame_begin(const hpgl::FrameStart& frame) override { figures_.frame_begin(frame); }
  void run_begin(const hpgl::RunStart& start) override { figures_.run_begin(start); }
  void line_to(hpgl::Point to, std::uint64_t offset) override {
    ++vectors_;
    figures_.line_to(to, offset);
  }
  void run_end() override { figures_.run_end(); }
  void pen_up_move(hpgl::Point from, hpgl::Point to) override { figures_.pen_up_move(from, to); }
  void pen_selected(int pen, bool changed) override { figures_.pen_selected(pen, changed); }
  void frame_advance_command() override { figures_.frame_advance_command(); }
  void frame_end(const hpgl::FrameSummary& frame) override { figures_.frame_end(frame); }
  void plot_end(const hpgl::PlotEnd& end) override { figures_.plot_end(end); }

  [[nodiscard]] MeasuredDrawing drawing() const {
    const hpgl::Figures& f = figures_.figures();
    MeasuredDrawing d;
    d.features.pen_down_m = f.pen_down_mm * 0.001;
    d.features.pen_up_m = f.pen_up_mm * 0.001;
    d.features.pen_changes = static_cast<double>(f.pen_changes);
    d.features.frames = static_cast<double>(f.frames);
    d.features.runs = static_cast<double>(f.runs);
    d.features.segments = static_cast<double>(vectors_);
    d.paper_m = f.paper_length_mm * 0.001;
    d.bytes = f.bytes;
    return d;
  }

 private:
  hpgl::FiguresSink figures_;
  std::uint64_t vectors_ = 0;
};

std::optional<MeasuredDrawing> measure_fd(int fd) {
  // The server measures on its one thread at the job's start: a file larger than any real
  // drawing (a gigabyte of zeros) would hold the queue for a minute. Such a file keeps the
  // byte-rate estimate and teaches the model nothing.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > kMeasuredDrawingMaxBytes) return std::nullopt;
  VectorCountingSink sink;
  if (hpgl::interpret_fd(fd, sink) != hpgl::ReadStatus::ok) return std::nullopt;
  return sink.drawing();
}

std::int32_t whole_seconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(std::lround(seconds));
}

}  // namespace

std::optional<MeasuredDrawing> measure_drawing(const SpoolDir& dir, std::string_view name) {
  const UniqueFd fd = dir.open_read(name);
  if (!fd) return std::nullopt;
  return measure_fd(fd.get());
}

std::optional<MeasuredDrawing> DrawingCache::get(const SpoolDir& dir, std::string_view name) {
  const UniqueFd fd = dir.open_read(name);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::int64_t mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->name != name) continue;
    if (it->size == st.st_size && it->mtime_ns == mtime_ns) {
      items_.splice(items_.begin(), items_, it);
      return items_.front().drawing;
    }
    items_.erase(it);  // written anew: measured again below
    break;
  }
  Item item{std::string(name), st.st_size, mtime_ns, measure_fd(fd.get())};
  ++measurements_;
  items_.push_front(std::move(item));
  if (items_.size() > kDrawingCacheSize) items_.pop_back();
  return items_.front().drawing;
}

bool has_plot_statistics(const SpoolDir& dir) {
  for (std::string_view key : {"PLOTBYTES", "PLOTSECONDS", "PLOTMMETER"}) {
    if (ini_read_int(dir, settings_file, settings_section, key, 1) != 1) return true;
  }
  return false;
}

bool has_plot_statistics(const Settings& settings) {
  return settings.plot_bytes != 1.0f || settings.plot_seconds != 1.0f ||
         settings.plot_metres != 0.001f;
}

std::optional<DrawingModel> read_drawing_model(const SpoolDir& dir) {
  const std::string text = ini_read_string(dir, settings_file, settings_section, estimate_model_key,
                                           "", estimate_text_max);
  if (text.empty()) return std::nullopt;
  std::optional<DrawingModel> model = parse_model_text(text);
  if (!model || !model->usable()) return std::nullopt;
  return model;
}

double device_line_seconds(const SpoolDir& dir, const Settings& settings, std::uint64_t bytes) {
  if (settings.output.kind != OutputKind::serial_port) return 0;
  const SerialSettings serial = read_serial_settings(dir);
  const int stop_bits = serial.stop_bits == 0 ? 1 : 2;  // one and a half counts as two
  return line_seconds(bytes, serial.baud_rate, serial.data_bits, serial.parity != 0, stop_bits);
}

EstimateBasis read_estimate_basis(const SpoolDir& dir, const Settings& settings) {
  return EstimateBasis{read_drawing_model(dir), has_plot_statistics(settings)};
}

DrawingCache& window_drawing_cache() {
  static DrawingCache cache;
  return cache;
}

std::optional<std::int32_t> entry_estimate(const SpoolDir& dir, const Settings& settings,
                                           const EstimateBasis& basis, DrawingCache& cache,
                                           std::string_view entry, std::int64_t size_bytes,
                                           float length_m) {
  if (basis.model) {
    if (const std::optional<MeasuredDrawing> drawing = cache.get(dir, entry)) {
      return whole_seconds(estimate_seconds(*basis.model, drawing->features,
                                            device_line_seconds(dir, settings, drawing->bytes)));
    }
  }
  if (!basis.statistics) return std::nullopt;
  return time_estimate(settings, size_bytes, length_m);
}

}  // namespace kwart
