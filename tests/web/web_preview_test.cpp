// Pictures of queue entries through kwartweb: an SVG of a real gnuplot plot that an XML
// parser reads, a PNG of the width asked for (where the desktop build paints them), a file
// rewritten under the same name drawn anew, a chained job drawn from its plot order file or
// its sub-pictures, a file beyond the vertex limit still drawn, and names that are no current
// job never looked up.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web_fixture.h"
#ifdef KWART_WITH_QT
#include "qt/drawing_painter.h"
#endif

namespace kwart {
namespace {

#ifdef KWART_WITH_QT
constexpr PngEncoder png_encoder = encode_drawing_png;
constexpr bool paints_png = true;
#else
constexpr PngEncoder png_encoder = nullptr;
constexpr bool paints_png = false;
#endif

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The <path> elements of an SVG read by a strict XML parser; -1 when it does not parse.
int parsed_paths(const test::TempDir& scratch, const std::string& svg) {
  scratch.write("picture.svg", svg);
  scratch.write("count.py",
                "import sys, xml.etree.ElementTree as E\n"
                "root = E.parse(sys.argv[1]).getroot()\n"
                "assert root.tag == '{http://www.w3.org/2000/svg}svg'\n"
                "print(sum(1 for e in root.iter('{http://www.w3.org/2000/svg}path')))\n");
  if (!run("python3 '" + scratch.file("count.py") + "' '" + scratch.file("picture.svg") + "' > '" +
           scratch.file("count.txt") + "' 2>/dev/null")) {
    return -1;
  }
  return std::atoi(scratch.read("count.txt").c_str());
}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

class WebPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    spool.write("kwart.ini", "[KWART]\nNAME=Halle 2\nACTIVE=1\n");
    spool.write("LINE.PLT", "IN;SP1;PU0,0;PD4000,4000;PU;");
    spool.write("LINE.job", "[DATA]\nUSER=anna\n");
    spool.write("other.plt", "IN;SP2;PU0,0;PD100,0;");
    spool.write("content.log", "LINE.PLT\n--------- Stop\n");
  }

  test::TempDir spool;
  test::TempDir scratch;
};

TEST_F(WebPreview, AGnuplotPlotIsAnSvgThatParsesAndIsAskedForAgainOnlyByItsETag) {
  scratch.write("plot.gp", "set samples 200\nset terminal hpgl\nset output '" +
                               spool.file("PLOT.PLT") + "'\nplot sin(x)*x, cos(x)\n");
  ASSERT_TRUE(run("gnuplot '" + scratch.file("plot.gp") + "'"));
  spool.write("content.log", "PLOT.PLT\nLINE.PLT\n");
  test::ServedWeb web({spool.path()}, std::nullopt);
  ASSERT_TRUE(web.serving());
  httplib::Client client = web.client();

  const auto rooms = client.Get("/api/plotters");
  ASSERT_TRUE(rooms);
  EXPECT_NE(rooms->body.find("\"previews\":true"), std::string::npos) << rooms->body;

  const auto svg = client.Get("/preview/PLOT.PLT.svg");
  ASSERT_TRUE(svg);
  ASSERT_EQ(svg->status, 200) << svg->body;
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg->get_header_value("Cache-Control"), "no-cache");
  EXPECT_FALSE(svg->has_header("X-Preview-Truncated"));
  // Border, tics, key texts and two curves: far more than a few strokes.
  EXPECT_GT(parsed_paths(scratch, svg->body), 20) << svg->body.substr(0, 400);

  const std::string etag = svg->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  const auto again = client.Get("/preview/PLOT.PLT.svg", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  const auto same = client.Get("/preview/plot.plt.svg");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, svg->body) << "the same file in other case";
}

TEST_F(WebPreview, PngHasItsSignatureAndTheWidthAskedForOrSaysItNeedsTheDesktopBuild) {
  test::ServedWeb web({spool.path()}, std::nullopt, WebLimits{}, png_encoder);
  httplib::Client client = web.client();
  const auto rooms = client.Get("/api/plotters");
  ASSERT_TRUE(rooms);
  const bool painted = paints_png;
  EXPECT_NE(rooms->body.find(painted ? "\"preview_png\":true" : "\"preview_png\":false"),
            std::string::npos)
      << rooms->body;

  struct WidthCase {
    std::string_view query;
    std::uint32_t width;
  };
  constexpr std::array widths{WidthCase{"?width=200", 200}, WidthCase{"", 256},
                              WidthCase{"?width=16", 16}, WidthCase{"?width=2048", 2048}};
  for (const WidthCase& row : widths) {
    const auto png = client.Get(("/preview/LINE.PLT.png" + std::string(row.query)).c_str());
    ASSERT_TRUE(png) << row.query;
    if (!painted) {
      EXPECT_EQ(png->status, 501) << row.query;
      EXPECT_NE(png->body.find("desktop build"), std::string::npos) << png->body;
      continue;
    }
    ASSERT_EQ(png->status, 200) << row.query << ": " << png->body;
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    ASSERT_GT(png->body.size(), 24u);
    EXPECT_EQ(png->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << row.query;
    EXPECT_EQ(png->body.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(png->body, 16), row.width) << row.query;
    EXPECT_LE(big_endian(png->body, 20), 2048u) << row.query;
  }
}

// A roll far wider than long: the PNG keeps the width asked for but not a height of tens of
// thousands of pixels.
TEST_F(WebPreview, APngOfANarrowTallRollStaysWithinItsHeightLimit) {
  if (!paints_png) GTEST_SKIP() << "PNG needs the desktop build";
  spool.write("LINE.PLT", "IN;PS40,40000;SP1;PU0,0;PD0,40000;");
  test::ServedWeb web({spool.path()}, std::nullopt, WebLimits{}, png_encoder);
  const auto png = web.client().Get("/preview/LINE.PLT.png?width=2048");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200) << png->body;
  EXPECT_EQ(big_endian(png->body, 16), 2048u);
  EXPECT_LE(big_endian(png->body, 20), 2048u);
}

