// Times the plot path analysis of one file: kwart_bench_analysis FILE [RUNS]
// Prints the five figures and the best elapsed time of RUNS analyses (default 1) in seconds.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/plot_analysis.h"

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
  kwart::PlotAnalysis results;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(argv[1]);
      return 1;
    }
    kwart::AnalysisState state;
    kwart::analyse_plot_file(fd, state, results);
    ::close(fd);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("pen_down_mm=%.3f pen_up_mm=%.3f pen_selections=%d frame_advances=%d paper_mm=%.3f\n",
              static_cast<double>(results.pen_down_mm), static_cast<double>(results.pen_up_mm),
              results.pen_selections, results.frame_advances,
              static_cast<double>(results.paper_mm));
  std::printf("elapsed_s=%.6f\n", best);
  return 0;
}
