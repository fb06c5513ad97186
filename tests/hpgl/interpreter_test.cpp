#include "hpgl/interpreter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "hpgl/figures.h"

namespace kwart::hpgl {
namespace {

constexpr double kPi = 3.14159265358979323846;

Figures measure(std::string_view plot) {
  FiguresSink sink;
  interpret_bytes(plot, sink);
  return sink.figures();
}

// HP-GL/2's encoded number: sign in the lowest bit, then base 64 (8-bit) or base 32 (7-bit)
// digits, least significant first, the last one from the terminating range.
std::string encode(std::int64_t v, bool seven_bit) {
  std::uint64_t n = static_cast<std::uint64_t>(v < 0 ? -v : v) * 2 + (v < 0 ? 1 : 0);
  const std::uint64_t base = seven_bit ? 32 : 64;
  std::string out;
  while (n >= base) {
    out.push_back(static_cast<char>(63 + n % base));
    n /= base;
  }
  out.push_back(static_cast<char>((seven_bit ? 95 : 191) + n));
  return out;
}

std::string encoded_square(bool seven_bit) {
  std::string s = "IN;SP1;PU0,0;PE";
  if (seven_bit) s += "7";
  for (auto [dx, dy] :
       std::array<std::pair<int, int>, 4>{{{4000, 0}, {0, 4000}, {-4000, 0}, {0, -4000}}}) {
    s += encode(dx, seven_bit);
    s += encode(dy, seven_bit);
  }
  return s + ";PU;";
}

// The same 100 mm square, written every way the language allows.
struct SquareCase {
  std::string_view name;
  std::string_view plot;
  double pen_down_mm;
};

constexpr std::array kSquares = {
    SquareCase{"one pair per PA", "IN;SP1;PU0,0;PD;PA4000,0;PA4000,4000;PA0,4000;PA0,0;PU;", 400},
    SquareCase{"several pairs per PD", "IN;SP1;PU0,0;PD4000,0,4000,4000,0,4000,0,0;PU;", 400},
    SquareCase{"relative", "IN;SP1;PU0,0;PR;PD4000,0,0,4000,-4000,0,0,-4000;PU;", 400},
    SquareCase{"relative pen-up start", "IN;SP1;PR;PU1000,1000;PD4000,0,0,4000,-4000,0,0,-4000;",
               400},
    SquareCase{"decimals and blanks", "IN;SP1;PU0.0 0.0;PD4000.00 0 4000 4000.0 0 4000 .0 0;PU;",
               400},
    SquareCase{"signs as separators", "IN;SP1;PU0,0;PR;PD+4000+0+0+4000-4000+0+0-4000;PU;", 400},
    SquareCase{"no terminators", "INSP1PU0,0PD4000,0,4000,4000,0,4000,0,0PU", 400},
    SquareCase{"lower case", "in;sp1;pu0,0;pd4000,0,4000,4000,0,4000,0,0;pu;", 400},
    SquareCase{"pairs across lines", "IN;SP1;PU0,0;PD4000,0\r\n4000,4000\r\n0,4000\r\n0,0;PU;",
               400},
    SquareCase{"user units", "IN;IP0,0,4000,4000;SC0,10,0,10;SP1;PU0,0;PD10,0,10,10,0,10,0,0;",
               400},
    SquareCase{"point factor scaling", "IN;SC0,40,0,40,2;SP1;PU0,0;PD100,0,100,100,0,100,0,0;",
               400},
    SquareCase{"isotropic scaling",
               "IN;IP0,0,8000,4000;SC0,10,0,10,1;SP1;PU0,0;PD10,0,10,10,0,10,0,0;", 400},
    SquareCase{"IP halves the user units",
               "IN;IP0,0,2000,2000;SC0,10,0,10;SP1;PU0,0;PD10,0,10,10,0,10,0,0;", 200},
    SquareCase{"IP with P1 only keeps the size",
               "IN;IP0,0,4000,4000;IP1000,1000;SC0,10,0,10;SP1;PU0,0;PD10,0,10,10,0,10,0,0;", 400},
    SquareCase{"rotated", "IN;RO90;SP1;PU0,0;PD4000,0,4000,4000,0,4000,0,0;PU;", 400},
    SquareCase{"edge rectangle", "IN;SP1;PU0,0;EA4000,4000;", 400},
    SquareCase{"relative rectangle outline", "IN;SP1;PU1000,1000;RR4000,4000;", 400},
    SquareCase{"polygon outline", "IN;SP1;PU0,0;PM0;PD4000,0,4000,4000,0,4000;PM2;FP;", 400},
    SquareCase{"unknown commands skipped",
               "IN;SP1;CO\"PD9999,9999 SP5\";XY12,34;ZZ;BP1,\"PD PU\";PU0,0;QQ1PD4000,0,4000,"
               "4000,0,4000,0,0;PU;",
               400},
    SquareCase{"PJL wrapper",
               "\x1b%-12345X@PJL JOB NAME=\"HPGL2\"\r\n@PJL ENTER LANGUAGE=HPGL2\r\nIN;SP1;"
               "PU0,0;PD4000,0,4000,4000,0,4000,0,0;PU;\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X",
               400},
    SquareCase{"PCL wrapper with raster data",
               "\x1b"
               "E\x1b*b4WPD99\x1b%0BIN;SP1;PU0,0;PD4000,0,4000,4000,0,4000,0,0;PU;"
               "\x1b%0A\x1b"
               "E",
               400},
};

TEST(HpglSquares, EveryFormHasTheSamePenDownLength) {
  for (const auto& row : kSquares) {
    const Figures f = measure(row.plot);
    EXPECT_NEAR(f.pen_down_mm, row.pen_down_mm, row.pen_down_mm * 0.005) << row.name;
    EXPECT_EQ(f.frames, 1) << row.name;
  }
}

// Plain commands with enough bytes behind them are read in one step; the rest byte by byte.
// Trailing blanks move every row onto the first path; the figures must not change.
TEST(HpglSquares, OneStepAndByteByByteReadingsAgree) {
  constexpr std::array extra = {
      std::string_view{"IN;SP1;PU0,0;PD4000.5,0,4000,4000.25;PA1 2;PR3,4PD5,6,7;PU-8,-9,10,11;"},
      std::string_view{"IN;SP1;PU0,0;PD1234567890,1;PD12,34PU;PD-0,-5,+6,7;PD8,9.;PD;PU;"},
  };
  auto check = [](std::string_view plot, std::string_view name) {
    const Figures bytewise = measure(plot);
    const Figures one_step = measure(std::string(plot) + std::string(100, ' '));
    EXPECT_DOUBLE_EQ(one_step.pen_down_mm, bytewise.pen_down_mm) << name;
    EXPECT_DOUBLE_EQ(one_step.pen_up_mm, bytewise.pen_up_mm) << name;
    EXPECT_EQ(one_step.runs, bytewise.runs) << name;
  };
  for (const auto& row : kSquares) check(row.plot, row.name);
  for (const auto& plot : extra) check(plot, plot);
}

TEST(HpglSquares, EncodedPolylinesInBothForms) {
  for (bool seven_bit : {false, true}) {
    const Figures f = measure(encoded_square(seven_bit));
    EXPECT_NEAR(f.pen_down_mm, 400, 2) << (seven_bit ? "7-bit" : "8-bit");
  }
}

TEST(HpglEncoded, FlagsLiftThePenSetAbsolutePointsFractionsAndPens) {
  // Pen 2, a pen-up move to (4000, 0) absolute, then a line of 2000.5 units in 1 fraction bit.
  const std::string plot = "IN;SP1;PU0,0;PE:" + encode(2, false) + "<=" + encode(4000, false) +
                           encode(0, false) + ">" + encode(1, false) + encode(4001, false) +
                           encode(0, false) + ";";
  const Figures f = measure(plot);
  EXPECT_NEAR(f.pen_up_mm, 100, 1e-9);
  EXPECT_NEAR(f.pens[2].pen_down_mm, 2000.5 * 0.025, 1e-9);
  EXPECT_EQ(f.pen_changes, 1);
}

TEST(HpglArcs, CircleIsTwoPiRWithinTheChordError) {
  struct Case {
    std::string_view name;
    std::string_view plot;
    double radius_mm;
    int chords;
  };
  constexpr std::array cases = {
      Case{"default chord angle", "IN;SP1;PA4000,4000;CI2000;", 50, 72},
      Case{"10 degree chords", "IN;SP1;PA4000,4000;CI2000,10;", 50, 36},
      Case{"negative radius", "IN;SP1;PA4000,4000;CI-400;", 10, 72},
      Case{"pen up does not matter", "IN;SP1;PU4000,4000;CI2000;", 50, 72},
      Case{"user units", "IN;IP0,0,4000,4000;SC0,100,0,100;SP1;PA50,50;CI25;", 25, 72},
  };
  for (const auto& row : cases) {
    const Figures f = measure(row.plot);
    const double exact = 2 * kPi * row.radius_mm;
    const double chordal = 2 * row.chords * row.radius_mm * std::sin(kPi / row.chords);
    EXPECT_LE(f.pen_down_mm, exact + 1e-6) << row.name;
    EXPECT_NEAR(f.pen_down_mm, chordal, 1e-6) << row.name;
  }
  // The way to the rim and back is travelled with the pen up.
  EXPECT_NEAR(measure("IN;SP1;CI2000;").pen_up_mm, 100, 1e-9);
}

TEST(HpglArcs, ArcsAndWedgesFollowTheirSweep) {
  struct Case {
    std::string_view name;
    std::string_view plot;
    double pen_down_mm;
    double tolerance;
  };
  const double quarter = 2 * kPi * 50 / 4;
  const std::array cases = {
      Case{"absolute quarter arc", "IN;SP1;PU2000,0;PD;AA0,0,90;", quarter, 0.05},
      Case{"relative quarter arc", "IN;SP1;PU2000,0;PD;AR-2000,0,-90,1;", quarter, 0.01},
      Case{"pen-up arc draws nothing", "IN;SP1;PU2000,0;AA0,0,90;", 0, 0},
      Case{"three-point half circle", "IN;SP1;PU2000,0;PD;AT0,2000,-2000,0;", 2 * quarter, 0.1},
      Case{"wedge outline", "IN;SP1;PU0,0;EW2000,0,90;", quarter + 100, 0.05},
      Case{"filled wedge as outline", "IN;SP1;PU0,0;WG2000,0,90;", quarter + 100, 0.05},
  };
  for (const auto& row : cases) {
    EXPECT_NEAR(measure(row.plot).pen_down_mm, row.pen_down_mm, row.tolerance) << row.name;
  }
}

TEST(HpglFigures, TravelPensFramesAndPaper) {
  struct Case {
    std::string_view name;
    std::string_view plot;
    double pen_down_mm, pen_up_mm;
    std::int64_t selections, changes, frames, advances;
    double paper_mm;
  };
  constexpr std::array cases = {
      Case{"one line", "IN;SP1;PU0,0;PD4000,0;PU;FR;", 100, 0, 1, 0, 1, 1, 100},
      Case{"pen-up move", "IN;SP1;PU0,0;PA4000,3000;", 0, 125, 1, 0, 0, 0, 0},
      Case{"two frames", "IN;SP1;PU0,0;PD4000,0;PU;FR;PU0,0;PD3200,0;PU;PG;", 180, 100, 1, 0, 2, 2,
           180},
      Case{"empty frames add nothing", "PG;FR;IN;SP1;PU0,0;PD4000,0;PU;PG;PG;", 100, 0, 1, 0, 1, 4,
           100},
      Case{"open line at the end counts", "IN;SP1;PU0,0;PD4000,0", 100, 0, 1, 0, 1, 0, 100},
      Case{"pen changes", "IN;SP1;SP1;SP2;SP2;SP3;", 0, 0, 5, 2, 0, 0, 0},
      Case{"no pen draws nothing", "IN;SP0;PU0,0;PD4000,0;", 0, 100, 1, 1, 0, 0, 0},
      Case{"pen out of range ignored", "IN;SP1;SP300;SP-1;PU0,0;PD4000,0;", 100, 0, 1, 0, 1, 0,
           100},
      Case{"window clips", "IN;SP1;IW0,0,2000,4000;PU0,0;PD4000,0;PU;", 50, 50, 1, 0, 1, 0, 50},
      Case{"window off", "IN;SP1;IW0,0,2000,4000;IW;PU0,0;PD4000,0;PU;", 100, 0, 1, 0, 1, 0, 100},
      Case{"negative x widens the frame", "IN;SP1;PU-2000,0;PD2000,0;", 100, 50, 1, 0, 1, 0, 100},
      Case{"PJL header adds no frame",
           "\x1b%-12345X@PJL SET RESOLUTION=600\r\n@PJL COMMENT HPGL2 PG FR\r\n"
           "@PJL ENTER LANGUAGE=HPGL2\r\nIN;SP1;PU0,0;PD4000,0;PU;PG;\x1b%-12345X",
           100, 0, 1, 0, 1, 1, 100},
  };
  for (const auto& row : cases) {
    const Figures f = measure(row.plot);
    EXPECT_NEAR(f.pen_down_mm, row.pen_down_mm, 1e-9) << row.name;
    EXPECT_NEAR(f.pen_up_mm, row.pen_up_mm, 1e-9) << row.name;
    EXPECT_EQ(f.pen_selections, row.selections) << row.name;
    EXPECT_EQ(f.pen_changes, row.changes) << row.name;
    EXPECT_EQ(f.frames, row.frames) << row.name;
    EXPECT_EQ(f.frame_advance_commands, row.advances) << row.name;
    EXPECT_NEAR(f.paper_length_mm, row.paper_mm, 1e-9) << row.name;
  }
}

TEST(HpglFigures, LengthsPerPenAndExtentPerFrame) {
  const Figures f =
      measure("IN;SP1;PU400,800;PD4400,800;SP2;PD4400,2800;PU;FR;SP3;PU0,0;PD0,-800;");
  EXPECT_NEAR(f.pens[1].pen_down_mm, 100, 1e-9);
  EXPECT_NEAR(f.pens[2].pen_down_mm, 50, 1e-9);
  EXPECT_NEAR(f.pens[3].pen_down_mm, 20, 1e-9);
  ASSERT_EQ(f.frame_list.size(), 2u);
  const Bounds& first = f.frame_list[0].extent;
  EXPECT_NEAR(first.min_x, 10, 1e-9);
  EXPECT_NEAR(first.max_x, 110, 1e-9);
  EXPECT_NEAR(first.min_y, 20, 1e-9);
  EXPECT_NEAR(first.max_y, 70, 1e-9);
  EXPECT_NEAR(f.frame_list[0].length_mm, 110, 1e-9);
  EXPECT_NEAR(f.frame_list[1].extent.min_y, -20, 1e-9);
  EXPECT_NEAR(f.paper_length_mm, 110, 1e-9);
  EXPECT_NEAR(f.paper_width_mm, 90, 1e-9);  // from -20 (second frame) to 70 (first)
}

TEST(HpglScaling, UserUnitsLandWhereTheScalingPointsSay) {
  struct Case {
    std::string_view name;
    std::string_view plot;
    Bounds want;  // mm
  };
  const std::array cases = {
      Case{"anisotropic",
           "IN;IP1000,2000,5000,4000;SC0,1,0,1;SP1;PU0,0;PD1,1;",
           {25, 50, 125, 100, false}},
      Case{"mirrored",
           "IN;IP1000,2000,5000,4000;SC1,0,1,0;SP1;PU0,0;PD1,1;",
           {25, 50, 125, 100, false}},
      Case{"isotropic centred",
           "IN;IP0,0,8000,4000;SC0,10,0,10,1;SP1;PU0,0;PD10,10;",
           {50, 0, 150, 100, false}},
      Case{"isotropic left",
           "IN;IP0,0,8000,4000;SC0,10,0,10,1,0,0;SP1;PU0,0;PD10,10;",
           {0, 0, 100, 100, false}},
      Case{"point factor",
           "IN;IP400,400;SC-5,40,-5,20,2;SP1;PU-5,-5;PD5,5;",
           {10, 10, 20, 15, false}},
      Case{"IR in percent",
           "IN;IR50,50,100,100;SC0,1,0,1;SP1;PU0,0;PD1,1;",
           {148.5, 105, 297, 210, false}},
      Case{"scaling off again",
           "IN;IP0,0,100,100;SC0,1,0,1;SC;SP1;PU0,0;PD400,400;",
           {0, 0, 10, 10, false}},
      Case{"rotation by 180 degrees", "IN;RO180;SP1;PU0,0;PD400,400;", {287, 200, 297, 210, false}},
  };
  for (const auto& row : cases) {
    const Figures f = measure(row.plot);
    ASSERT_EQ(f.frame_list.size(), 1u) << row.name;
    const Bounds& b = f.frame_list[0].extent;
    EXPECT_NEAR(b.min_x, row.want.min_x, 1e-6) << row.name;
    EXPECT_NEAR(b.min_y, row.want.min_y, 1e-6) << row.name;
    EXPECT_NEAR(b.max_x, row.want.max_x, 1e-6) << row.name;
    EXPECT_NEAR(b.max_y, row.want.max_y, 1e-6) << row.name;
  }
}

TEST(HpglLabels, LettersAreStrokedInTheFontAtTheirSize) {
  // "A" of the stroke font: two legs 8 wide and 21 tall, a bar 10 wide, in a 1 cm character.
  const double leg = std::hypot(8 * 400.0 / 16, 21 * 400.0 / 21);
  const double a_mm = (2 * leg + 10 * 400.0 / 16) * 0.025;
  struct Case {
    std::string_view name;
    std::string_view plot;
    double pen_down_mm;
  };
  const std::array cases = {
      Case{"label", "IN;SP1;PA0,0;SI1,1;LBA\x03", a_mm},
      Case{"own terminator", "IN;SP1;PA0,0;SI1,1;DT#;LBA#", a_mm},
      Case{"printed terminator", "IN;SP1;PA0,0;SI1,1;DTA,0;LB A", a_mm},
      Case{"terminator not printed", "IN;SP1;PA0,0;SI1,1;DTA;LB A", 0},
      Case{"vertical direction", "IN;SP1;PA0,0;SI1,1;DI0,1;LBA\x03", a_mm},
      Case{"half size", "IN;SP1;PA0,0;SI0.5,0.5;LBA\x03", a_mm / 2},
      Case{"blanks draw nothing", "IN;SP1;PA0,0;SI1,1;LB  \r\n \x03", 0},
      Case{"two letters", "IN;SP1;PA0,0;SI1,1;LBAA\x03", 2 * a_mm},
      Case{"buffered label draws nothing", "IN;SP1;PA0,0;SI1,1;BLAAA\x03", 0},
  };
  for (const auto& row : cases) {
    EXPECT_NEAR(measure(row.plot).pen_down_mm, row.pen_down_mm, 1e-6) << row.name;
  }
  const Figures vertical = measure("IN;SP1;PA0,0;SI1,1;DI0,1;LBA\x03");
  ASSERT_EQ(vertical.frame_list.size(), 1u);
  EXPECT_GT(vertical.frame_list[0].extent.max_y, 10);  // written upwards: 1.5 cm cell along y
  EXPECT_LT(vertical.frame_list[0].extent.max_x, 0.5);
}

TEST(HpglStreaming, ChunkBoundariesDoNotChangeTheFigures) {
  std::string plot = std::string(kSquares[19].plot) + encoded_square(false) +
                     "SP2;PA1000,1000;CI500;LBText\x03" + "PA0.5,7.25;PD10,10;" +
                     "\x1b"
                     "E";
  const Figures whole = measure(plot);
  for (std::size_t chunk : {1u, 2u, 3u, 7u}) {
    FiguresSink sink;
    Interpreter interpreter(sink);
    for (std::size_t i = 0; i < plot.size(); i += chunk) {
      interpreter.feed(std::string_view(plot).substr(i, chunk));
    }
    interpreter.finish();
    const Figures& f = sink.figures();
    EXPECT_DOUBLE_EQ(f.pen_down_mm, whole.pen_down_mm) << chunk;
    EXPECT_DOUBLE_EQ(f.pen_up_mm, whole.pen_up_mm) << chunk;
    EXPECT_EQ(f.runs, whole.runs) << chunk;
    EXPECT_EQ(f.frames, whole.frames) << chunk;
    EXPECT_EQ(f.pen_selections, whole.pen_selections) << chunk;
  }
}

TEST(HpglStreaming, FramesBeyondTheListAreCountedButNotKept) {
  FiguresSink sink;
  Interpreter interpreter(sink);
  const std::string_view frame = "PU0,0;PD40,0;PG;";
  for (std::size_t i = 0; i < kMaxListedFrames + 500; ++i) interpreter.feed(frame);
  interpreter.finish();
  EXPECT_EQ(sink.figures().frames, static_cast<std::int64_t>(kMaxListedFrames + 500));
  EXPECT_EQ(sink.figures().frame_list.size(), kMaxListedFrames);
  EXPECT_NEAR(sink.figures().paper_length_mm, (kMaxListedFrames + 500) * 1.0, 1e-6);
}

TEST(HpglRobustness, ArbitraryBytesEndAndStayFinite) {
  std::mt19937 random(12);
  const std::string_view alphabet =
      "PAPDPUPRPECIAAARATEAERRARREWWGPMEPFPROIPIRSCIWSPLBDTSISRDISM"
      "0123456789.,;-+ \"\x03\x1b%-12345XB@PJL\n";
  for (int round = 0; round < 300; ++round) {
    std::string bytes(2000, '\0');
    for (char& c : bytes) {
      c = round % 3 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    const Figures f = measure(bytes);
    EXPECT_TRUE(std::isfinite(f.pen_down_mm)) << round;
    EXPECT_TRUE(std::isfinite(f.pen_up_mm)) << round;
    EXPECT_TRUE(std::isfinite(f.paper_length_mm)) << round;
  }
}

TEST(HpglRobustness, HugeParametersAreBounded) {
  constexpr std::array cases = {
      std::string_view{"IN;SP1;PA0,0;CI1,0.00001;"},
      std::string_view{"IN;SP1;PU0,0;PD;AA1,1,99999999999999;"},
      std::string_view{"IN;SC0,1e-300,0,1;SP1;PD99999999999999999999999999,5;"},
      std::string_view{"IN;IP0,0,0,0;SC0,1,0,1;SP1;PD1,1;"},
      std::string_view{"IN;SC0,0.0000000001,0,0.0000000001;SP1;PD1,1;CI1;"},
      std::string_view{"IN;SP1;SI99999,99999;LBAAAA\x03"},
      std::string_view{"IN;SP1;PE>\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x7e\x7e\xfe;"},
  };
  for (const auto& plot : cases) {
    const Figures f = measure(plot);
    EXPECT_TRUE(std::isfinite(f.pen_down_mm)) << plot;
    EXPECT_TRUE(std::isfinite(f.paper_length_mm)) << plot;
  }
}

TEST(HpglFiles, MissingFileIsReported) {
  const MeasureResult r = measure_plot_file("/nonexistent/plot.plt");
  EXPECT_EQ(r.status, ReadStatus::open_failed);
  EXPECT_EQ(r.figures.frames, 0);
}

}  // namespace
}  // namespace kwart::hpgl
