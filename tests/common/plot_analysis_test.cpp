/*
 * Runs small plot files through analyse_plot_file and compares the drawn length, pen-up travel,
 * pen selections, frame advances and paper length with figures worked out by hand. The fixture
 * writes each text into a temporary spool directory and analyses it by name; one test passes an
 * open descriptor instead. Plot units are 0.025 mm, so 4000 units make 100 mm. AnalysisState
 * carries the point N from one analysis to the next, so the tables use a fresh state per row
 * unless that carry-over is what they test. The last tests call the pair reader and the length
 * functions directly.
 */
#include "common/plot_analysis.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

// In millimetres, far below one plot unit of 0.025 mm, so a coordinate that is off by a single
// unit along an axis fails.
constexpr float kTolerance = 1e-3f;
// The split tests measure their padding from this size, so their commands straddle two reads only
// if the reader's blocks end at multiples of it.
constexpr std::size_t kBlock = 64 * 1024;

// The tables fill this by position, so the field order is part of every row: {100, 0, 1, 1, 100}
// is 100 mm drawn, no pen-up travel, one selection, one frame and 100 mm of paper.
struct Figures {
  float pen_down_mm;
  // The jump to the origin made by IN is not travel: PU4000,0;IN;PA0,3000; gives 100 + 75 = 175.
  float pen_up_mm;
  std::int32_t pen_selections;
  std::int32_t frame_advances;
  // Sum of the x extents of the frames, each measured from the origin, with the last frame
  // included even when nothing advances it.
  float paper_mm;
};

class PlotAnalysisTest : public ::testing::Test {
 protected:
  // Writes `content` as a plot file and analyses it with `state`.
  PlotAnalysis analyse(std::string_view content, AnalysisState& state) {
    dir_.write("T1.PLT", content);
    PlotAnalysis results;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(analyse_plot_file(spool_, "T1.PLT", state, results));
    return results;
  }
  // A new state per call puts N back to its initial value, so table rows do not depend on their
  // order.
  PlotAnalysis analyse(std::string_view content) {
    AnalysisState fresh;
    return analyse(content, fresh);
  }

  static void expect_figures(const PlotAnalysis& got, const Figures& want, std::string_view name) {
    EXPECT_NEAR(got.pen_down_mm, want.pen_down_mm, kTolerance) << name;
    EXPECT_NEAR(got.pen_up_mm, want.pen_up_mm, kTolerance) << name;
    EXPECT_EQ(got.pen_selections, want.pen_selections) << name;
    EXPECT_EQ(got.frame_advances, want.frame_advances) << name;
    EXPECT_NEAR(got.paper_mm, want.paper_mm, kTolerance) << name;
  }

  test::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it; members are built in declaration
  // order and destroyed in reverse.
  SpoolDir spool_ = dir_.spool();
};

struct FileCase {
  std::string_view name;
  std::string_view content;
  Figures want;
};

