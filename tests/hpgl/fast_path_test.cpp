// The interpreter reads plain vector commands in one step and, for the figures sink, sums
// them in registers; everything else goes through the byte loop and the sink's calls. The
// figures must not depend on which way a file was read: these tests compare, bit for bit,
// the figures sink fed whole (the one-step loop with inlined sums), a forwarding sink that
// the interpreter only knows as a StrokeSink (the one-step loop with calls), and the figures
// sink fed in small chunks (the byte loop, which the one-step loop needs room to bypass).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hpgl/figures.h"
#include "hpgl/interpreter.h"

namespace kwart::hpgl {
namespace {

// Known to the interpreter only as a StrokeSink, so that it takes the general way.
class ForwardingSink final : public StrokeSink {
 public:
  void frame_begin(const FrameStart& f) override { inner_.frame_begin(f); }
  void run_begin(const RunStart& s) override { inner_.run_begin(s); }
  void line_to(Point to, std::uint64_t off) override { inner_.line_to(to, off); }
  void run_end() override { inner_.run_end(); }
  void pen_up_move(Point from, Point to) override { inner_.pen_up_move(from, to); }
  void pen_selected(int pen, bool changed) override { inner_.pen_selected(pen, changed); }
  void frame_advance_command() override { inner_.frame_advance_command(); }
  void frame_end(const FrameSummary& f) override { inner_.frame_end(f); }
  void plot_end(const PlotEnd& e) override { inner_.plot_end(e); }
  [[nodiscard]] const Figures& figures() const { return inner_.figures(); }

 private:
  FiguresSink inner_;
};

Figures figures_whole(std::string_view plot) {
  FiguresSink sink;
  interpret_bytes(plot, sink);
  return sink.figures();
}

Figures figures_through_calls(std::string_view plot) {
  ForwardingSink sink;
  interpret_bytes(plot, sink);
  return sink.figures();
}

Figures figures_in_chunks(std::string_view plot, std::size_t chunk) {
  FiguresSink sink;
  Interpreter interpreter(sink);
  for (std::size_t at = 0; at < plot.size(); at += chunk) interpreter.feed(plot.substr(at, chunk));
  interpreter.finish();
  return sink.figures();
}

bool same_bounds(const Bounds& a, const Bounds& b) {
  return a.empty == b.empty && a.min_x == b.min_x && a.min_y == b.min_y && a.max_x == b.max_x &&
         a.max_y == b.max_y;
}

// Exact equality of every figure; gives the first that differs, or an empty string.
std::string first_difference(const Figures& a, const Figures& b) {
  if (a.pen_down_mm != b.pen_down_mm) return "pen_down_mm";
  if (a.pen_up_mm != b.pen_up_mm) return "pen_up_mm";
  for (std::size_t pen = 0; pen < a.pens.size(); ++pen) {
    if (a.pens[pen].pen_down_mm != b.pens[pen].pen_down_mm ||
        a.pens[pen].pen_up_mm != b.pens[pen].pen_up_mm || a.pens[pen].runs != b.pens[pen].runs)
      return "pen " + std::to_string(pen);
  }
  if (a.runs != b.runs) return "runs";
  if (a.pen_selections != b.pen_selections || a.pen_changes != b.pen_changes) return "pens";
  if (a.frames != b.frames || a.frame_advance_commands != b.frame_advance_commands) return "frames";
  if (a.frame_list.size() != b.frame_list.size()) return "frame list";
  for (std::size_t i = 0; i < a.frame_list.size(); ++i) {
    if (!same_bounds(a.frame_list[i].extent, b.frame_list[i].extent) ||
        a.frame_list[i].length_mm != b.frame_list[i].length_mm)
      return "frame " + std::to_string(i);
  }
  if (a.paper_length_mm != b.paper_length_mm || a.paper_width_mm != b.paper_width_mm)
    return "paper";
  if (a.bytes != b.bytes) return "bytes";
  return {};
}

void expect_every_way_agrees(std::string_view plot, const std::string& name) {
  const Figures whole = figures_whole(plot);
  EXPECT_EQ(first_difference(whole, figures_through_calls(plot)), "") << name << ", calls";
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
    EXPECT_EQ(first_difference(whole, figures_in_chunks(plot, chunk)), "")
        << name << ", chunks of " << chunk;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HpglFastPath, RealPlotsReadTheSameEveryWay) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KWART_SOURCE_DIR) / "fuzz" / "corpus" / "hpgl_interpreter"))
    files.push_back(entry.path());
  // hp2xx's samples, where installed (the compressed ones are left out).
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/usr/share/doc/hp2xx/hp-tests/", ec)) {
    if (entry.path().extension() != ".gz") files.push_back(entry.path());
  }
  ASSERT_GE(files.size(), 9u);
  for (const auto& path : files) {
    const std::string plot = read_file(path);
    expect_every_way_agrees(plot, path.filename().string());
    // Repeated, so that the plain commands outnumber the rest as in a real plot queue.
    std::string repeated;
    for (int i = 0; i < 4; ++i) repeated += plot;
    expect_every_way_agrees(repeated, path.filename().string() + " x4");
  }
}

