// The plot path analysis done the plain way: byte by byte through a 127-character command
// buffer, each byte upper-cased as it is stored, the mnemonics tried one by one and every
// polyline kept as its points. It is slow and exists to check analyse_plot_file against: both
// must give bit for bit the same figures and leave the same point N for every input.
//
// Thread safety: no state of its own; one state and one result record per call.
#pragma once

#include <span>

#include "common/plot_analysis.h"

namespace kwart {

// Analyses `bytes` as the content of a plot file that opened; resets and fills `results`.
void analyse_plot_bytes_reference(std::span<const unsigned char> bytes, AnalysisState& state,
                                  PlotAnalysis& results);

}  // namespace kwart
