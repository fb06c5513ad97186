// The interpreter on HP-GL written by programs nobody here wrote: gnuplot's hpgl and pcl5
// terminals, pstoedit's three HP-GL drivers, and hp2xx's own sample files checked against
// hp2xx's own reading of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hpgl/drawing.h"
#include "hpgl/figures.h"
#include "support/temp_dir.h"

namespace kwart::hpgl {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::string_view kHp2xxSamples = "/usr/share/doc/hp2xx/hp-tests/";

bool have_tool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

Figures measure(const std::string& path) {
  const MeasureResult r = measure_plot_file(path.c_str());
  EXPECT_EQ(r.status, ReadStatus::ok) << path;
  return r.figures;
}

// The extent of the whole drawing over all frames (frame-local coordinates).
Bounds union_extent(const Figures& f) {
  Bounds b;
  for (const FrameFigures& frame : f.frame_list) {
    if (frame.extent.empty) continue;
    b.widen({frame.extent.min_x, frame.extent.min_y});
    b.widen({frame.extent.max_x, frame.extent.max_y});
  }
  return b;
}

// The drawn length after scaling the drawing's extent to a 1 x 1 box.
double normalised_length(const Drawing& d) {
  const Bounds& e = d.frames.at(0).summary.extent;
  const double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
  double sum = 0;
  for (const Run& run : d.runs) {
    for (std::size_t i = run.first + 1; i < run.first + run.count; ++i) {
      const Vertex& p = d.vertices[i - 1];
      const Vertex& q = d.vertices[i];
      sum += std::hypot((q.x - p.x) / w, (q.y - p.y) / h);
    }
  }
  return sum;
}

double diagonal(const Bounds& b) {
  return std::hypot(b.max_x - b.min_x, b.max_y - b.min_y);
}

TEST(RealPlots, PstoeditDriversDrawTheKnownSquareAndCircle) {
  if (!have_tool("pstoedit") || !have_tool("gs")) GTEST_SKIP() << "pstoedit or ghostscript missing";
  test::TempDir dir;
  // A 100 mm square and a circle of 30 mm radius.
  dir.write("shapes.ps",
            "%!PS\n/mm { 72 mul 25.4 div } def\n"
            "newpath 20 mm 20 mm moveto 100 mm 0 rlineto 0 100 mm rlineto -100 mm 0 rlineto "
            "closepath 0.5 setlinewidth stroke\n"
            "newpath 70 mm 200 mm 30 mm 0 360 arc closepath stroke\nshowpage\n");
  const double want = 400 + 2 * kPi * 30;
  struct Driver {
    std::string_view format;
    std::string_view file;
  };
  // hpgl writes PU/PD pairs at 1:1, plot-hpgl scales user units into the page with polygon
  // mode and edge polygons, plot-pcl wraps that in PCL and draws the circle as Bezier curves.
  constexpr std::array drivers = {Driver{"hpgl", "out.hpgl"}, Driver{"plot-hpgl", "out2.hpgl"},
                                  Driver{"plot-pcl", "out3.pcl"}};
  for (const auto& d : drivers) {
    ASSERT_TRUE(run("cd '" + dir.path() + "' && pstoedit -q -f " + std::string(d.format) +
                    " shapes.ps " + std::string(d.file) + " >/dev/null 2>&1"))
        << d.format;
    const Figures f = measure(dir.file(d.file));
    ASSERT_EQ(f.frames, 1) << d.format;
    // Scale-free: the drawn length in units of the square's side (the narrower extent).
    const Bounds b = union_extent(f);
    const double side = std::min(b.max_x - b.min_x, b.max_y - b.min_y);
    EXPECT_NEAR(f.pen_down_mm / side, want / 100, want / 100 * 0.005) << d.format;
    if (d.format == "hpgl") {
      EXPECT_NEAR(f.pen_down_mm, want, want * 0.005);
      EXPECT_NEAR(side, 100, 0.1);
    }
  }
}

TEST(RealPlots, GnuplotHpglAndPcl5TerminalsDrawTheSameCurve) {
  if (!have_tool("gnuplot")) GTEST_SKIP() << "gnuplot missing";
  test::TempDir dir;
  // Only the curve, so that the terminals' own text and frames do not count.
  dir.write("plot.gp",
            "unset border; unset tics; unset key\nset samples 400\n"
            "set terminal hpgl\nset output 'curve.plt'\nplot sin(x)*x\n"
            "set terminal pcl5\nset output 'curve.pcl'\nplot sin(x)*x\n");
  ASSERT_TRUE(run("cd '" + dir.path() + "' && gnuplot plot.gp"));
  const RecordResult hpgl = record_plot_file(dir.file("curve.plt").c_str());
  const RecordResult pcl = record_plot_file(dir.file("curve.pcl").c_str());
  ASSERT_EQ(hpgl.drawing.frames.size(), 1u);
  ASSERT_EQ(pcl.drawing.frames.size(), 1u);  // the PCL reset and page eject add no frame
  // The terminals scale the curve to pages of their own shape; in a box normalised to the
  // drawing's extent both are the same polyline, but for rounding to plotter units.
  const double a = normalised_length(hpgl.drawing), b = normalised_length(pcl.drawing);
  EXPECT_GT(a, 2);
  EXPECT_NEAR(a, b, 0.01 * a);
}

TEST(RealPlots, Hp2xxSamplesMeasureAsHp2xxReadsThem) {
  struct stat st {};
  if (!have_tool("hp2xx") || ::stat(std::string(kHp2xxSamples).c_str(), &st) != 0)
    GTEST_SKIP() << "hp2xx or its samples missing";
  // Samples without filling, line types, wide pens, text or device-dependent scaling points,
  // where hp2xx's HP-GL output is a plain redrawing of the same strokes at its own scale.
  constexpr std::array samples = {
      std::string_view{"ci.hp"},    std::string_view{"ew.hpg"},      std::string_view{"colors.hp"},
      std::string_view{"miter.hp"}, std::string_view{"win_1.hp.gz"}, std::string_view{"acad.hp.gz"},
      std::string_view{"la.hp"},    std::string_view{"at.hpg"},
  };
  test::TempDir dir;
  for (const auto& name : samples) {
    const std::string source = std::string(kHp2xxSamples) + std::string(name);
    const bool gz = name.ends_with(".gz");
    ASSERT_TRUE(run((gz ? "zcat '" : "cat '") + source + "' > '" + dir.file("in.hp") + "'"))
        << name;
    ASSERT_TRUE(
        run("cd '" + dir.path() + "' && hp2xx -q -m hpgl -f out.hpgl in.hp >/dev/null 2>&1"))
        << name;
    const Figures ours = measure(dir.file("in.hp"));
    const Figures theirs = measure(dir.file("out.hpgl"));
    const double d_ours = diagonal(union_extent(ours)), d_theirs = diagonal(union_extent(theirs));
    ASSERT_GT(d_ours, 0) << name;
    ASSERT_GT(d_theirs, 0) << name;
    // The same drawing at another scale: drawn length over extent agrees.
    EXPECT_NEAR(ours.pen_down_mm / d_ours, theirs.pen_down_mm / d_theirs,
                0.01 * theirs.pen_down_mm / d_theirs)
        << name;
  }
}

TEST(RealPlots, EveryHp2xxSampleEndsWithFiniteFiguresAndADrawing) {
  struct stat st {};
  if (::stat(std::string(kHp2xxSamples).c_str(), &st) != 0) GTEST_SKIP() << "samples missing";
  constexpr std::array samples = {
      "286x192.5_lh.hpg.gz",
      "acad.hp.gz",
      "arcs.hp",
      "ascii.hp",
      "at.hpg",
      "bz.hp",
      "char7.hp",
      "charsets.hp",
      "charsize.hp",
      "ci.hp",
      "colors.hp",
      "cp.hp",
      "di.hp",
      "dt.plt",
      "dv.hpg",
      "ew.hpg",
      "fill.plt",
      "fwedges.plt",
      "inter.hp.gz",
      "iw.hp",
      "la.hp",
      "lo.hp",
      "lt.hp",
      "miter.hp",
      "pages.hp",
      "pw.hpg",
      "spectrum.plt.gz",
      "symbols.hp",
      "thick.hp",
      "ul.hp",
      "win_1.hp.gz",
  };
  test::TempDir dir;
  for (const char* name : samples) {
    const std::string source = std::string(kHp2xxSamples) + name;
    if (::stat(source.c_str(), &st) != 0) continue;
    const bool gz = std::string_view(name).ends_with(".gz");
    ASSERT_TRUE(run((gz ? "zcat '" : "cat '") + source + "' > '" + dir.file("in.hp") + "'"));
    const RecordResult r = record_plot_file(dir.file("in.hp").c_str());
    ASSERT_EQ(r.status, ReadStatus::ok) << name;
    EXPECT_GE(r.drawing.frames.size(), 1u) << name;
    EXPECT_GE(r.drawing.runs.size(), 1u) << name;
    EXPECT_TRUE(std::isfinite(r.drawing.paper_length_mm)) << name;
    EXPECT_GT(r.drawing.paper_length_mm, 0) << name;
  }
  // pages.hp draws three pages.
  ASSERT_TRUE(run("cp '" + std::string(kHp2xxSamples) + "pages.hp' '" + dir.file("p.hp") + "'"));
  EXPECT_EQ(measure(dir.file("p.hp")).frames, 3);
}

}  // namespace
}  // namespace kwart::hpgl
