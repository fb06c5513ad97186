// Fuzz target: the fast plot analysis must give bit for bit the figures and the point N of
// the plain byte-by-byte reference for any bytes, read from a file in one go and cut into
// chunks scanned by several threads.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/plot_analysis.h"
#include "common/plot_analysis_reference.h"
#include "common/plot_analysis_split.h"

namespace {

bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same(const kwart::PlotAnalysis& a, const kwart::AnalysisState& a_state,
          const kwart::PlotAnalysis& b, const kwart::AnalysisState& b_state) {
  return same(a.pen_down_mm, b.pen_down_mm) && same(a.pen_up_mm, b.pen_up_mm) &&
         a.pen_selections == b.pen_selections && a.frame_advances == b.frame_advances &&
         same(a.paper_mm, b.paper_mm) && same(a_state.n.x, b_state.n.x) &&
         same(a_state.n.y, b_state.n.y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("plot", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t at = 0;
  while (at < size) {
    const ssize_t put = ::write(fd, data + at, size - at);
    if (put <= 0) break;
    at += static_cast<std::size_t>(put);
  }
  ::lseek(fd, 0, SEEK_SET);
  kwart::AnalysisState fast_state;
  kwart::AnalysisState ref_state;
  kwart::PlotAnalysis fast;
  kwart::PlotAnalysis ref;
  kwart::analyse_plot_file(fd, fast_state, fast);
  // Cuts every few bytes, the cut distance taken from the input.
  ::lseek(fd, 0, SEEK_SET);
  kwart::AnalysisState split_state;
  kwart::PlotAnalysis split;
  const kwart::AnalysisSplit cuts{1 + (size > 0 ? data[size - 1] % 97 : 0u), 3};
  kwart::analyse_plot_file_split(fd, split_state, split, cuts);
  ::close(fd);
  kwart::analyse_plot_bytes_reference(std::span(data, at), ref_state, ref);
  if (!same(fast, fast_state, ref, ref_state) || !same(split, split_state, ref, ref_state)) {
    std::abort();
  }
  return 0;
}