// A polyline adds to the drawn length when it is closed, but widens the paper as soon as a point
// is drawn to. PD4000,0;PU without a final terminator therefore gives 0 mm drawn and 100 mm of
// paper. A coordinate that cannot be read keeps its old value while the other is still taken: in
// PU40,0;PA10.5,20; x stays at 1 mm and y moves to 0.5 mm, which makes 1 + 0.5 = 1.5 mm of travel.
static constexpr std::array kFileCases{
    FileCase{"one drawn line in one frame", "IN;SP1;PU0,0;PD4000,0;PU;FR;", {100, 0, 1, 1, 100}},
    FileCase{"absolute move with the pen up", "PU0,0;PA4000,3000;", {0, 125, 0, 0, 0}},
    FileCase{"open polyline at the end counts only for the paper", "PD40,0;", {0, 0, 0, 0, 1}},
    FileCase{"unterminated last command is not acted on", "PD4000,0;PU", {0, 0, 0, 0, 100}},
    FileCase{"mnemonic ends the command before it", "SP1PD40,40;", {0, 0, 1, 0, 1}},
    // The PD pair is not read, so the pen goes down at C and stays there: C becomes the
    // unchanged N (2, 0) and widens the extent to 2.
    FileCase{
        "pair running to the end of its command is not read", "PU80,0;PD40,40PU;", {0, 2, 0, 0, 2}},
    FileCase{"lower-case commands", "in;sp1;pu0,0;pd4000,0;pu;fr;", {100, 0, 1, 1, 100}},
    FileCase{"decimal point leaves x and reads y", "PU40,0;PA10.5,20;", {0, 1.5f, 0, 0, 0}},
    FileCase{"two frames add their extents from the origin",
             "PU0,0;PD4000,0;PU;FR;PU0,0;PD3200,0;PU;FR;",
             {180, 100, 0, 2, 180}},
    FileCase{"PG advances the frame, closes the polyline and lifts the pen",
             "PD4000,0;PG;PA8000,0;",
             {100, 100, 0, 1, 100}},
    FileCase{"SP closes the polyline and lifts the pen",
             "PD4000,0;SP2;PA8000,0;",
             {100, 100, 1, 0, 100}},
    FileCase{"PU lifts the pen", "PD4000,0;PU;PA8000,0;", {100, 100, 0, 0, 100}},
    FileCase{"PD with the pen down appends", "PD;PD4000,0;PD4000,4000;PU;", {200, 0, 0, 0, 100}},
    FileCase{"PA with the pen down draws", "PD;PA4000,0;PA4000,4000;PU;", {200, 0, 0, 0, 100}},
    FileCase{"IN returns to the origin", "PU4000,0;IN;PA0,3000;", {0, 175, 0, 0, 0}},
    FileCase{"IN empties the polyline and keeps the pen down",
             "PD;PA4000,0;IN;PA0,4000;PU;",
             {0, 0, 0, 0, 100}},
    FileCase{"the point where the pen goes down does not widen the extent",
             "PU8000,0;PD4000,0;PU;",
             {100, 200, 0, 0, 100}},
    FileCase{"negative x widens towards the other side", "PD-4000,0;PU;", {100, 0, 0, 0, 100}},
    FileCase{"blank between the numbers", "PU4000 3000;", {0, 125, 0, 0, 0}},
    FileCase{"only the first pair of a command", "PD;PA4000,0,4000,4000;PU;", {100, 0, 0, 0, 100}},
    // After the PA, N is where the move started and C where it ended.
    FileCase{"four characters have no pair", "PU0,0;PA4000,0;PD1;PU;", {0, 100, 0, 0, 0}},
    FileCase{"five characters have a pair, even one that cannot be read",
             "PU0,0;PA4000,0;PD1,;PU;",
             {100, 100, 0, 0, 0}},
    FileCase{"sign behind the second number", "PU0,0;PA4000,3000-;", {0, 100, 0, 0, 0}},
    FileCase{"number too large for a whole number", "PU0,0;PA99999999999,4000;", {0, 100, 0, 0, 0}},
    FileCase{
        "mnemonic at positions 3 and 4 ends the command", "SPPD4000,0;PU;", {100, 0, 1, 0, 100}},
    FileCase{"carriage return and line feed end commands",
             "PD4000,0\r\nPU\r\nSP1\n",
             {100, 0, 1, 0, 100}},
    FileCase{"mnemonics without effect still end commands",
             "SP1PR4000,0;SP2IW;SP3BP;SP4VS;",
             {0, 0, 4, 0, 0}},
    FileCase{"mnemonic in the first three positions is not recognised",
             "IPD4000,0;PU;",
             {0, 0, 0, 0, 0}},
    FileCase{"lines as plot programs write them",
             "PU;PA4000,0;\nPD;PA8000,0;\nPA8000,4000;\nPU;\n",
             {200, 100, 0, 0, 200}},
    FileCase{"unknown commands are ignored", "DI0,1;LB4000,0;CI500;", {0, 0, 0, 0, 0}},
    FileCase{"empty file", "", {0, 0, 0, 0, 0}},
};

TEST_F(PlotAnalysisTest, CommandTable) {
  for (const auto& [name, content, want] : kFileCases) {
    expect_figures(analyse(content), want, name);
  }
}

TEST_F(PlotAnalysisTest, CommandTableWithRoomBehindEveryCommand) {
  // Lone terminators change nothing, but give every command plenty of bytes behind it.
  for (const auto& [name, content, want] : kFileCases) {
    // Appended semicolons would complete an unterminated last command and change its figures:
    // PD4000,0;PU would then close the polyline and count 100 mm. The empty test comes first
    // because back() on an empty view is undefined.
    if (content.empty() ||
        std::string_view(";\r\n").find(content.back()) == std::string_view::npos) {
      continue;
    }
    expect_figures(analyse(std::string(content) + std::string(64, ';')), want, name);
  }
}

