// The plot path analysis over a plot file of any content, and the coordinate reader alone.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "common/plot_analysis.h"
#include "fuzz_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = [] {
    const int made = ::memfd_create("plot", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  kwart::AnalysisState state;
  kwart::PlotAnalysis results;
  kwart::analyse_plot_file(fd, state, results);
  // The point carried over to a second file.
  ::lseek(fd, 0, SEEK_SET);
  kwart::analyse_plot_file(fd, state, results);

  float x = 0.0f;
  float y = 0.0f;
  kwart::read_coordinate_pair(kwart::fuzz::as_text(data, size > 256 ? 256 : size), x, y);
  return 0;
}
