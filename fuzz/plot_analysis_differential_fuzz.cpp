// Fuzz target: the fast plot analysis must give bit for bit the figures and the point N of
// the plain byte-by-byte reference for any bytes, read from a file in one go.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/plot_analysis.h"
#include "common/plot_analysis_reference.h"

namespace {

bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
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
  ::close(fd);
  kwart::analyse_plot_bytes_reference(std::span(data, at), ref_state, ref);
  if (!same(fast.pen_down_mm, ref.pen_down_mm) || !same(fast.pen_up_mm, ref.pen_up_mm) ||
      fast.pen_selections != ref.pen_selections || fast.frame_advances != ref.frame_advances ||
      !same(fast.paper_mm, ref.paper_mm) || !same(fast_state.n.x, ref_state.n.x) ||
      !same(fast_state.n.y, ref_state.n.y)) {
    std::abort();
  }
  return 0;
}