TEST_F(PlotAnalysisTest, PointNLivesOnFromOneAnalysisToTheNext) {
  struct Row {
    std::string_view name;
    std::string_view first_file;
    // Figures of the second file alone. After PU4000,8000; N is (100, 200) mm, while the second
    // file starts at the origin again, so its line measures sqrt(100² + 200²) = 223.6068 and
    // reaches 100 mm along the paper.
    Figures want;
  };
  // The second file puts the pen down where N stands, as its pair cannot be read.
  static constexpr std::array kRows{
      Row{"PU reads its pair into N", "PU4000,8000;", {223.6068f, 0, 0, 0, 100}},
      Row{"PA leaves the point it starts from in N",
          "PU0,0;PA4000,0;PA8000,0;",
          {100, 0, 0, 0, 100}},
      Row{"fresh state", "", {0, 0, 0, 0, 0}},
  };
  for (const auto& [name, first_file, want] : kRows) {
    AnalysisState state;
    // The figures are dropped on purpose; this run matters for the N it leaves in state.
    analyse(first_file, state);
    expect_figures(analyse("PD40,40PU;", state), want, name);
  }
}

TEST_F(PlotAnalysisTest, ResultsAreResetWhenTheFileOpens) {
  dir_.write("T1.PLT", "SP1;");
  AnalysisState state;
  // Non-zero values show that the run starts from zero: one SP must give 1 selection, not 7 + 1.
  PlotAnalysis results{5, 6, 7, 8, 9};
  ASSERT_TRUE(analyse_plot_file(spool_, "t1.plt", state, results));
  expect_figures(results, {0, 0, 1, 0, 0}, "found without regard to case");
}

TEST_F(PlotAnalysisTest, FileThatCannotBeOpenedLeavesTheResults) {
  ::mkdir(dir_.file("SUB.PLT").c_str(), 0755);
  // On POSIX a read-only open() of a directory succeeds, so SUB.PLT asks for a refusal that a
  // plain open would not give.
  for (std::string_view name : {"MISSING.PLT", "SUB.PLT", "../T1.PLT", ""}) {
    AnalysisState state;
    // Differs from the initial point, so a failed call that resets or overwrites N is noticed.
    state.n = {3, 4};
    PlotAnalysis results{5, 6, 7, 8, 9};
    EXPECT_FALSE(analyse_plot_file(spool_, name, state, results)) << name;
    expect_figures(results, {5, 6, 7, 8, 9}, name);
    EXPECT_EQ(state.n.x, 3) << name;
    EXPECT_EQ(state.n.y, 4) << name;
  }
  AnalysisState state;
  PlotAnalysis results{5, 6, 7, 8, 9};
  // The descriptor overload must also report failure before it touches the results.
  EXPECT_FALSE(analyse_plot_file(-1, state, results));
  expect_figures(results, {5, 6, 7, 8, 9}, "negative descriptor");
}

TEST_F(PlotAnalysisTest, CommandOf127CharactersWithoutEndStopsTheAnalysis) {
  struct Row {
    std::string name;
    std::string content;
    Figures want;
  };
  // Closed by PU, so its 100 mm are already counted when a later command stops the analysis.
  const std::string drawn = "PD4000,0;PU;";
  // LB and 125 fillers make 127 characters without an end, so SP2 is not reached. With 124 fillers
  // the semicolon is character 127 and SP2 counts. A mnemonic that ended the command before it
  // belongs to the new command's count, so PD and 125 fillers stop as well. In the last row
  // PD8000,0 has widened the second frame to 200 mm, giving 100 + 200 = 300 mm of paper, but its
  // polyline is still open and adds no drawn length.
  const std::vector<Row> rows{
      {"127 characters stop", drawn + "LB" + std::string(125, 'X') + ";SP2;", {100, 0, 0, 0, 100}},
      {"terminator at 127 ends the command",
       drawn + "LB" + std::string(124, 'X') + ";SP2;",
       {100, 0, 1, 0, 100}},
      {"mnemonic at 126 and 127 ends the command",
       drawn + "LB" + std::string(123, 'X') + "SP2;",
       {100, 0, 1, 0, 100}},
      {"carried mnemonic counts towards the 127",
       "SP1PD" + std::string(125, 'X') + ";SP2;",
       {0, 0, 1, 0, 0}},
      {"carried mnemonic and terminator at 127",
       "SP1PD" + std::string(124, 'X') + ";SP2;",
       {0, 0, 2, 0, 0}},
      {"figures before the stop stand, frames included",
       drawn + "FR;PD8000,0;" + std::string(200, '0') + "PU;FR;",
       {100, 0, 0, 1, 300}},
  };
  for (const auto& [name, content, want] : rows) expect_figures(analyse(content), want, name);
}