struct BadWidth {
  std::string_view query;
};
constexpr std::array bad_widths{
    BadWidth{"?width=15"},  BadWidth{"?width=2049"},        BadWidth{"?width=-5"},
    BadWidth{"?width=abc"}, BadWidth{"?width=100px"},       BadWidth{"?width=0x40"},
    BadWidth{"?width=+64"}, BadWidth{"?width=99999999999"}, BadWidth{"?width="},
};

TEST_F(WebPreview, AWidthOutOfRangeIsRefusedWithAClearError) {
  test::ServedWeb web({spool.path()}, std::nullopt, WebLimits{}, png_encoder);
  httplib::Client client = web.client();
  for (const BadWidth& row : bad_widths) {
    const auto answer = client.Get(("/preview/LINE.PLT.png" + std::string(row.query)).c_str());
    ASSERT_TRUE(answer) << row.query;
    // "?width=" carries no value: taken as none, the default.
    if (row.query == "?width=") {
      EXPECT_EQ(answer->status, paints_png ? 200 : 501) << row.query;
      continue;
    }
    EXPECT_EQ(answer->status, 400) << row.query << ": " << answer->body;
    EXPECT_NE(answer->body.find("16 to 2048"), std::string::npos) << row.query;
  }
}

TEST_F(WebPreview, AFileRewrittenBetweenTwoRequestsGivesTheNewPictureAnUnchangedOneTheKeptOne) {
  test::ServedWeb web({spool.path()}, std::nullopt, WebLimits{}, png_encoder);
  httplib::Client client = web.client();
  spool.set_mtime_epoch("LINE.PLT", 1700000000);
  const auto before = client.Get("/preview/LINE.PLT.svg");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200);
  EXPECT_NE(before->body.find("data-pen=\"1\""), std::string::npos);

  // Changed behind the cache's back (same inode, size and write time): a page loaded again
  // is answered from memory, not read and drawn anew.
  spool.write("LINE.PLT", "IN;SP3;PU0,0;PD4000,4000;PU;");
  spool.set_mtime_epoch("LINE.PLT", 1700000000);
  const auto kept = client.Get("/preview/LINE.PLT.svg");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, before->body);

  // Rewritten to the same size under the same name: only the write time tells.
  spool.write("LINE.PLT", "IN;SP2;PU0,0;PD4000,4000;PU;");
  spool.set_mtime_epoch("LINE.PLT", 1700000001);
  const auto after =
      client.Get("/preview/LINE.PLT.svg", {{"If-None-Match", before->get_header_value("ETag")}});
  ASSERT_TRUE(after);
  ASSERT_EQ(after->status, 200) << "the old picture's ETag must not match the new file";
  EXPECT_NE(after->body.find("data-pen=\"2\""), std::string::npos) << after->body;
  EXPECT_EQ(after->body.find("data-pen=\"1\""), std::string::npos);
  EXPECT_NE(after->get_header_value("ETag"), before->get_header_value("ETag"));

  if (!paints_png) return;
  const auto small = client.Get("/preview/LINE.PLT.png?width=64");
  spool.write("LINE.PLT", "IN;SP2;PU0,0;PD4000,4000;PD0,4000,0,0;PU;");
  const auto redrawn = client.Get("/preview/LINE.PLT.png?width=64");
  ASSERT_TRUE(small && redrawn);
  EXPECT_NE(small->body, redrawn->body);
}

