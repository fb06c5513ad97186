// Plot path analysis of an HP-GL/2 plot file: the pen-down and pen-up travel, the pen
// selections, the frame advances and the paper taken along the x axis.
//
// The file is split into commands at ";", CR, LF and wherever one of the mnemonics IN PU PD
// PA PR BP PS PG FR SP VS IW LT begins (letters of any case). Only IN, PD, PA, PU, SP, FR and
// PG act; only the first coordinate pair of a command is read. Coordinates are plotter units
// of 0.025 mm; every length is in millimetres, single precision. A command that reaches 127
// characters without an end stops the analysis; the figures gathered until then stand.
//
// The point N, where PD and PU read their pair and where PA leaves its start point, lives on
// from one analysis to the next (a pair that cannot be read leaves it as it was), so the
// caller owns it in an AnalysisState and passes the same state to every analysis.
//
// A regular file of 8 MB or more is analysed by several threads, which the call starts and
// joins (common/plot_analysis_split.h); the figures are those of one scan from start to end.
//
// Thread safety: the functions keep no state of their own; a state and a result record may
// be used by one analysis at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kwart {

class SpoolDir;

struct PlotPoint {
  float x = 0.0f;
  float y = 0.0f;
};

// What one analysis leaves in the caller's variables.
struct PlotAnalysis {
  float pen_down_mm = 0.0f;
  float pen_up_mm = 0.0f;
  std::int32_t pen_selections = 0;
  std::int32_t frame_advances = 0;
  float paper_mm = 0.0f;
};

// The working state that outlives one analysis.
struct AnalysisState {
  PlotPoint n;
};

// Analyses the named plot file of the spool directory. When the file cannot be opened the
// results are not touched and false is given; otherwise the results are reset and filled.
bool analyse_plot_file(const SpoolDir& spool, std::string_view name, AnalysisState& state,
                       PlotAnalysis& results);
// The same over everything that can be read from `fd`, which stays open. A negative `fd`
// counts as a file that could not be opened.
bool analyse_plot_file(int fd, AnalysisState& state, PlotAnalysis& results);

// Reads the first coordinate pair of one command (its mnemonic included, as it stands in the
// file): the first number starts at the first digit or "-", the two are separated by the first
// "," (else the first blank), and the second must be followed by some other character. Each
// coordinate is set, in millimetres, only when its number can be read as a whole number.
void read_coordinate_pair(std::string_view command, float& x, float& y);

// Sum of the distances between consecutive points, summed in order in single precision;
// 0 for fewer than 2 points.
[[nodiscard]] float polyline_length(std::span<const PlotPoint> points);

// Euclidean distance from a to b in single precision.
[[nodiscard]] float point_distance(PlotPoint a, PlotPoint b);

}  // namespace kwart