TEST_F(PlotAnalysisTest, LongPolylineEqualsTheSumOfItsSegments) {
  std::string content = "PD;";
  // The bare PD lowers the pen at the origin, so the expected polyline starts there too.
  std::vector<PlotPoint> points{{0, 0}};
  for (int i = 1; i <= 7000; ++i) {
    const int x = i * 37 % 9000;
    const int y = (i * i) % 6007 - 3000;
    content += "PA" + std::to_string(x) + "," + std::to_string(y) + ";";
    // Converted in float like the expected figures elsewhere; EXPECT_FLOAT_EQ accepts only 4 units
    // in the last place, which leaves little room for different rounding over 7000 segments.
    points.push_back({static_cast<float>(x) * 0.025f, static_cast<float>(y) * 0.025f});
  }
  // Without this the polyline stays open and the drawn length would be 0.
  content += "PU;";
  float max_x = 0;
  for (const auto& p : points) max_x = std::max(max_x, p.x);
  const PlotAnalysis results = analyse(content);
  EXPECT_FLOAT_EQ(results.pen_down_mm, polyline_length(points));
  EXPECT_FLOAT_EQ(results.paper_mm, max_x);
}

TEST_F(PlotAnalysisTest, NumbersOfEveryLength) {
  // The first ten digits, 1234567890, still fit a signed 32-bit number (at most 2147483647); all
  // eleven do not.
  const std::string digits = "12345678901";
  for (std::size_t length = 1; length <= digits.size(); ++length) {
    for (std::string_view sign : {"", "-"}) {
      const std::string number = std::string(sign) + digits.substr(0, length);
      // Numbers beyond a 32-bit whole number cannot be read and leave the point at 0.
      const double value = length <= 10 ? std::stod(number) : 0.0;
      // The single move starts at the origin and runs along one axis, so its length is the
      // absolute coordinate for either sign.
      const float want = std::abs(static_cast<float>(value) * 0.025f);
      const std::string plain = "PU0,0;PA" + number + ",0;";
      const std::string name = number + " with and without room behind";
      expect_figures(analyse(plain), {0, want, 0, 0, 0}, name);
      // The same number is read once close to the end of the file and once with 32 more bytes
      // after it; both must agree.
      expect_figures(analyse(plain + std::string(32, ';')), {0, want, 0, 0, 0}, name);
      const std::string as_y = "PU0,0;PA0," + number + ";" + std::string(32, ';');
      expect_figures(analyse(as_y), {0, want, 0, 0, 0}, number + " as y");
    }
  }
}

TEST_F(PlotAnalysisTest, CommandSplitAcrossReadBlocks) {
  // Newlines are lone terminators, so the padding only moves the command across the block.
  const std::string command = "SP1PD4000,0;PU8000,0;";
  // Counts the characters of the command that fall in the first block, from 0 (all in the second)
  // to the full length (ending exactly at the boundary).
  for (std::size_t before = 0; before <= command.size(); ++before) {
    const std::string content = std::string(kBlock - before, '\n') + command;
    expect_figures(analyse(content), {100, 100, 1, 0, 100},
                   "split after " + std::to_string(before));
  }
}

TEST_F(PlotAnalysisTest, CommandLengthLimitAcrossReadBlocks) {
  const std::string stopped = "LB" + std::string(125, 'X') + ";SP2;";
  const std::string ended = "LB" + std::string(124, 'X') + ";SP2;";
  // The count towards 127 has to carry over the boundary whether 1, 64 or 126 characters came
  // before it; restarting it would let the stopped command through to SP2.
  for (std::size_t before : {std::size_t{1}, std::size_t{64}, std::size_t{126}}) {
    const std::string padding(kBlock - before, ';');
    const std::string name = "split after " + std::to_string(before);
    expect_figures(analyse(padding + stopped), {0, 0, 0, 0, 0}, name);
    expect_figures(analyse(padding + ended), {0, 0, 1, 0, 0}, name);
  }
}

