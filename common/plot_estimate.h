// The time estimate of a plot file: the drawing model where one has been learnt, else the
// byte and paper-length rates of the statistics, else nothing ("?").
//
// measure_drawing interprets a plot file of the spool directory and gives what the drawing
// model needs: pen-down and pen-up metres, pen changes, frames, runs and pen-down vectors
// (the interpreter's figures count no vectors; a sink of our own counts them beside it).
//
// DrawingCache keeps the features of the files measured last, keyed by name, size and
// modification time, so that queue totals computed at every tick interpret each file once.
// It holds at most kDrawingCacheSize files; the oldest go first.
//
// has_plot_statistics: the old statistics (PLOTBYTES, PLOTSECONDS, PLOTMMETER) are all
// missing or all at their first value 1: they know nothing, and the one second per byte
// they give would promise hours for a small plot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "common/drawing_estimate.h"
#include "common/settings.h"
#include "common/spool_dir.h"

namespace kwart {

inline constexpr std::size_t kDrawingCacheSize = 256;
// Plot files beyond this size are not measured (they keep the byte-rate estimate).
inline constexpr std::int64_t kMeasuredDrawingMaxBytes = std::int64_t{256} << 20;
inline constexpr std::string_view estimate_samples_key = "ESTIMATESAMPLES";
inline constexpr std::string_view estimate_model_key = "ESTIMATEMODEL";
// Room for the read of ESTIMATESAMPLES: kMaxDrawingSamples samples of eight numbers each.
inline constexpr std::size_t estimate_text_max = 32768;

struct MeasuredDrawing {
  DrawingFeatures features;
  double paper_m = 0;
  std::uint64_t bytes = 0;
};

// nullopt when the file cannot be opened or read.
[[nodiscard]] std::optional<MeasuredDrawing> measure_drawing(const SpoolDir& dir,
                                                             std::string_view name);

class DrawingCache {
 public:
  // The features of the file as it is now; measured when it is not cached or changed.
  [[nodiscard]] std::optional<MeasuredDrawing> get(const SpoolDir& dir, std::string_view name);
  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] std::size_t measurements() const { return measurements_; }

 private:
  struct Item {
    std::string name;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::optional<MeasuredDrawing> drawing;
  };
  std::list<Item> items_;  // newest first
  std::size_t measurements_ = 0;
};

[[nodiscard]] bool has_plot_statistics(const SpoolDir& dir);
// The same for statistics held in memory (1 byte, 1 second, 1 mm: the values of nothing).
[[nodiscard]] bool has_plot_statistics(const Settings& settings);

// The model the server published (ESTIMATEMODEL), if it is usable.
[[nodiscard]] std::optional<DrawingModel> read_drawing_model(const SpoolDir& dir);

// The line's floor for the output device of the settings: serial ports only, 0 elsewhere.
[[nodiscard]] double device_line_seconds(const SpoolDir& dir, const Settings& settings,
                                         std::uint64_t bytes);

// What an estimator knows: the model (if any) and whether the old statistics know anything.
struct EstimateBasis {
  std::optional<DrawingModel> model;
  bool statistics = false;
};
// The model from kwart.ini; the statistics as `settings` holds them.
[[nodiscard]] EstimateBasis read_estimate_basis(const SpoolDir& dir, const Settings& settings);

// The cache of the window's queue displays (details and totals): one per program, used from
// the thread that owns the window.
[[nodiscard]] DrawingCache& window_drawing_cache();

// Whole seconds for a queued plot file of `size_bytes` bytes and `length_m` metres (the job
// file's), nullopt for "?": the model's estimate where the file can be measured, else the
// statistics' estimate, none without statistics.
[[nodiscard]] std::optional<std::int32_t> entry_estimate(
    const SpoolDir& dir, const Settings& settings, const EstimateBasis& basis, DrawingCache& cache,
    std::string_view entry, std::int64_t size_bytes, float length_m);

}  // namespace kwart