TEST(HpglFastPath, HandWrittenEdgesReadTheSameEveryWay) {
  struct Case {
    std::string_view name;
    std::string_view plot;
  };
  constexpr std::array cases = {
      Case{"rotation moves the point under an open run and back",
           "IN;SP1;PD0,0,100,100;RO90;RO0;PD200,200;RO180;PD.5 1;RO;RO180;PD.5 1.25 -3 +4;"},
      Case{"a run left open by a decimal goes on plainly", "IN;SP1;PD0,0,10.5,10;PD20,20;PU;"},
      Case{"long commands across chunk ends",
           "IN;SP1;PD1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,"
           "29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54;"},
      Case{"relative moves, scaling and a pen change",
           "IN;SC0,100,0,100;SP2;PR10,10;PD;PR5,-5;SP3;PR1,1;"},
      // Label glyphs are summed apart for the figures sink unless a polygon, a window, a
      // rotation or no pen needs the general way.
      Case{"labels after a stroke, with blanks, line ends and back spaces",
           "IN;SP1;PA100,100;PD200,200;LBA1 -.\r\nx\by\x03PU;PA0,0;LBW\x03"},
      Case{"labels slanted, turned, sized by the scaling points and scaled",
           "IN;SP2;SL0.4;DI1,1;LBSlant\x03DR0,1;SR2,3;IP0,0,2000,8000;LBUp\x03"
           "SC0,100,0,100;SI0.5,0.7;LB@#&\x03"},
      Case{"labels the general way",
           "IN;SP0;LBno pen\x03SP1;IW0,0,400,400;LBclipped\x03IW;"
           "RO90;LBturned\x03RO;PM0;LBpoly\x03PM2;EP;"},
      Case{"labels with a printed terminator and symbols",
           "IN;SP1;DT*,0;LBstar*PA5,5;SM+;PA100,100,200,200;SM;LBab;PA1,1;"},
  };
  for (const auto& row : cases) {
    // Blanks behind it, so that the one-step loop has room to read every command.
    expect_every_way_agrees(std::string(row.plot) + std::string(100, ' '), std::string(row.name));
    expect_every_way_agrees(row.plot, std::string(row.name) + ", bare");
  }
}

// Plain commands as plot programs write them, with now and then what the one-step loop
// hands over to the byte loop: decimals, blanks, signs, long numbers, missing terminators,
// relative moves, scaling, windows, rotation, pens, labels and polygons.
std::string random_plot(std::mt19937& rng) {
  std::uniform_int_distribution<int> coord(-3000, 12000);
  std::uniform_int_distribution<int> pick(0, 99);
  const auto number = [&]() -> std::string {
    const int form = pick(rng);
    const int v = coord(rng);
    if (form < 85) return std::to_string(v);
    if (form < 89) return std::to_string(v) + "." + std::to_string(pick(rng));
    if (form < 92) return "+" + std::to_string(v < 0 ? -v : v);
    if (form < 94) return std::to_string(v) + "123456789";  // longer than 9 digits
    if (form < 96) return " " + std::to_string(v);
    if (form < 98) return "-0";
    return std::to_string(v) + "e";  // not a number's end
  };
  constexpr std::array others = {
      std::string_view{"SP2;"},
      std::string_view{"SP1;"},
      std::string_view{"SP0;"},
      std::string_view{"SC0,10000,0,7500;"},
      std::string_view{"SC;"},
      std::string_view{"SC0,100,0,100,1;"},
      std::string_view{"IW1000,1000,6000,5000;"},
      std::string_view{"IW;"},
      std::string_view{"RO90;"},
      std::string_view{"RO0;"},
      std::string_view{"LBAb\x03"},
      std::string_view{"DI0,1;SL0.3;LB1 2\r\n3\x03DI;SL;"},
      std::string_view{"SR1,1.5;LBx\x03SI;"},
      std::string_view{"PM0;"},
      std::string_view{"PM2;EP;"},
      std::string_view{"FR;"},
      std::string_view{"IN;"},
      std::string_view{"CI300;"},
      std::string_view{"PW0.5;"},
      std::string_view{"SC0,1e9,0,1;"},
      std::string_view{"IP0,0,4000,4000;"},
  };
  std::string plot = "IN;SP1;";
  const int commands = 200 + pick(rng) * 10;
  for (int i = 0; i < commands; ++i) {
    const int kind = pick(rng);
    if (kind < 4) {
      plot += others[static_cast<std::size_t>(pick(rng)) % others.size()];
      continue;
    }
    constexpr std::array mnemonics = {"PA", "PD", "PU", "PR", "pa", "Pd"};
    plot += mnemonics[static_cast<std::size_t>(kind < 60 ? 0 : kind % mnemonics.size())];
    const int pairs = pick(rng) < 20 ? 0 : 1 + pick(rng) % (kind < 50 ? 2 : 12);
    for (int k = 0; k < pairs; ++k) {
      if (k > 0) plot += ',';
      plot += number();
      plot += pick(rng) < 99 ? "," : "";
      plot += number();
    }
    const int end = pick(rng);
    plot += end < 90 ? ";\n" : end < 95 ? ";" : end < 98 ? "" : ", ;";
  }
  return plot;
}

TEST(HpglFastPath, RandomPlotsReadTheSameEveryWay) {
  std::mt19937 rng(20261223);
  for (int i = 0; i < 300; ++i)
    expect_every_way_agrees(random_plot(rng), "random plot " + std::to_string(i));
}

}  // namespace
}  // namespace kwart::hpgl
