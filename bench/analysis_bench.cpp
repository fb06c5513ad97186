// Times the plot path analysis of one file: kwart_bench_analysis [--workers N] FILE [RUNS]
// Prints the five figures and the best elapsed time of RUNS analyses (default 1) in seconds.
// With --workers, the file is cut into chunks of 1 MB scanned by N threads (0: one scan from
// start to end) instead of as the programs choose.
//
// kwart_bench_analysis --check FILE compares the analysis with the plain byte-by-byte reference
// over the whole file instead: the same pen selections and every figure and the point N left
// behind bit for bit, or exit status 1.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/file_descriptor.h"
#include "common/plot_analysis.h"
#include "common/plot_analysis_reference.h"
#include "common/plot_analysis_split.h"

namespace {

void print_figures(const char* what, const kwart::PlotAnalysis& r, const kwart::AnalysisState& s) {
  std::printf(
      "%s pen_down_mm=%.3f pen_up_mm=%.3f pen_selections=%d frame_advances=%d paper_mm=%.3f "
      "n=%.3f,%.3f\n",
      what, static_cast<double>(r.pen_down_mm), static_cast<double>(r.pen_up_mm), r.pen_selections,
      r.frame_advances, static_cast<double>(r.paper_mm), static_cast<double>(s.n.x),
      static_cast<double>(s.n.y));
}

std::array<std::uint32_t, 7> fingerprint(const kwart::PlotAnalysis& r,
                                         const kwart::AnalysisState& s) {
  return {
      std::bit_cast<std::uint32_t>(r.pen_down_mm),  std::bit_cast<std::uint32_t>(r.pen_up_mm),
      static_cast<std::uint32_t>(r.pen_selections), static_cast<std::uint32_t>(r.frame_advances),
      std::bit_cast<std::uint32_t>(r.paper_mm),     std::bit_cast<std::uint32_t>(s.n.x),
      std::bit_cast<std::uint32_t>(s.n.y)};
}

int check(const char* path) {
  kwart::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::perror(path);
    return 2;
  }
  const std::optional<std::string> text = kwart::read_all(fd.get());
  if (!text) {
    std::perror(path);
    return 2;
  }
  kwart::AnalysisState ref_state;
  kwart::PlotAnalysis ref;
  kwart::analyse_plot_bytes_reference(
      {reinterpret_cast<const unsigned char*>(text->data()), text->size()}, ref_state, ref);
  ::lseek(fd.get(), 0, SEEK_SET);
  kwart::AnalysisState fast_state;
  kwart::PlotAnalysis fast;
  kwart::analyse_plot_file(fd.get(), fast_state, fast);
  print_figures("reference", ref, ref_state);
  print_figures("fast     ", fast, fast_state);
  if (fingerprint(ref, ref_state) != fingerprint(fast, fast_state)) {
    std::printf("DIFFERENT\n");
    return 1;
  }
  std::printf("identical\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2]);
  const char* const program = argv[0];
  std::optional<unsigned> workers;
  if (argc >= 3 && std::strcmp(argv[1], "--workers") == 0) {
    workers = static_cast<unsigned>(std::atoi(argv[2]));
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s [--workers N] FILE [RUNS] | --check FILE\n", program);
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
    if (workers) {
      kwart::analyse_plot_file_split(fd, state, results, kwart::AnalysisSplit{1 << 20, *workers});
    } else {
      kwart::analyse_plot_file(fd, state, results);
    }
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
