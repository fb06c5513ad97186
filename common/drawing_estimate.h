// The plotting time of a drawing, learnt from the plots that went well.
//
// A pen plotter's time is close to
//   seconds = c0 + c1 * pen-down metres + c2 * pen-up metres + c3 * pen changes + c4 * frames
//             + c5 * runs + c6 * vectors
// and, on a serial line, never less than the time the bytes need on the line (bytes * bits
// per character / baud). The last two terms are there because a plotter accelerates and
// brakes for every vector and lowers and lifts the pen for every run: without them, text and
// finely drawn curves come out at half their time. A caller that does not know them passes
// 0; a term that is 0 in every sample is left out of the fit.
//
// fit_drawing_model learns the coefficients from samples of successful plots: non-negative,
// fitted to the relative error (a two-minute plot counts as much as a two-hour one), robust
// to outliers (least absolute deviations to start, then Huber weights by iteratively
// reweighted least squares, then the samples still far off are dropped and the rest fitted
// again), so a plot held up by a question to the operator does not spoil the rates. Samples
// whose time is the line's time (within 5 %) say nothing about the mechanics and are left
// out. Fewer than kMinDrawingSamples usable samples give no model: the caller keeps its
// byte-rate estimate.
//
// DrawingEstimator keeps the last kMaxDrawingSamples samples and the fit over them. Its
// state is text for the settings file, beside the old statistics (which stay as they are):
//   [KWART] ESTIMATESAMPLES=1;seconds,line_seconds,down_m,up_m,changes,frames,runs,vectors;...
//   [KWART] ESTIMATEMODEL=1;c0,c1,c2,c3,c4,c5,c6;samples
// ESTIMATESAMPLES is the state (from_text refits from it); ESTIMATEMODEL is the fit written
// for readers that only estimate (the client). The leading 1 is the format version. Numbers
// are written in the shortest form that reads back the same. No function throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwart {

inline constexpr std::size_t kMinDrawingSamples = 5;
inline constexpr std::size_t kMaxDrawingSamples = 40;
inline constexpr std::size_t kDrawingTerms = 7;

// What the interpreter measured of one plot.
struct DrawingFeatures {
  double pen_down_m = 0;
  double pen_up_m = 0;
  double pen_changes = 0;
  double frames = 0;
  double runs = 0;      // pen-down polylines: the pen goes down and up once for each
  double segments = 0;  // pen-down vectors: each one accelerates and brakes
};

struct PlotSample {
  DrawingFeatures drawing;
  double seconds = 0;       // what the plot took
  double line_seconds = 0;  // the bytes' time on a serial line (line_seconds()); 0 elsewhere
};

// The bytes' time on a serial line: start bit, data bits, parity bit, stop bits per byte.
// 8N1 is ten bits a byte. 0 for a baud rate of 0.
[[nodiscard]] double line_seconds(std::uint64_t bytes, std::uint32_t baud, int data_bits = 8,
                                  bool parity = false, int stop_bits = 1);

struct DrawingModel {
  // c0 seconds, c1 seconds per pen-down metre, c2 per pen-up metre, c3 per pen change,
  // c4 per frame, c5 per run, c6 per vector; all >= 0.
  std::array<double, kDrawingTerms> coefficients{};
  std::size_t samples = 0;  // samples the final fit rests on
  [[nodiscard]] bool usable() const { return samples >= kMinDrawingSamples; }
};

// True when the sample can be learnt from: finite, seconds > 0, nothing negative.
[[nodiscard]] bool valid_sample(const PlotSample& sample);

// Fits the model over the valid samples; samples() below kMinDrawingSamples when too few.
[[nodiscard]] DrawingModel fit_drawing_model(std::span<const PlotSample> samples);

// The model's mechanical seconds for a drawing, and with the line's floor:
// max(line_seconds, mechanical seconds).
[[nodiscard]] double mechanical_seconds(const DrawingModel& model, const DrawingFeatures& drawing);
[[nodiscard]] double estimate_seconds(const DrawingModel& model, const DrawingFeatures& drawing,
                                      double line_seconds);

// The model as ESTIMATEMODEL's text and back (nullopt for text of another format).
[[nodiscard]] std::string model_text(const DrawingModel& model);
[[nodiscard]] std::optional<DrawingModel> parse_model_text(std::string_view text);

class DrawingEstimator {
 public:
  // Learns one successful plot; false (and nothing learnt) for an invalid sample. The
  // oldest sample goes once kMaxDrawingSamples are held.
  bool add(const PlotSample& sample);

  [[nodiscard]] const DrawingModel& model() const { return model_; }
  [[nodiscard]] std::span<const PlotSample> samples() const { return samples_; }
  // The estimate, or nullopt while the model is not usable (fewer than five samples).
  [[nodiscard]] std::optional<double> estimate(const DrawingFeatures& drawing,
                                               double line_seconds) const;

  // ESTIMATESAMPLES's text and back. Text that is not of this format gives nullopt;
  // invalid samples in it are skipped; an empty text is an estimator that has learnt nothing.
  [[nodiscard]] std::string to_text() const;
  [[nodiscard]] static std::optional<DrawingEstimator> from_text(std::string_view text);

 private:
  std::vector<PlotSample> samples_;
  DrawingModel model_;
};

}  // namespace kwart