TEST_F(WebPreview, AChainedJobShowsItsPlotOrderFileWhileItExistsElseItsSubPictures) {
  spool.write("PART.001", "IN;SP1;PU0,0;PD400,0;");
  spool.write("PART.002", "IN;SP2;PU0,0;PD0,400;");
  spool.write("PART.003", "IN;SP4;PU0,0;PD400,400;");
  spool.write("content.log", "PART.001\nLINE.PLT\n");
  test::ServedWeb web({spool.path()}, std::nullopt);
  httplib::Client client = web.client();

  const auto parts = client.Get("/preview/PART.001.svg");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->status, 200) << parts->body;
  for (const char* pen : {"data-pen=\"1\"", "data-pen=\"2\"", "data-pen=\"4\""}) {
    EXPECT_NE(parts->body.find(pen), std::string::npos) << pen << " of the sub-pictures";
  }

  spool.write("PART.0$$", "IN;SP3;PU0,0;PD400,400;");
  const auto joined = client.Get("/preview/PART.001.svg");
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->status, 200);
  EXPECT_NE(joined->body.find("data-pen=\"3\""), std::string::npos) << joined->body;
  EXPECT_EQ(joined->body.find("data-pen=\"1\""), std::string::npos) << "the plot order file only";
}

// Files that belong to a queue entry but are no entry themselves, and the entry whose file
// has gone: nothing is drawn of them.
struct NameCase {
  std::string_view what;
  std::string_view path;
  int status;
};
constexpr std::array name_cases{
    NameCase{"a sub-picture", "/preview/PART.002.svg", 404},
    NameCase{"the plot order file", "/preview/PART.0%24%24.svg", 404},
    NameCase{"a file that is not queued", "/preview/other.plt.svg", 404},
    NameCase{"a PNG of a path", "/preview/..%2fkwart.ini.png?width=64", 404},
    NameCase{"a PNG of the settings", "/preview/kwart.ini.png", 404},
    NameCase{"a PNG of a stop marker", "/preview/---------%20Stop.png", 404},
    NameCase{"a queued job whose file is gone", "/preview/GONE.PLT.svg", 404},
    NameCase{"a queued job, another room's name", "/preview/LINE.PLT.svg?plotter=Halle%203", 404},
};

TEST_F(WebPreview, NothingButACurrentJobsOwnFilesIsEverDrawn) {
  spool.write("PART.001", "IN;SP1;PU0,0;PD400,0;");
  spool.write("PART.002", "IN;SP2;PU0,0;PD0,400;");
  spool.write("PART.0$$", "IN;SP3;PU0,0;PD400,400;");
  spool.write("content.log", "PART.001\nLINE.PLT\n--------- Stop\nGONE.PLT\n");
  test::ServedWeb web({spool.path()}, std::nullopt, WebLimits{}, png_encoder);
  httplib::Client client = web.client();
  for (const NameCase& row : name_cases) {
    const auto answer = client.Get(std::string(row.path).c_str());
    ASSERT_TRUE(answer) << row.what;
    EXPECT_EQ(answer->status, row.status) << row.what << ": " << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8")
        << row.what;
  }
}

TEST_F(WebPreview, AFileBeyondTheVertexLimitIsStillDrawnAndSaysItEndsEarly) {
  std::string plot = "IN;SP1;PU0,0;PD";
  for (int i = 1; i <= 5000; ++i) {
    plot += std::to_string(i * 4) + "," + std::to_string(i % 2 ? 400 : 0) + (i < 5000 ? "," : ";");
  }
  spool.write("LINE.PLT", plot);
  WebLimits limits;
  limits.previews.max_vertices = 1000;
  test::ServedWeb web({spool.path()}, std::nullopt, limits, png_encoder);
  httplib::Client client = web.client();
  const auto svg = client.Get("/preview/LINE.PLT.svg");
  ASSERT_TRUE(svg);
  ASSERT_EQ(svg->status, 200) << svg->body;
  EXPECT_EQ(svg->get_header_value("X-Preview-Truncated"), "1");
  EXPECT_GE(parsed_paths(scratch, svg->body), 1);
  // Fewer vertices than the file holds: at most the limit's worth of numbers.
  EXPECT_LT(svg->body.size(), 1000u * 16 + 4000);
  if (paints_png) {
    const auto png = client.Get("/preview/LINE.PLT.png?width=300");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("X-Preview-Truncated"), "1");
  }
}

// One drawing at a time, of a file that takes a while: the others wait, and each must be
// let go once the picture is there.
TEST_F(WebPreview, ManyBrowsersAskingAtOnceAllGetTheSamePicture) {
  std::string plot = "IN;SP1;PU0,0;PD";
  for (int i = 1; i <= 200000; ++i)
    plot += std::to_string(i % 4000) + "," + std::to_string(i % 2800) + ",";
  plot += "0,0;";
  spool.write("LINE.PLT", plot);
  WebLimits limits;
  limits.previews.renders = 1;
  test::ServedWeb web({spool.path()}, std::nullopt, limits);
  std::vector<std::string> bodies(12);
  std::vector<std::thread> askers;
  for (std::string& body : bodies) {
    askers.emplace_back([&web, &body] {
      const auto answer = web.client().Get("/preview/LINE.PLT.svg");
      if (answer && answer->status == 200) body = answer->body;
    });
  }
  for (std::thread& asker : askers) asker.join();
  ASSERT_FALSE(bodies.front().empty());
  for (const std::string& body : bodies) EXPECT_EQ(body, bodies.front());
}

}  // namespace
}  // namespace kwart
