// kwartctl preview on plots made by gnuplot at test time: the SVG parses and has one path
// per pen run in its pen's colour; the PNG agrees with hp2xx's rendering of the same file
// (inked pixels overlap after both are cropped and scaled to one size).
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QXmlStreamReader>
#include <QtTest>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/kwartctl.h"
#include "hpgl/figures.h"
#include "hpgl/pen_colours.h"
#include "qt/drawing_painter.h"
#include "support/temp_dir.h"

using namespace kwart;

namespace {

// gnuplot scripts, one plot each, in the terminals kwart meets: plain HP-GL and HP-GL/2 in PCL.
struct GnuplotCase {
  const char* name;
  const char* terminal;
  const char* script;
  bool mirror_symmetric;  // mirrored top to bottom it is nearly the same picture
  bool hp2xx_reads;       // hp2xx misreads gnuplot's encoded polylines (PE) of pcl5
};
constexpr std::array gnuplot_cases = {
    GnuplotCase{"waves", "hpgl",
                "set samples 400\nplot sin(x), cos(x), sin(x)*cos(2*x) title \"Wellen\"\n", false,
                true},
    GnuplotCase{"sombrero", "hpgl",
                "set isosamples 30\nset hidden3d\nsplot sin(sqrt(x*x+y*y))/sqrt(x*x+y*y)\n", false,
                true},
    GnuplotCase{"polar", "hpgl", "set polar\nset grid polar\nplot [0:12*pi] t/10*sin(4*t)\n", true,
                true},
    GnuplotCase{"contour in pcl5", "pcl5",
                "set isosamples 20\nset contour base\nsplot x**2-y**2 with lines\n", false, false},
};

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

Run kwartctl(const std::vector<std::string>& args, bool with_png = true) {
  std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  std::istringstream in;
  PreviewRenderers renderers;
  if (with_png) renderers.png = write_drawing_png;
  Run r;
  r.code = kwartctl_main(views, out, err, in, false, renderers);
  r.out = out.str();
  r.err = err.str();
  return r;
}

bool make_plot(const test::TempDir& dir, const GnuplotCase& c, const std::string& file) {
  const std::string script = std::string("set terminal ") + c.terminal + "\nset output \"" +
                             dir.file(file) + "\"\n" + c.script;
  dir.write("plot.gp", script);
  return QProcess::execute("gnuplot", {QString::fromStdString(dir.file("plot.gp"))}) == 0;
}

// Inked: clearly darker than the paper.
bool inked(QRgb p) {
  return qGray(p) < 200;
}

// The inked pixels of `image`, cropped to their bounding box and scaled to `size`.
QImage ink_mask(const QImage& source, QSize size) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (!inked(line[x])) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  QImage mask(size, QImage::Format_Grayscale8);
  mask.fill(255);
  if (x1 < 0) return mask;
  // A pixel of the mask is inked when any pixel of its block is: thin lines stay.
  for (int y = y0; y <= y1; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int my = static_cast<int>(static_cast<long>(y - y0) * size.height() / (y1 - y0 + 1));
    for (int x = x0; x <= x1; ++x) {
      if (!inked(line[x])) continue;
      const int mx = static_cast<int>(static_cast<long>(x - x0) * size.width() / (x1 - x0 + 1));
      mask.scanLine(my)[mx] = 0;
    }
  }
  return mask;
}

// Share of a's inked pixels that have an inked pixel of b within `reach` pixels.
double covered(const QImage& a, const QImage& b, int reach) {
  long inked_a = 0, hit = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixelColor(x, y).value() >= 160) continue;
      ++inked_a;
      bool found = false;
      for (int dy = -reach; dy <= reach && !found; ++dy) {
        for (int dx = -reach; dx <= reach && !found; ++dx) {
          const int bx = x + dx, by = y + dy;
          found = b.valid(bx, by) && b.pixelColor(bx, by).value() < 160;
        }
      }
      hit += found ? 1 : 0;
    }
  }
  return inked_a == 0 ? 0.0 : static_cast<double>(hit) / static_cast<double>(inked_a);
}

// The lower of the two coverages: each picture's ink must be found in the other.
double overlap(const QImage& ours, const QImage& theirs) {
  return std::min(covered(ours, theirs, 1), covered(theirs, ours, 1));
}

// Below this the pictures do not show the same drawing. A mirrored or shifted drawing, or
// one that lacks a pen, scores far lower (checked below with a mirrored picture).
constexpr double kSameDrawing = 0.80;
const QSize kCompareSize(400, 300);

// The run paths of an SVG per pen, or nothing when it does not parse.
std::optional<std::map<int, long>> svg_runs_per_pen(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QXmlStreamReader xml(&file);
  std::map<int, long> paths;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"path") continue;
    if (xml.attributes().value("class") == u"run") {
      ++paths[xml.attributes().value("data-pen").toInt()];
    }
  }
  if (xml.hasError()) return std::nullopt;
  return paths;
}

