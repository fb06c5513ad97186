// The simulated plotter on a pseudo-terminal: a sender opens the line's path as its serial
// port and plots; the plotter reads at the line's speed, buffers, signals a full buffer,
// answers the sender's questions and draws at its mechanics' pace, all on a clock that runs
// `speed` times faster than the real one.
//
// The pseudo-terminal stands in for the serial line: bytes the plotter has not read yet are
// still with the sender. XOFF is real: it goes to the sender's line, whose driver stops
// sending when XON/XOFF output control (IXON) is on. A sender that has it on is therefore
// not read after an XOFF until the XON; one that ignores XOFF is read on at the line's speed
// and what does not fit in the buffer is lost, as on a real plotter. The plotter keeps the
// line's other end open itself, so senders may come and go; answers that nobody reads are
// thrown away once the line's input queue is nearly full, so that an XON always gets through.
//
// Simulated times run on the real clock, `speed` times faster: where the sender or the
// machine cannot keep up with that (its reaction to an XON is multiplied too), a plot's
// seconds come out longer than a real plotter's; virtual_seconds (virtual_plot over the
// bytes received) is the figure that does not depend on the machine.
//
// A plot ends when the buffer is empty, the mechanics are idle and no byte has come for
// idle_gap_s real seconds; then its paper (SVG, plot-NNNN.svg in paper_dir, numbered after
// the files there) is written and the plot is reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/mechanics.h"
#include "sim/plotter_params.h"

namespace kwart::sim {

struct PlotReport {
  int number = 0;
  std::uint64_t bytes = 0;  // taken off the line, lost ones included
  std::uint64_t lost = 0;   // did not fit in the buffer
  std::int64_t xoffs = 0;
  double seconds = 0;          // simulated, from the first byte to the last move
  double line_seconds = 0;     // the bytes alone on the line
  double virtual_seconds = 0;  // what virtual_plot gives for the bytes received
  MechanicsTotals mechanics;
  std::string paper;     // path of the SVG; empty when it could not be written
  std::string received;  // every byte taken off the line, in order
};

// One line describing the plot, as the program prints it.
[[nodiscard]] std::string report_line(const PlotReport& report);

class PtyPlotter {
 public:
  explicit PtyPlotter(PlotterParams params);
  ~PtyPlotter();
  PtyPlotter(const PtyPlotter&) = delete;
  PtyPlotter& operator=(const PtyPlotter&) = delete;

  // Opens the pseudo-terminal (and the link, if asked); false with `error` set on failure.
  [[nodiscard]] bool open(std::string& error);
  [[nodiscard]] const std::string& line_path() const { return line_path_; }

  // Plots until `stop` is set; a plot under way is finished and reported first.
  void run(const std::atomic<bool>& stop, const std::function<void(const PlotReport&)>& on_plot);

 private:
  struct Plot;

  PlotterParams params_;
  int master_ = -1;
  int slave_ = -1;
  std::string line_path_;
  int next_number_ = 1;
};

}  // namespace kwart::sim
