// How well the plotting time is estimated: every plot of a corpus (and each drawing again as
// PA, PR and PE) goes through the simulated plotter in virtual time, with a plotter whose
// figures the estimators are not told; both estimators learn from the same 20 plots, as the
// server would from its successful plots, and are judged on all the others.
//
//   kwart_bench_estimate CORPUS_DIR [--list] [--seed N]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/hpgl_encoding.h"
#include "common/drawing_estimate.h"
#include "hpgl/drawing.h"
#include "hpgl/figures.h"
#include "hpgl/interpreter.h"
#include "sim/virtual_plot.h"

namespace {

using kwart::DrawingEstimator;
using kwart::DrawingFeatures;
using kwart::PlotSample;
namespace sim = kwart::sim;

constexpr std::size_t kTraining = 20;
// Plotters unlike the simulator's defaults; the estimators only see seconds and figures.
struct HiddenPlotter {
  const char* name;
  sim::PlotterParams params;
};

std::vector<HiddenPlotter> hidden_plotters() {
  sim::PlotterParams drafting;  // a drafting plotter with slower ink pens
  drafting.pen_down_mm_s = 320;
  drafting.pen_up_mm_s = 520;
  drafting.acceleration_mm_s2 = 31400;  // 3.2 g
  drafting.pen_lift_s = 0.04;
  drafting.pen_change_s = 5.5;
  drafting.frame_s = 14;
  drafting.setup_s = 3;
  sim::PlotterParams desktop;  // a quick desktop plotter on a faster line, with a small buffer
  desktop.baud = 19200;
  desktop.buffer_bytes = 512;
  desktop.xoff_free = 64;
  desktop.xon_free = 256;
  desktop.pen_down_mm_s = 380;
  desktop.pen_up_mm_s = 800;
  desktop.acceleration_mm_s2 = 58800;  // 6 g
  desktop.pen_lift_s = 0.025;
  desktop.pen_change_s = 2.5;
  desktop.frame_s = 20;
  desktop.setup_s = 1;
  return {{"A1 drafting plotter, 9600 baud, 1 KB buffer", drafting},
          {"desktop plotter, 19200 baud, 512-byte buffer", desktop}};
}

struct Plot {
  std::string name;
  std::string drawing;  // the source file it was made from
  std::string encoding;
  std::uint64_t bytes = 0;
  double seconds = 0;  // what the plotter took
  double line = 0;
  DrawingFeatures features;
};

// The interpreter's figures, and the pen-down vectors that they do not count.
struct SegmentCounter final : kwart::hpgl::StrokeSink {
  void frame_begin(const kwart::hpgl::FrameStart& f) override { figures.frame_begin(f); }
  void run_begin(const kwart::hpgl::RunStart& r) override { figures.run_begin(r); }
  void line_to(kwart::hpgl::Point to, std::uint64_t offset) override {
    ++segments;
    figures.line_to(to, offset);
  }
  void run_end() override { figures.run_end(); }
  void pen_up_move(kwart::hpgl::Point a, kwart::hpgl::Point b) override {
    figures.pen_up_move(a, b);
  }
  void pen_selected(int pen, bool changed) override { figures.pen_selected(pen, changed); }
  void frame_advance_command() override { figures.frame_advance_command(); }
  void frame_end(const kwart::hpgl::FrameSummary& f) override { figures.frame_end(f); }
  void plot_end(const kwart::hpgl::PlotEnd& e) override { figures.plot_end(e); }

  kwart::hpgl::FiguresSink figures;
  std::int64_t segments = 0;
};

Plot measure(std::string name, std::string drawing, std::string encoding, const std::string& bytes,
             const sim::PlotterParams& plotter) {
  Plot plot;
  plot.name = std::move(name);
  plot.drawing = std::move(drawing);
  plot.encoding = std::move(encoding);
  plot.bytes = bytes.size();
  plot.seconds = sim::virtual_plot(bytes, plotter).timing.seconds;
  plot.line = kwart::line_seconds(bytes.size(), plotter.baud);
  SegmentCounter counter;
  kwart::hpgl::interpret_bytes(bytes, counter);
  const auto& f = counter.figures.figures();
  plot.features = {f.pen_down_mm / 1000,
                   f.pen_up_mm / 1000,
                   static_cast<double>(f.pen_changes),
                   static_cast<double>(f.frames),
                   static_cast<double>(f.runs),
                   static_cast<double>(counter.segments)};
  return plot;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(at));
  const auto hi = static_cast<std::size_t>(std::ceil(at));
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

namespace {

int judge(const std::vector<std::filesystem::path>& files, const HiddenPlotter& hidden, bool list,
          unsigned seed) {
  const sim::PlotterParams& plotter = hidden.params;
  std::printf("== %s\n", hidden.name);
  std::vector<Plot> plots;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kwart::hpgl::DrawingRecorder recorder;
    kwart::hpgl::interpret_bytes(bytes, recorder);
    const kwart::hpgl::Drawing& d = recorder.drawing();
    if (d.runs.empty()) continue;
    const std::string name = path.filename().string();
    plots.push_back(measure(name, name, "file", bytes, plotter));
    using kwart::bench::Encoding;
    plots.push_back(
        measure(name + ":PA", name, "PA", encode_drawing(d, Encoding::absolute), plotter));
    plots.push_back(
        measure(name + ":PR", name, "PR", encode_drawing(d, Encoding::relative), plotter));
    plots.push_back(
        measure(name + ":PE", name, "PE", encode_drawing(d, Encoding::encoded), plotter));
  }
  if (plots.size() <= kTraining) {
    std::fprintf(stderr, "corpus too small: %zu plots\n", plots.size());
    return 1;
  }