std::map<int, long> figures_runs_per_pen(const std::string& path) {
  const hpgl::MeasureResult measured = hpgl::measure_plot_file(path.c_str());
  std::map<int, long> runs;
  for (int pen = 0; pen <= hpgl::kMaxPen; ++pen) {
    const auto n = measured.figures.pens[static_cast<std::size_t>(pen)].runs;
    if (n > 0) runs[pen] = static_cast<long>(n);
  }
  return runs;
}

long inked_pixels(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  long n = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) n += inked(line[x]) ? 1 : 0;
  }
  return n;
}

}  // namespace

class PreviewRenderTest : public QObject {
  Q_OBJECT

 private slots:
  void svg_has_one_path_per_pen_run();
  void png_matches_hp2xx();
  void png_width_and_errors();
  void every_corpus_file_gives_a_picture();
};

void PreviewRenderTest::svg_has_one_path_per_pen_run() {
  for (const GnuplotCase& c : gnuplot_cases) {
    test::TempDir dir;
    QVERIFY2(make_plot(dir, c, "plot.hpgl"), c.name);
    for (const bool pen_up : {false, true}) {
      std::vector<std::string> args = {"preview", dir.file("plot.hpgl"), "-o",
                                       dir.file("plot.svg")};
      if (pen_up) args.push_back("--pen-up");
      const Run r = kwartctl(args);
      QVERIFY2(r.code == 0, (std::string(c.name) + ": " + r.err).c_str());

      QFile file(QString::fromStdString(dir.file("plot.svg")));
      QVERIFY(file.open(QIODevice::ReadOnly));
      QXmlStreamReader xml(&file);
      std::map<int, long> paths_per_pen;
      long pen_up_paths = 0;
      bool colours_right = true;
      while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"path") continue;
        const auto attributes = xml.attributes();
        if (attributes.value("class") == u"pen-up") {
          ++pen_up_paths;
          continue;
        }
        const int pen = attributes.value("data-pen").toInt();
        ++paths_per_pen[pen];
        const hpgl::Rgb rgb = hpgl::pen_colour(pen);
        colours_right = colours_right &&
                        attributes.value("stroke").toString() == QColor(rgb.r, rgb.g, rgb.b).name();
      }
      QVERIFY2(!xml.hasError(),
               (std::string(c.name) + ": " + xml.errorString().toStdString()).c_str());
      QVERIFY2(colours_right, c.name);

      // Counted independently by the figures: pen-down runs per pen.
      const hpgl::MeasureResult measured = hpgl::measure_plot_file(dir.file("plot.hpgl").c_str());
      std::map<int, long> runs_per_pen;
      for (int pen = 0; pen <= hpgl::kMaxPen; ++pen) {
        const auto runs = measured.figures.pens[static_cast<std::size_t>(pen)].runs;
        if (runs > 0) runs_per_pen[pen] = static_cast<long>(runs);
      }
      QVERIFY2(runs_per_pen.size() >= 1, c.name);
      QVERIFY2(paths_per_pen == runs_per_pen, c.name);
      QCOMPARE(pen_up_paths > 0, pen_up);
    }
  }
}

void PreviewRenderTest::png_matches_hp2xx() {
  // Ink masks of our picture and of hp2xx's, per case that hp2xx can read.
  std::vector<std::pair<QImage, QImage>> masks;
  std::vector<const GnuplotCase*> cases;
  for (const GnuplotCase& c : gnuplot_cases) {
    if (!c.hp2xx_reads) continue;
    test::TempDir dir;
    QVERIFY2(make_plot(dir, c, "plot.hpgl"), c.name);
    const Run r =
        kwartctl({"preview", dir.file("plot.hpgl"), "-o", dir.file("ours.png"), "--width", "800"});
    QVERIFY2(r.code == 0, (std::string(c.name) + ": " + r.err).c_str());
    QProcess hp2xx;
    hp2xx.setWorkingDirectory(QString::fromStdString(dir.path()));
    hp2xx.setStandardOutputFile(QProcess::nullDevice());
    hp2xx.setStandardErrorFile(QProcess::nullDevice());
    hp2xx.start("hp2xx", {"-q", "-m", "png", "-d", "150", "-f", "theirs.png", "plot.hpgl"});
    QVERIFY(hp2xx.waitForFinished(60000));
    const QImage theirs(QString::fromStdString(dir.file("theirs.png")));
    QVERIFY2(!theirs.isNull(), c.name);
    const QImage ours(QString::fromStdString(dir.file("ours.png")));
    QVERIFY(!ours.isNull());
    masks.emplace_back(ink_mask(ours, kCompareSize), ink_mask(theirs, kCompareSize));
    cases.push_back(&c);
  }
  for (std::size_t i = 0; i < masks.size(); ++i) {
    const auto& [ours, theirs] = masks[i];
    const double score = overlap(ours, theirs);
    // Controls that a broken renderer would resemble: upside down, or another drawing.
    const double mirrored = overlap(ours.mirrored(false, true), theirs);
    const double other = overlap(ours, masks[(i + 1) % masks.size()].second);
    qInfo("%s: overlap %.3f, mirrored %.3f, another plot %.3f", cases[i]->name, score, mirrored,
          other);
    QVERIFY2(score >= kSameDrawing, cases[i]->name);
    QVERIFY2(other < kSameDrawing, cases[i]->name);
    if (!cases[i]->mirror_symmetric) QVERIFY2(mirrored < kSameDrawing, cases[i]->name);
  }
}