TEST_F(PlotAnalysisTest, ManyBlocks) {
  std::string content;
  // 25 bytes a frame make 750000 bytes, which is more than eleven blocks of kBlock.
  for (int i = 0; i < 30000; ++i) content += "SP1;PU0,0;PD4000,0;PU;PG;";
  // The first frame already starts at the origin, so only 29999 moves lead back: 29999 * 100 =
  // 2999900. Floats of this size are 0.25 apart, so the tolerance demands exact sums.
  expect_figures(analyse(content), {3000000, 2999900, 30000, 30000, 3000000}, "30000 frames");
}

TEST(AnalysisDescriptor, ReadsFromAnOpenDescriptorAndLeavesItOpen) {
  test::TempDir dir;
  dir.write("a.plt", "PU0,0;PA4000,3000;");
  const int fd = ::open(dir.file("a.plt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  AnalysisState state;
  PlotAnalysis results;
  EXPECT_TRUE(analyse_plot_file(fd, state, results));
  EXPECT_NEAR(results.pen_up_mm, 125, kTolerance);
  // close() returns 0 only for a descriptor that is still open, so this proves that the analysis
  // did not close it.
  EXPECT_EQ(::close(fd), 0);
}

TEST(ReadCoordinatePair, Table) {
  struct Row {
    std::string_view name;
    std::string_view text;
    float x;
    float y;
  };
  // No row reads 7 or 9, so an untouched coordinate cannot be mistaken for one that was read.
  constexpr float kx = 7;  // what the coordinates hold before
  constexpr float ky = 9;
  // Without a usable separator and two numbers neither coordinate changes, but once the pair is
  // split each is read on its own, so 10.5 leaves x and still sets y. Blanks are dropped when a
  // comma separates: "1 2" is 12 units, 0.3 mm. In the last row the cut after 20 characters leaves
  // 4 units, 0.1 mm, instead of 40.
  static constexpr std::array kRows{
      Row{"comma", "PA4000,3000;", 100, 75},
      Row{"blank", "PA4000 3000;", 100, 75},
      Row{"negative numbers", "PA-40,-80;", -1, -2},
      Row{"first pair only", "PA40,80,120,160;", 1, 2},
      Row{"blanks inside a number are ignored", "PA1 2,40;", 0.3f, 1},
      Row{"comma wins over an earlier blank", "PA 40 ,80;", 1, 2},
      Row{"second number must be followed", "PA4000,3000", kx, ky},
      Row{"no second number", "PA40,;", kx, ky},
      Row{"no separator", "PA40;", kx, ky},
      Row{"no number", "PA;", kx, ky},
      Row{"separator before the first number", "PA,20;", kx, ky},
      Row{"decimal point in x", "PA10.5,20;", kx, 0.5f},
      Row{"two signs", "PA--4,8;", kx, 0.2f},
      Row{"too large for a whole number", "PA99999999999,40;", kx, 1},
      Row{"only the first 20 characters", "PA000000000000000000040,40;", 0.1f, 1},
  };
  for (const auto& [name, text, x, y] : kRows) {
    float got_x = kx;
    float got_y = ky;
    read_coordinate_pair(text, got_x, got_y);
    EXPECT_FLOAT_EQ(got_x, x) << name;
    EXPECT_FLOAT_EQ(got_y, y) << name;
  }
}

TEST(PolylineLength, SumsConsecutiveDistances) {
  // A right triangle walked once round: 5 + 4 + 3 = 12.
  const std::vector<PlotPoint> points{{0, 0}, {3, 4}, {3, 0}, {0, 0}};
  EXPECT_FLOAT_EQ(polyline_length(points), 12);
  // Fewer than two points have no segment, so one point and an empty span both give 0.
  EXPECT_FLOAT_EQ(polyline_length(std::span(points).first(1)), 0);
  EXPECT_FLOAT_EQ(polyline_length({}), 0);
  EXPECT_FLOAT_EQ(point_distance({1, 1}, {-2, -3}), 5);
}

}  // namespace
}  // namespace kwart
