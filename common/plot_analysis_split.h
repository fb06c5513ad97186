// The plot path analysis of a large regular file by several threads at once. The file is cut
// into chunks where a command starts after a terminator (";", CR or LF: whatever came before,
// a new command starts there); the chunks are scanned side by side and their commands walked
// in file order, so the figures are bit for bit those of one scan from start to end.
//
// analyse_plot_file does this by itself for a regular file of 8 MB or more on a machine with
// more than one core; tests and benchmarks call it directly to cut small files finely.
#pragma once

#include <cstddef>

#include "common/plot_analysis.h"

namespace kwart {

struct AnalysisSplit {
  std::size_t chunk_bytes = 0;  // where a cut is looked for: every this many bytes
  unsigned workers = 0;         // scanning threads; 0 scans the file in one go
};

// As analyse_plot_file(fd, ...). A descriptor that is no regular file, or a file shorter than
// two chunks, is scanned in one go; so is the whole file when the threads or their memory
// cannot be had.
bool analyse_plot_file_split(int fd, AnalysisState& state, PlotAnalysis& results,
                             AnalysisSplit split);

}  // namespace kwart
