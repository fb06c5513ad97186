// Times the HP-GL/2 interpreter over one file:
//   kwart_bench_hpgl FILE [RUNS]            with the figures sink
//   kwart_bench_hpgl --record FILE [RUNS]   recording the whole drawing (what a preview reads)
// Prints the figures (or the drawing's size) and the best elapsed time of RUNS
// interpretations (default 1) in seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hpgl/drawing.h"
#include "hpgl/figures.h"

namespace {

template <class Interpret>
bool best_time(const char* path, int runs, double& best, Interpret&& interpret) {
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = interpret();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      std::fprintf(stderr, "%s: cannot be read\n", path);
      return false;
    }
    if (run == 0 || seconds < best) best = seconds;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool record = argc >= 2 && std::strcmp(argv[1], "--record") == 0;
  const int first = record ? 2 : 1;
  if (argc < first + 1 || argc > first + 2) {
    std::fprintf(stderr, "usage: %s [--record] FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const char* path = argv[first];
  const int runs = argc == first + 2 ? std::atoi(argv[first + 1]) : 1;
  if (runs < 1) {
    std::fprintf(stderr, "RUNS must be 1 or more\n");
    return 2;
  }
  double best = 0;
  if (record) {
    kwart::hpgl::RecordResult result;
    if (!best_time(path, runs, best, [&] {
          result = kwart::hpgl::record_plot_file(path);
          return result.status == kwart::hpgl::ReadStatus::ok;
        }))
      return 1;
    const auto& d = result.drawing;
    std::printf("frames=%zu runs=%zu vertices=%zu pen_up_moves=%zu\n", d.frames.size(),
                d.runs.size(), d.vertices.size(), d.pen_up_moves.size());
  } else {
    kwart::hpgl::MeasureResult result;
    if (!best_time(path, runs, best, [&] {
          result = kwart::hpgl::measure_plot_file(path);
          return result.status == kwart::hpgl::ReadStatus::ok;
        }))
      return 1;
    const auto& f = result.figures;
    std::printf(
        "pen_down_mm=%.3f pen_up_mm=%.3f runs=%lld pen_selections=%lld pen_changes=%lld "
        "frames=%lld frame_advances=%lld paper_length_mm=%.3f paper_width_mm=%.3f\n",
        f.pen_down_mm, f.pen_up_mm, static_cast<long long>(f.runs),
        static_cast<long long>(f.pen_selections), static_cast<long long>(f.pen_changes),
        static_cast<long long>(f.frames), static_cast<long long>(f.frame_advance_commands),
        f.paper_length_mm, f.paper_width_mm);
  }
  std::printf("elapsed_s=%.6f\n", best);
  return 0;
}
