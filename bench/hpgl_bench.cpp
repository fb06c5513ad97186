// Times the HP-GL/2 interpreter with the figures sink over one file:
//   kwart_bench_hpgl FILE [RUNS]
// Prints the figures and the best elapsed time of RUNS interpretations (default 1) in seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "hpgl/figures.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc == 3 ? std::atoi(argv[2]) : 1;
  if (runs < 1) {
    std::fprintf(stderr, "RUNS must be 1 or more\n");
    return 2;
  }
  double best = 0;
  kwart::hpgl::MeasureResult result;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    result = kwart::hpgl::measure_plot_file(argv[1]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.status != kwart::hpgl::ReadStatus::ok) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
      return 1;
    }
    if (run == 0 || seconds < best) best = seconds;
  }
  const auto& f = result.figures;
  std::printf(
      "pen_down_mm=%.3f pen_up_mm=%.3f runs=%lld pen_selections=%lld pen_changes=%lld "
      "frames=%lld frame_advances=%lld paper_length_mm=%.3f paper_width_mm=%.3f\n",
      f.pen_down_mm, f.pen_up_mm, static_cast<long long>(f.runs),
      static_cast<long long>(f.pen_selections), static_cast<long long>(f.pen_changes),
      static_cast<long long>(f.frames), static_cast<long long>(f.frame_advance_commands),
      f.paper_length_mm, f.paper_width_mm);
  std::printf("elapsed_s=%.6f\n", best);
  return 0;
}