void PreviewRenderTest::png_width_and_errors() {
  test::TempDir dir;
  QVERIFY(make_plot(dir, gnuplot_cases[0], "plot.hpgl"));
  Run r = kwartctl({"preview", dir.file("plot.hpgl"), "-o", dir.file("small.png"), "--width", "256",
                    "--pen-up"});
  QCOMPARE(r.code, 0);
  const QImage small(QString::fromStdString(dir.file("small.png")));
  QCOMPARE(small.width(), 256);
  QVERIFY(small.height() > 100 && small.height() < 256);

  struct Bad {
    std::vector<std::string> extra;
    int code;
    const char* says;
  };
  const std::array bad = {
      Bad{{"-o", dir.file("x.gif")}, 2, ".svg or .png"},
      Bad{{"-o", dir.file("x.png"), "--width", "0"}, 2, "--width"},
      Bad{{"-o", dir.file("x.png"), "--width", "12px"}, 2, "--width"},
      Bad{{}, 2, "needs -o"},
      Bad{{"-o", dir.file("no/such/dir/x.png")}, 1, "cannot be written"},
      Bad{{"-o", dir.file("no/such/dir/x.svg")}, 1, "cannot be written"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"preview", dir.file("plot.hpgl")};
    args.insert(args.end(), b.extra.begin(), b.extra.end());
    r = kwartctl(args);
    QVERIFY2(r.code == b.code, b.says);
    QVERIFY2(r.err.find(b.says) != std::string::npos, (std::string(b.says) + ": " + r.err).c_str());
  }
  r = kwartctl({"preview", dir.file("missing.hpgl"), "-o", dir.file("x.svg")});
  QCOMPARE(r.code, 1);
  QVERIFY(r.err.find("cannot be opened") != std::string::npos);
}

// hp2xx's own sample files and pstoedit's HP-GL drivers: every file gives a parsing SVG with
// one path per run and a PNG with ink wherever something is drawn.
void PreviewRenderTest::every_corpus_file_gives_a_picture() {
  const QDir samples(QStringLiteral("/usr/share/doc/hp2xx/hp-tests"));
  if (!samples.exists()) QSKIP("hp2xx's sample files are missing");
  test::TempDir dir;
  std::vector<std::string> files;
  for (const QString& name : samples.entryList(QDir::Files, QDir::Name)) {
    const std::string source = samples.filePath(name).toStdString();
    if (name.endsWith(QStringLiteral(".eps.gz")) || name.endsWith(QStringLiteral(".ps.gz")))
      continue;
    const std::string target = dir.file(name.toStdString());
    const std::string copy = name.endsWith(QStringLiteral(".gz"))
                                 ? "gzip -dc '" + source + "' > '" + target + "'"
                                 : "cp '" + source + "' '" + target + "'";
    QCOMPARE(std::system(copy.c_str()), 0);
    files.push_back(target);
  }
  dir.write("shapes.ps",
            "%!PS\nnewpath 100 100 moveto 200 0 rlineto 0 200 rlineto closepath stroke\n"
            "newpath 300 500 60 0 360 arc stroke\nshowpage\n");
  for (const char* driver : {"hpgl", "plot-hpgl", "plot-pcl"}) {
    const std::string out = dir.file(std::string("pstoedit-") + driver + ".plt");
    const std::string command = "cd '" + dir.path() + "' && pstoedit -q -f " + driver +
                                " shapes.ps '" + out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) files.push_back(out);
  }
  QVERIFY(files.size() > 20);

  for (const std::string& file : files) {
    const Run svg = kwartctl({"preview", file, "-o", dir.file("out.svg")});
    QVERIFY2(svg.code == 0, (file + ": " + svg.err).c_str());
    const std::optional<std::map<int, long>> paths = svg_runs_per_pen(dir.file("out.svg"));
    QVERIFY2(paths.has_value(), file.c_str());
    const std::map<int, long> runs = figures_runs_per_pen(file);
    QVERIFY2(*paths == runs, file.c_str());

    const Run png = kwartctl({"preview", file, "-o", dir.file("out.png"), "--width", "300"});
    QVERIFY2(png.code == 0, (file + ": " + png.err).c_str());
    const QImage image(QString::fromStdString(dir.file("out.png")));
    QVERIFY2(image.width() == 300, file.c_str());
    if (!runs.empty()) QVERIFY2(inked_pixels(image) > 0, file.c_str());
  }
}

QTEST_GUILESS_MAIN(PreviewRenderTest)
#include "preview_render_test.moc"
