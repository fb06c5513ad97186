#include "sim/virtual_plot.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "sim/mechanics.h"

namespace kwart::sim {
namespace {

PlotterParams plotter() {
  return PlotterParams{};
}

TEST(MoveSeconds, AcceleratesCruisesAndBrakes) {
  struct Row {
    std::string_view name;
    double length;
    double expected;
  };
  constexpr double v = 400, a = 40000;
  static constexpr std::array rows = {
      Row{"nothing to move", 0, 0},
      Row{"long enough for full speed", 300, 300 / v + v / a},
      Row{"just full speed", v * v / a, 2 * v / a},
      Row{"too short for full speed", 1, 2 * 0.005},
  };
  for (const auto& row : rows) {
    EXPECT_NEAR(move_seconds(row.length, v, a), row.expected, 1e-12) << row.name;
  }
}

TEST(SimulateTransfer, TakesTheLongerOfLineAndMechanicsAndMoreWhereTheyTakeTurns) {
  PlotterParams p = plotter();
  const double rate = line_bytes_per_second(p);  // 960 bytes a second
  const double stop_level = static_cast<double>(p.buffer_bytes - p.xoff_free);
  struct Row {
    std::string_view name;
    std::vector<Move> moves;
    std::uint64_t bytes;
    double expected;
  };
  const std::vector<Row> rows = {
      {"bytes that draw nothing take their line time", {}, 9600, 10.0},
      {"a move known at the last byte follows the line", {{9600, 5.0}}, 9600, 15.0},
      {"a long move at the start fills the buffer, then the rest follows",
       {{1, 100.0}},
       10000,
       // The buffer stops the line at the XOFF level; after the move the rest comes.
       1 / rate + 100.0 + (10000 - 1 - stop_level) / rate},
      {"moves the line keeps ahead of",
       {{100, 1.0}, {200, 1.0}, {300, 1.0}},
       300,
       100 / rate + 3.0},
  };
  for (const auto& row : rows) {
    const PlotTiming t = simulate_transfer(row.moves, row.bytes, p);
    EXPECT_NEAR(t.seconds, row.expected, 1e-6) << row.name;
    EXPECT_GE(t.seconds, t.line_seconds - 1e-9) << row.name;
    EXPECT_GE(t.seconds, t.mechanical_seconds - 1e-9) << row.name;
  }
}

TEST(SimulateTransfer, ABiggerBufferIsNeverSlower) {
  // Slow moves spread over the file, some bunched, some far apart.
  std::vector<Move> moves;
  std::uint64_t at = 0;
  for (int i = 0; i < 400; ++i) {
    at += static_cast<std::uint64_t>(5 + (i * 37) % 60);
    moves.push_back({at, 0.01 + 0.002 * ((i * 13) % 17)});
  }
  PlotterParams p = plotter();
  double previous = 1e300;
  for (std::size_t buffer : {256u, 512u, 1024u, 4096u, 65536u}) {
    p.buffer_bytes = buffer;
    p.xon_free = buffer / 2;
    p.xoff_free = buffer / 8;
    const PlotTiming t = simulate_transfer(moves, at, p);
    EXPECT_LE(t.seconds, previous + 1e-9) << "buffer " << buffer;
    EXPECT_GE(t.seconds, std::max(t.line_seconds, t.mechanical_seconds) - 1e-9);
    previous = t.seconds;
  }
}

TEST(VirtualPlot, AddsTheTimesOfSetUpStrokesPenChangesAndFrames) {
  const PlotterParams p = plotter();
  const VirtualPlot plot = virtual_plot("IN;SP1;PU0,0;PD4000,0;PU4000,4000;SP2;PD0,4000;PU;FR;", p);
  EXPECT_NEAR(plot.mechanics.pen_down_mm, 200, 1e-9);
  EXPECT_NEAR(plot.mechanics.pen_up_mm, 100, 1e-9);
  EXPECT_EQ(plot.mechanics.runs, 2);
  EXPECT_EQ(plot.mechanics.frames, 1);
  ASSERT_GE(plot.mechanics.pen_changes, 1);
  const double expected =
      p.setup_s + 2 * p.pen_lift_s + 2 * move_seconds(100, p.pen_down_mm_s, p.acceleration_mm_s2) +
      move_seconds(100, p.pen_up_mm_s, p.acceleration_mm_s2) +
      static_cast<double>(plot.mechanics.pen_changes) * p.pen_change_s + p.frame_s;
  EXPECT_NEAR(plot.mechanics.seconds, expected, 1e-9);
  EXPECT_NEAR(plot.timing.mechanical_seconds, expected, 1e-9);
  EXPECT_GE(plot.timing.seconds, expected);
}

// One drawing, three ways of writing it: absolute, relative and encoded coordinates.
struct Encodings {
  std::string absolute = "IN;SP1;PU0,0;PD";
  std::string relative = "IN;SP1;PU0,0;PD;PR";
  std::string encoded = "IN;SP1;PU0,0;PD;PE7";
};

void append_pe_number(std::string& out, long value) {
  // Seven-bit encoding: sign in the lowest bit, five bits a character, the last one marked.
  unsigned long n = static_cast<unsigned long>(value < 0 ? -value : value) * 2 + (value < 0);
  while (n >= 32) {
    out += static_cast<char>(63 + (n & 31));
    n >>= 5;
  }
  out += static_cast<char>(95 + n);
}

Encodings zigzag(int points) {
  Encodings e;
  long x = 0, y = 0;
  for (int i = 1; i <= points; ++i) {
    const long nx = i * 40, ny = (i % 2) * 400;
    const std::string sep = i == 1 ? "" : ",";
    e.absolute += sep + std::to_string(nx) + "," + std::to_string(ny);
    e.relative += sep + std::to_string(nx - x) + "," + std::to_string(ny - y);
    append_pe_number(e.encoded, nx - x);
    append_pe_number(e.encoded, ny - y);
    x = nx;
    y = ny;
  }
  e.absolute += ";PU;";
  e.relative += ";PU;";
  e.encoded += ";PU;";
  return e;
}

TEST(VirtualPlot, TheSameDrawingTakesTheSameMechanicsInEveryEncoding) {
  const PlotterParams p = plotter();
  const Encodings e = zigzag(3000);
  const VirtualPlot a = virtual_plot(e.absolute, p);
  const VirtualPlot r = virtual_plot(e.relative, p);
  const VirtualPlot pe = virtual_plot(e.encoded, p);
  ASSERT_GT(a.mechanics.pen_down_mm, 0);
  EXPECT_NEAR(r.mechanics.pen_down_mm, a.mechanics.pen_down_mm, 1e-6);
  EXPECT_NEAR(pe.mechanics.pen_down_mm, a.mechanics.pen_down_mm, 1e-6);
  EXPECT_NEAR(r.mechanics.seconds, a.mechanics.seconds, 1e-6);
  EXPECT_NEAR(pe.mechanics.seconds, a.mechanics.seconds, 1e-6);
  EXPECT_LT(pe.timing.bytes, a.timing.bytes);
  // The longer file needs the line for longer, and never less than it.
  EXPECT_GE(a.timing.seconds, pe.timing.seconds - 1e-6);
  EXPECT_GE(a.timing.seconds, a.timing.line_seconds);
}

}  // namespace
}  // namespace kwart::sim