  std::vector<std::size_t> order(plots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);

  // All learn from the first 20: the byte rate as PLOTBYTES and PLOTSECONDS accumulate,
  // the drawing estimates from the same plots' figures (the second one without the runs and
  // vectors, as a server would have it with the five terms alone).
  const auto five_terms = [](DrawingFeatures f) {
    f.runs = 0;
    f.segments = 0;
    return f;
  };
  const auto no_vectors = [](DrawingFeatures f) {
    f.segments = 0;
    return f;
  };
  double plot_bytes = 0, plot_seconds = 0;
  DrawingEstimator estimator, estimator5, estimator6;
  for (std::size_t k = 0; k < kTraining; ++k) {
    const Plot& p = plots[order[k]];
    plot_bytes += static_cast<double>(p.bytes);
    plot_seconds += p.seconds;
    estimator.add(PlotSample{p.features, p.seconds, p.line});
    estimator5.add(PlotSample{five_terms(p.features), p.seconds, p.line});
    estimator6.add(PlotSample{no_vectors(p.features), p.seconds, p.line});
  }
  const auto byte_estimate = [&](const Plot& p) {
    return std::round(plot_seconds * static_cast<double>(p.bytes) / std::max(plot_bytes, 0.1));
  };
  const auto drawing_estimate = [&](const Plot& p) {
    return estimator.estimate(p.features, p.line).value_or(byte_estimate(p));
  };
  const auto drawing6_estimate = [&](const Plot& p) {
    return estimator6.estimate(no_vectors(p.features), p.line).value_or(byte_estimate(p));
  };
  const auto drawing5_estimate = [&](const Plot& p) {
    return estimator5.estimate(five_terms(p.features), p.line).value_or(byte_estimate(p));
  };

  if (list) {
    for (std::size_t k = kTraining; k < order.size(); ++k) {
      const Plot& p = plots[order[k]];
      std::printf("%-34s %9llu B %9.1f s  line %8.1f  bytes-est %9.0f  drawing-est %9.1f\n",
                  p.name.c_str(), static_cast<unsigned long long>(p.bytes), p.seconds, p.line,
                  byte_estimate(p), drawing_estimate(p));
    }
  }
  std::map<std::string, std::vector<const Plot*>> by_drawing;
  for (const Plot& p : plots) {
    if (p.encoding != "file") by_drawing[p.drawing].push_back(&p);
  }

  const auto& m = estimator.model();
  std::printf("corpus: %zu plots of %zu drawings; trained on %zu, judged on %zu\n", plots.size(),
              by_drawing.size(), kTraining, plots.size() - kTraining);
  std::printf(
      "learnt: %.1f s + %.2f s/m down + %.2f s/m up + %.2f s/pen change + %.1f s/frame + "
      "%.3f s/run + %.4f s/vector (from %zu plots)\n",
      m.coefficients[0], m.coefficients[1], m.coefficients[2], m.coefficients[3], m.coefficients[4],
      m.coefficients[5], m.coefficients[6], m.samples);
  std::printf(
      "\n| estimate | median error | 90th percentile | worst | PA/PR/PE spread (median, worst) "
      "|\n");
  std::printf("|---|---|---|---|---|\n");
  const auto row = [&](const char* name, const auto& estimate) {
    std::vector<double> errors, spread;
    for (std::size_t k = kTraining; k < order.size(); ++k) {
      const Plot& p = plots[order[k]];
      errors.push_back(std::abs(estimate(p) - p.seconds) / p.seconds);
    }
    for (const auto& [drawing, encodings] : by_drawing) {
      double lo = 1e300, hi = 0;
      for (const Plot* p : encodings) {
        lo = std::min(lo, estimate(*p));
        hi = std::max(hi, estimate(*p));
      }
      spread.push_back(hi / std::max(lo, 1.0) - 1);
    }
    std::printf("| %s | %.1f %% | %.1f %% | %.1f %% | %.2f %%, %.2f %% |\n", name,
                100 * quantile(errors, 0.5), 100 * quantile(errors, 0.9),
                100 * quantile(errors, 1.0), 100 * quantile(spread, 0.5),
                100 * quantile(spread, 1.0));
  };
  row("byte rate (PLOTSECONDS/PLOTBYTES)", byte_estimate);
  row("drawing, five terms", drawing5_estimate);
  row("drawing, five terms and runs", drawing6_estimate);
  row("drawing, with runs and vectors", drawing_estimate);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--list] [--seed N]\n", argv[0]);
    return 2;
  }
  bool list = false;
  unsigned seed = 13;  // which 20 plots the estimators learn from
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") list = true;
    if (arg == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::stoul(argv[++i]));
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());

  int status = 0;
  for (const HiddenPlotter& hidden : hidden_plotters()) status |= judge(files, hidden, list, seed);
  return status;
}
