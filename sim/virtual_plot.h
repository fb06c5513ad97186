// The time a real plotter takes for a plot file, worked out without waiting for it.
//
// The line delivers bytes at baud / bits-per-byte while the plotter lets it; the plotter's
// parser takes bytes out of the input buffer while its mechanics are idle, up to the byte
// that completes the next move, and the mechanics then run that move. While they run, the
// buffer fills; at xoff_free free bytes the line stops (XOFF, or CTS for that matter) until
// xon_free bytes are free again. So a plot takes at least its line time and at least its
// mechanical time, and more where the two take turns.
//
// simulate_transfer works on the moves of a plot (the byte at which each becomes known and
// its seconds); virtual_plot interprets a file into such moves first. Both are
// deterministic, take no time of their own beyond the computation, and do not throw.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/mechanics.h"
#include "sim/plotter_params.h"

namespace kwart::sim {

// A piece of mechanical work that the parser can start once bytes [0, end_byte) are parsed.
struct Move {
  std::uint64_t end_byte = 0;
  double seconds = 0;
};

struct PlotTiming {
  double seconds = 0;             // from the first byte on the line to the last move done
  double line_seconds = 0;        // bytes alone on the line
  double mechanical_seconds = 0;  // the moves alone
  std::int64_t xoffs = 0;         // times the line was stopped for a full buffer
  std::uint64_t bytes = 0;
};

[[nodiscard]] PlotTiming simulate_transfer(std::span<const Move> moves, std::uint64_t bytes,
                                           const PlotterParams& params);

struct VirtualPlot {
  PlotTiming timing;
  MechanicsTotals mechanics;
};

// Interprets `bytes` (a whole plot) with the plotter's mechanics and simulates its transfer.
[[nodiscard]] VirtualPlot virtual_plot(std::string_view bytes, const PlotterParams& params);

}  // namespace kwart::sim
