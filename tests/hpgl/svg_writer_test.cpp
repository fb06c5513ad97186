#include "hpgl/svg_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "hpgl/drawing.h"
#include "hpgl/interpreter.h"
#include "support/temp_dir.h"

namespace kwart::hpgl {
namespace {

Drawing record(std::string_view plot) {
  DrawingRecorder recorder;
  interpret_bytes(plot, recorder);
  return recorder.take();
}

// Parses the SVG with Python's XML parser and gives what it found, one "key value" a line:
// the number of run paths per pen, pen-up paths, and the smallest x of each frame's runs.
std::string inspect(const std::string& svg) {
  test::TempDir dir;
  dir.write("out.svg", svg);
  dir.write("inspect.py", R"(import sys, re, xml.etree.ElementTree as ET
ns = {"s": "http://www.w3.org/2000/svg"}
root = ET.parse(sys.argv[1]).getroot()
runs = {}
for p in root.iter("{http://www.w3.org/2000/svg}path"):
    if p.get("class") == "run":
        runs[p.get("data-pen")] = runs.get(p.get("data-pen"), 0) + 1
for pen in sorted(runs):
    print("pen%s %d" % (pen, runs[pen]))
print("penup %d" % sum(1 for p in root.iter("{http://www.w3.org/2000/svg}path") if p.get("class") == "pen-up"))
print("width %s" % root.get("width"))
for g in root.findall("s:g", ns):
    xs = []
    for p in g.findall("s:path", ns):
        if p.get("class") == "run":
            nums = [float(v) for v in re.findall(r"-?[0-9.]+", p.get("d"))]
            xs += nums[0::2]
    print("%s %.2f" % (g.get("id"), min(xs)))
)");
  const std::string command = "python3 '" + dir.file("inspect.py") + "' '" + dir.file("out.svg") +
                              "' > '" + dir.file("result.txt") + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << dir.read("result.txt");
  return dir.read("result.txt");
}

constexpr std::string_view kTwoFrames =
    "IN;SP1;PU400,400;PD4400,400,4400,2400;PU;PD4400,4000;SP2;PD400,4000;PU;"  // 3 runs
    "PG;SP1;PU0,0;PD2000,0;PU;PG;";                                            // 1 run

TEST(SvgWriter, OnePathPerPenRunAndTheFramesAlongTheRoll) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  const Drawing d = record(kTwoFrames);
  ASSERT_EQ(d.frames.size(), 2u);
  ASSERT_EQ(d.runs.size(), 4u);
  EXPECT_NEAR(d.paper_length_mm, 110 + 50, 1e-3);
  const std::string found = inspect(svg_text(d));
  // Pen 1: the L of the first frame, the stroke after the pen lifted, and the second frame.
  EXPECT_NE(found.find("pen1 3\n"), std::string::npos) << found;
  EXPECT_NE(found.find("pen2 1\n"), std::string::npos) << found;
  EXPECT_NE(found.find("penup 0\n"), std::string::npos) << found;
  EXPECT_NE(found.find("width 170mm\n"), std::string::npos) << found;  // 5 mm margins
  // Frame 1 starts 10 mm into its 110 mm; frame 2 at the roll position 110, after the margin.
  EXPECT_NE(found.find("frame-1 15.00\n"), std::string::npos) << found;
  EXPECT_NE(found.find("frame-2 115.00\n"), std::string::npos) << found;
}

TEST(SvgWriter, PenUpMovesOnRequestOnePathPerFrame) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  SvgOptions options;
  options.pen_up = true;
  const std::string svg = svg_text(record(kTwoFrames), options);
  EXPECT_NE(inspect(svg).find("penup 2\n"), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);
}

TEST(SvgWriter, AnEmptyPlotIsAValidEmptyPicture) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  const std::string svg = svg_text(record("IN;PU100,100;PG;"));
  EXPECT_EQ(svg.find("class=\"run\""), std::string::npos);
  // It still parses; the inspector prints no frame.
  EXPECT_EQ(inspect(svg).find("frame-"), std::string::npos);
}

TEST(DrawingRecorder, VertexLimitTruncatesButKeepsThePlacement) {
  DrawingRecorder recorder(30);  // a frame counts 8, the first run takes 11
  interpret_bytes(
      "IN;SP1;PU0,0;PD40,0,40,40,0,40,0,0,40,0,40,40,0,40,0,0,40,0,40,40;PG;"
      "PU0,0;PD4000,0;",
      recorder);
  const Drawing& d = recorder.drawing();
  EXPECT_TRUE(d.truncated);
  EXPECT_LE(d.vertices.size(), 30u);
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_NEAR(d.frames[1].summary.roll_offset_mm, 1, 1e-9);
  EXPECT_NEAR(d.paper_length_mm, 101, 1e-9);
}

TEST(DrawingRecorder, EndlessFramesStayWithinTheLimit) {
  DrawingRecorder recorder(80);
  Interpreter interpreter(recorder);
  for (int i = 0; i < 1000; ++i) interpreter.feed("PU0,0;PD40,0;PG;");
  interpreter.finish();
  EXPECT_TRUE(recorder.drawing().truncated);
  EXPECT_LE(recorder.drawing().frames.size(), 10u);
  EXPECT_NEAR(recorder.drawing().paper_length_mm, 1000, 1e-6);
}

TEST(DrawingRecorder, VerticesKnowTheBytePositionOfTheirCommand) {
  const std::string_view plot = "IN;SP1;PU0,0;PD40,0;PD80,0;";
  const Drawing d = record(plot);
  ASSERT_EQ(d.runs.size(), 1u);
  ASSERT_EQ(d.runs[0].count, 3u);
  EXPECT_EQ(d.offsets[d.runs[0].first + 1], plot.find("PD40"));
  EXPECT_EQ(d.offsets[d.runs[0].first + 2], plot.find("PD80"));
}

}  // namespace
}  // namespace kwart::hpgl
