// The settings of the simulated pen plotter, and their command line.
//
// The defaults are those of a classic A1 drafting plotter of the HP 7580/7585/7586 family
// on a 9600 baud 8N1 line, with the figures usually quoted for it: a top speed of 60 cm/s
// (here 600 mm/s with the pen up and 400 mm/s with the pen down, as ink pens are run
// slower), an acceleration of about 4 g, and a 1024-byte input buffer with XON/XOFF; 30 ms
// to lower and lift the pen for each stroke, 4 s per pen change from the carousel, 10 s to
// advance the roll by a frame and 2 s to set up a plot are round figures of the same kind.
//
// Flow control: with xon the plotter sends XOFF when its free space falls to xoff_free bytes
// and XON when it is back at xon_free; with cts it stops reading when full (a pseudo-terminal
// has no modem lines: the sender's writes then stay pending, as they would behind a dropped
// CTS); both does both; none reads on regardless and loses what does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwart::sim {

enum class Handshake { xon, cts, both, none };

struct PlotterParams {
  std::uint32_t baud = 9600;
  int bits_per_byte = 10;  // start, 8 data, stop
  std::size_t buffer_bytes = 1024;
  std::size_t xoff_free = 128;
  std::size_t xon_free = 512;
  Handshake handshake = Handshake::xon;
  double pen_down_mm_s = 400;
  double pen_up_mm_s = 600;
  double acceleration_mm_s2 = 39227;  // 4 g
  double pen_lift_s = 0.03;
  double pen_change_s = 4.0;
  double frame_s = 10.0;
  double setup_s = 2.0;
  double speed = 1.0;     // simulated seconds per real second
  double idle_gap_s = 2;  // real seconds without input that end a plot
  std::string identity = "7586B";
  std::string paper_dir;    // where the "paper" goes; empty: the working directory
  std::string link;         // a symbolic link to the line's path, made if not empty
  bool keep_input = false;  // also write what each plot received, beside its paper
  int plots = 0;            // end after this many plots; 0: run until stopped
};

// The line's speed in bytes per simulated second.
[[nodiscard]] inline double line_bytes_per_second(const PlotterParams& p) {
  return static_cast<double>(p.baud) / p.bits_per_byte;
}

struct ParsedArgs {
  PlotterParams params;
  std::vector<std::string> virtual_files;  // --virtual: report times, open no line
  bool help = false;
  std::string error;  // not empty: the command line was wrong
};

// Parses the arguments after the program name.
[[nodiscard]] ParsedArgs parse_plotter_args(std::span<const std::string_view> args);
[[nodiscard]] std::string plotter_usage();

}  // namespace kwart::sim
