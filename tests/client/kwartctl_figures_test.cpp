// kwartctl analyse adds the HP-GL/2 interpreter's figures beside the plot-log fields, and
// kwartctl preview writes SVG in every build and refuses PNG in one without Qt.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "client/kwartctl.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// kwartctl as a build without Qt runs it: no PNG renderer.
Result run(const test::TempDir& spool, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", spool.path()});
  std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  std::istringstream in;
  Result r;
  r.code = kwartctl_main(views, out, err, in, false);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// The same 100 mm square (4000 plotter units a side) in forms the plot path analysis reads
// only in part: the interpreter's pen-down length is 400 mm for all of them.
struct SquareCase {
  const char* name;
  const char* plot;
};
constexpr std::array square_cases = {
    SquareCase{"one pair per command", "IN;SP1;PU0,0;PD4000,0;PD4000,4000;PD0,4000;PD0,0;PU;"},
    SquareCase{"several pairs per PD", "IN;SP1;PU0,0;PD4000,0,4000,4000,0,4000,0,0;PU;"},
    SquareCase{"relative", "IN;SP1;PU0,0;PR;PD4000,0,0,4000,-4000,0,0,-4000;PU;"},
    SquareCase{"decimals and blanks", "IN;SP1;PA0,0;PD4000.0 0 4000 4000.0 0 4000 0 0;PU;"},
};

TEST(KwartctlFigures, AnalyseAddsTheInterpretersFigures) {
  for (const SquareCase& c : square_cases) {
    test::TempDir spool;
    spool.write("SQ.PLT", c.plot);
    Result r = run(spool, {"analyse", "SQ.PLT"});
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.rfind("SQ.PLT, L=", 0), 0u) << c.name;
    EXPECT_NE(r.out.find("\n  true pen-down length: 0.400 m\n"), std::string::npos)
        << c.name << "\n"
        << r.out;
    EXPECT_NE(r.out.find("\n  pen 1: pen-down 0.400 m"), std::string::npos) << c.name;
    EXPECT_NE(r.out.find("\n  frame 1: 100.0 x 100.0 mm (x 0.0 to 100.0, y 0.0 to 100.0)"),
              std::string::npos)
        << c.name << "\n"
        << r.out;
    EXPECT_NE(r.out.find("\n  paper length needed:  0.100 m"), std::string::npos) << c.name;

    r = run(spool, {"--json", "analyse", "SQ.PLT"});
    ASSERT_EQ(r.code, 0) << c.name;
    // The plot-log keys first, as before; the interpreter's after them.
    EXPECT_NE(r.out.find("\"estimate_seconds\":"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",\"true_pen_down_m\":0.4,"), std::string::npos) << c.name << r.out;
    EXPECT_NE(r.out.find("\"pens\":[{\"pen\":1,\"pen_down_m\":0.4,"), std::string::npos)
        << c.name << r.out;
    EXPECT_NE(r.out.find("\"frame_extents_mm\":[{\"frame\":1,\"min_x\":0,\"min_y\":0,"
                         "\"max_x\":100,\"max_y\":100,\"length\":100}]"),
              std::string::npos)
        << c.name << r.out;
    EXPECT_NE(r.out.find("\"paper_length_needed_m\":0.1,"), std::string::npos) << c.name;
  }
}

TEST(KwartctlFigures, PenChangesFramesAndPenUpPerPen) {
  test::TempDir spool;
  // Pen 1 draws 100 mm, travels 100 mm up; pen 2 draws 50 mm in a second frame.
  spool.write("F.PLT", "IN;SP1;PD4000,0;PU0,0;FR;SP2;PD2000,0;SP2;PU;");
  const Result r = run(spool, {"analyse", "F.PLT"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  pen 1: pen-down 0.100 m, pen-up 0.100 m\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  pen 2: pen-down 0.050 m"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  pen changes:          1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  frames:               2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  frame 2: 50.0 x 0.0 mm"), std::string::npos) << r.out;
}

TEST(KwartctlFigures, PreviewWritesSvgAndSaysPngNeedsTheDesktopBuild) {
  test::TempDir spool;
  spool.write("SQ.PLT", square_cases[1].plot);
  Result r = run(spool, {"preview", "sq.plt", "-o", spool.file("sq.svg")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string svg = spool.read("sq.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("class=\"run\" data-pen=\"1\""), std::string::npos);
  EXPECT_EQ(svg.find("class=\"pen-up\""), std::string::npos);

  r = run(spool, {"preview", "SQ.PLT", "-o", spool.file("sq.png"), "--width", "256"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("PNG needs the desktop build"), std::string::npos) << r.err;
  EXPECT_FALSE(spool.exists("sq.png"));

  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  const std::array bad = {
      Bad{{"preview", "SQ.PLT"}, "needs -o"},
      Bad{{"preview", "-o"}, "-o needs a value"},
      Bad{{"preview", "SQ.PLT", "SQ.PLT", "-o", "x.svg"}, "exactly one FILE"},
      Bad{{"analyse", "SQ.PLT", "--pen-up"}, "belong to preview"},
  };
  for (const Bad& b : bad) {
    r = run(spool, b.args);
    EXPECT_EQ(r.code, 2) << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << b.says << ": " << r.err;
  }
}

}  // namespace
}  // namespace kwart
