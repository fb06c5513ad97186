// The fast plot analysis against the plain byte-by-byte reference: the same figures, bit for
// bit, and the same point N left behind, for real plot files and for random HP-GL/2-like
// bytes, read whole from a file and in small pieces from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/plot_analysis.h"
#include "common/plot_analysis_reference.h"
#include "common/plot_analysis_split.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::string_view_literals;

std::array<std::uint32_t, 7> fingerprint(const PlotAnalysis& r, const AnalysisState& s) {
  return {
      std::bit_cast<std::uint32_t>(r.pen_down_mm),  std::bit_cast<std::uint32_t>(r.pen_up_mm),
      static_cast<std::uint32_t>(r.pen_selections), static_cast<std::uint32_t>(r.frame_advances),
      std::bit_cast<std::uint32_t>(r.paper_mm),     std::bit_cast<std::uint32_t>(s.n.x),
      std::bit_cast<std::uint32_t>(s.n.y)};
}

// Feeds `bytes` through a pipe in pieces of 1 to `max_piece` bytes, so the analysis sees
// commands split at every kind of place.
PlotAnalysis analyse_through_pipe(const Bytes& bytes, AnalysisState& state, std::size_t max_piece,
                                  unsigned seed) {
  std::array<int, 2> fds{};
  EXPECT_EQ(::pipe(fds.data()), 0);
  std::thread writer([&bytes, max_piece, seed, out = fds[1]] {
    std::mt19937 rng(seed);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + rng() % max_piece);
      const ssize_t put = ::write(out, bytes.data() + at, piece);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(out);
  });
  PlotAnalysis results;
  analyse_plot_file(fds[0], state, results);
  // The analysis may stop early; take the rest so the writer can finish.
  std::array<char, 4096> rest{};
  while (::read(fds[0], rest.data(), rest.size()) > 0) {
  }
  writer.join();
  ::close(fds[0]);
  return results;
}

void expect_same(const Bytes& bytes, std::string_view what, std::size_t max_piece = 0,
                 unsigned seed = 1) {
  AnalysisState ref_state;
  ref_state.n = PlotPoint{1.5f, -2.25f};
  AnalysisState fast_state = ref_state;
  PlotAnalysis ref;
  analyse_plot_bytes_reference(bytes, ref_state, ref);

  PlotAnalysis fast;
  if (max_piece == 0) {
    test::TempDir dir;
    dir.write("T.PLT", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const int fd = ::open(dir.file("T.PLT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    analyse_plot_file(fd, fast_state, fast);
    ::close(fd);
  } else {
    fast = analyse_through_pipe(bytes, fast_state, max_piece, seed);
  }
  EXPECT_EQ(fingerprint(fast, fast_state), fingerprint(ref, ref_state))
      << what << ": fast " << fast.pen_down_mm << " " << fast.pen_up_mm << " "
      << fast.pen_selections << " " << fast.frame_advances << " " << fast.paper_mm << ", reference "
      << ref.pen_down_mm << " " << ref.pen_up_mm << " " << ref.pen_selections << " "
      << ref.frame_advances << " " << ref.paper_mm;
}

// The same, the file cut into chunks of `chunk_bytes` and scanned by `workers` threads, from
// the descriptor's position `skip` on.
void expect_same_split(const Bytes& bytes, std::string_view what, AnalysisSplit split,
                       std::size_t skip = 0) {
  AnalysisState ref_state;
  ref_state.n = PlotPoint{1.5f, -2.25f};
  AnalysisState split_state = ref_state;
  PlotAnalysis ref;
  analyse_plot_bytes_reference(std::span(bytes).subspan(std::min(skip, bytes.size())), ref_state,
                               ref);
  test::TempDir dir;
  dir.write("T.PLT", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const int fd = ::open(dir.file("T.PLT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, static_cast<off_t>(skip), SEEK_SET), static_cast<off_t>(skip));
  PlotAnalysis split_results;
  EXPECT_TRUE(analyse_plot_file_split(fd, split_state, split_results, split));
  ::close(fd);
  EXPECT_EQ(fingerprint(split_results, split_state), fingerprint(ref, ref_state))
      << what << " in chunks of " << split.chunk_bytes << " by " << split.workers
      << " threads: " << split_results.pen_down_mm << " " << split_results.pen_up_mm << " "
      << split_results.pen_selections << " " << split_results.frame_advances << " "
      << split_results.paper_mm << ", reference " << ref.pen_down_mm << " " << ref.pen_up_mm << " "
      << ref.pen_selections << " " << ref.frame_advances << " " << ref.paper_mm;
}

// Cuts from every byte to beyond the read block, by one thread and by several, so that every
// kind of state is handed from one chunk to the next.
constexpr std::array<AnalysisSplit, 10> kSplits{{{1, 1},
                                                 {1, 3},
                                                 {2, 2},
                                                 {3, 4},
                                                 {7, 2},
                                                 {31, 3},
                                                 {127, 2},
                                                 {128, 5},
                                                 {1000, 3},
                                                 {300 * 1024, 4}}};

// The file's bytes, unpacked when it is gzipped (as some of hp2xx's samples are).
Bytes read_maybe_gzipped(const std::filesystem::path& path) {
  Bytes out;
  FILE* in = ::popen(("zcat -f '" + path.string() + "' 2>/dev/null").c_str(), "r");
  if (in == nullptr) return out;
  std::array<unsigned char, 65536> block{};
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), in);
    if (got == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
  }
  ::pclose(in);
  return out;
}

// Pieces that plot files are made of, in both cases, with the separators and numbers that
// the pair reader treats specially.
constexpr std::array<std::string_view, 48> kPieces{
    "PA",        "PD",         "PU",
    "SP",        "FR",         "PG",
    "IN",        "PR",         "BP",
    "PS",        "VS",         "IW",
    "LT",        "pa",         "pd",
    "pu",        "sp",         "in",
    "fr",        "LB",         "PE",
    "DI",        ";",          "\n",
    "\r",        ",",          " ",
    "-",         "+",          ".",
    "0",         "7",          "42",
    "-3",        "1234",       "99999",
    "123456789", "1234567890", "12345678901234567890123",
    "\xe0",      "\xff",       "\x9a",
    "\0"sv,      "<=>",        "\x03",
    ",,",        "  ",         "PA1,2;"};

Bytes random_plot(std::mt19937& rng, std::size_t pieces) {
  Bytes out;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (rng() % 50 == 0) {
      // A run of arbitrary bytes, as PE data or a label holds them.
      const std::size_t run = rng() % 200;
      for (std::size_t k = 0; k < run; ++k) out.push_back(static_cast<unsigned char>(rng()));
      continue;
    }
    const std::string_view piece = kPieces[rng() % kPieces.size()];
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

TEST(PlotAnalysisDifferential, RandomPlotsGiveTheReferenceFigures) {
  std::mt19937 rng(16);
  for (int round = 0; round < 400; ++round) {
    const Bytes bytes = random_plot(rng, 1 + rng() % 400);
    expect_same(bytes, "random plot " + std::to_string(round));
  }
}

TEST(PlotAnalysisDifferential, CommandsSplitAcrossReadsGiveTheReferenceFigures) {
  std::mt19937 rng(61);
  for (int round = 0; round < 40; ++round) {
    const Bytes bytes = random_plot(rng, 2000 + rng() % 4000);
    expect_same(bytes, "piecewise random plot " + std::to_string(round), 1 + rng() % 300,
                static_cast<unsigned>(round));
  }
}

TEST(PlotAnalysisDifferential, LargePlotsAcrossBlocksGiveTheReferenceFigures) {
  std::mt19937 rng(7);
  // Several read blocks of commands that stay below the command limit.
  Bytes bytes;
  while (bytes.size() < 300 * 1024) {
    Bytes part = random_plot(rng, 200);
    std::erase(part, static_cast<unsigned char>(0xe0));
    bytes.insert(bytes.end(), part.begin(), part.end());
    bytes.push_back(';');
  }
  expect_same(bytes, "large random plot");
  std::string poly = "IN;SP1;";
  for (int line = 0; line < 20000; ++line) {
    poly += "PU" + std::to_string(line % 977) + "," + std::to_string(line % 313) + ";PD";
    for (int k = 0; k < 8; ++k) {
      poly += (k ? "," : "") + std::to_string((line * 7 + k * 13) % 10007) + "," +
              std::to_string(-(line + k) % 503);
    }
    poly += line % 3 ? ";\n" : ";";
  }
  expect_same(Bytes(poly.begin(), poly.end()), "polylines");
}

// Commands in the shapes that the one-pass reading takes and in the shapes next to them that
// it must leave to the whole-text reading, each repeated with every line end and case, so that
// the file is long enough for the vector search and every command has data behind it.
TEST(PlotAnalysisDifferential, CommandShapesGiveTheReferenceFigures) {
  static constexpr std::array<std::string_view, 52> kShapes{"PA1234,5678",
                                                            "PA-12,-3456",
                                                            "PA 12,34",
                                                            "PA   12,34",
                                                            "PA         9,9",
                                                            "PA1 2,40",
                                                            "PA 40 ,80",
                                                            "PA12 34",
                                                            "PA-12 -34",
                                                            "PA 12 34",
                                                            "PA12 34,56",
                                                            "PA12  34",
                                                            "PA10.5,20",
                                                            "PA-5653.52 3849.9",
                                                            "PA12,34,56,78",
                                                            "PA12,34 56",
                                                            "PA12,34-",
                                                            "PA12,34-5",
                                                            "PA12,-",
                                                            "PA12,",
                                                            "PA,12",
                                                            "PA--1,2",
                                                            "PA+1,2",
                                                            "PA1,+2",
                                                            "PA1234567,7654321",
                                                            "PA12345678,1",
                                                            "PA1,123456789",
                                                            "PA1234567890,1",
                                                            "PA00000000000000000001,2",
                                                            "PA1,2X",
                                                            "PA1,2PD3,4",
                                                            "PA1,2SPD",
                                                            "PUPA1,2",
                                                            "PDPU",
                                                            "PD;PA1,2",
                                                            "PU3,4PA",
                                                            "PD 9,-9, 9, 9,-9",
                                                            "PA 1.5,2",
                                                            "PA1.5 2.5",
                                                            "PA-9 -9.9",
                                                            "PA9.9 -9",
                                                            "PA1.,2",
                                                            "PA1.5,2.5,3",
                                                            "PA1.5 2,3",
                                                            "PA1.5 2.5,3",
                                                            "PA1.5 2.5X",
                                                            "PA 1.5 2",
                                                            "PA1.5,2,3",
                                                            "PA10.5,20X",
                                                            "SP1PD40,40",
                                                            "IN",
                                                            "PG"};
  static constexpr std::array<std::string_view, 5> kEnds{";", ";\n", "\n", "\r\n", ""};
  for (const std::string_view shape : kShapes) {
    for (const std::string_view line_end : kEnds) {
      for (const bool lower : {false, true}) {
        std::string plot = "IN;SP1;PU0,0;PD;";
        for (int i = 0; i < 40; ++i) {
          std::string command(shape);
          if (lower) {
            for (char& c : command)
              c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          }
          plot += command;
          plot += line_end;
          // Pen moves in between, so that the pairs read count in both lengths.
          plot += i % 3 == 0 ? "PU;" : i % 3 == 1 ? "PD;" : "PA7,9;";
        }
        expect_same(Bytes(plot.begin(), plot.end()), std::string(shape) + " ended by '" +
                                                         std::string(line_end) + "'" +
                                                         (lower ? " in lower case" : ""));
      }
    }
  }
}

// Blanks in front of a pair can make a command of 127 characters, which stops the analysis.
TEST(PlotAnalysisDifferential, BlanksInFrontOfAPairCountTowardsTheCommandLimit) {
  for (const std::size_t blanks : {7, 8, 9, 60, 116, 117, 118, 119, 120, 123, 124, 125}) {
    std::string plot;
    for (int i = 0; i < 4; ++i) plot += "PU;PA" + std::string(blanks, ' ') + "195,6707;\n";
    plot += "PU;PA1,2;PD;PA300,4;PU;SP2;" + std::string(256, ';');
    expect_same(Bytes(plot.begin(), plot.end()), std::to_string(blanks) + " blanks");
  }
}

TEST(PlotAnalysisDifferential, LongRandomPlotsGiveTheReferenceFigures) {
  std::mt19937 rng(160);
  for (int round = 0; round < 300; ++round) {
    const Bytes bytes = random_plot(rng, 500 + rng() % 2500);
    expect_same(bytes, "long random plot " + std::to_string(round));
  }
}

TEST(PlotAnalysisSplit, RandomPlotsCutIntoChunksGiveTheReferenceFigures) {
  std::mt19937 rng(1616);
  for (int round = 0; round < 120; ++round) {
    const Bytes bytes = random_plot(rng, 1 + rng() % 1500);
    for (const AnalysisSplit& split : kSplits) {
      expect_same_split(bytes, "random plot " + std::to_string(round), split);
    }
  }
}

// Plots made so that each piece of the walk's state crosses cuts: a polyline longer than many
// chunks, frames and pen selections on both sides, points only half known behind a cut, a
// command too long in a later chunk, and runs without any terminator.
TEST(PlotAnalysisSplit, StateCrossingCutsGivesTheReferenceFigures) {
  auto repeat = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  std::string long_line = "IN;SP1;PU5,5;PD;";
  for (int i = 0; i < 3000; ++i) {
    long_line += "PA" + std::to_string(i * 7 % 1009) + "," + std::to_string(i * 13 % 2003) + ";";
  }
  long_line += "PU;";
  std::string frames = "IN;SP1;";
  for (int i = 0; i < 400; ++i) {
    frames += "PU" + std::to_string(-i * 3) + ",0;PD" + std::to_string(i * 11) + ",4;PA" +
              std::to_string(i) + ",9;" + (i % 7 == 0 ? "FR;" : "") + (i % 5 == 0 ? "SP2;" : "");
  }
  std::string half_points = "IN;PU1,1;PD;";
  for (int i = 0; i < 500; ++i) {
    half_points += (i % 2 ? "PA," : "PA") + std::to_string(i) + (i % 3 ? ",8;" : ";") +
                   (i % 4 ? "PD 3;" : "PU;") + "PUX,4;";
  }
  const std::array<std::pair<std::string_view, std::string>, 8> plots{{
      {"a polyline over many chunks", long_line},
      {"frames and pens on both sides of cuts", frames},
      {"points half read behind cuts", half_points},
      {"a command too long in a later chunk", repeat("PU;PA10,20;PD;PA30,40;", 200) + "PA" +
                                                  std::string(200, '1') +
                                                  repeat("PU;PA50,60;PD;PA1,2;SP1;", 100)},
      {"PE data without terminators", "IN;SP1;PU0,0;PD;PA4,4;" +
                                          repeat("PEabcdefghijklmnopqrstuvwxyzPAPDPU", 300) +
                                          ";PA9,9;PU;PA1,1;"},
      {"no terminator at all", repeat("PUPA12 34PDPA56 78PAPA-9 9", 400)},
      {"line ends only", repeat("PU\nPA3,4\r\nPD\nPA-5,6\n\n\r", 300)},
      {"pen down before the first cut only", "SP1;PD;PA1,1;" + repeat("PA2,2;PA3,-3;", 400)},
  }};
  for (const auto& [what, plot] : plots) {
    const Bytes bytes(plot.begin(), plot.end());
    for (const AnalysisSplit& split : kSplits) expect_same_split(bytes, what, split);
  }
}

TEST(PlotAnalysisSplit, AnalysisFromTheDescriptorsPositionGivesTheFiguresOfTheRest) {
  std::mt19937 rng(99);
  const Bytes bytes = random_plot(rng, 3000);
  for (const std::size_t skip : {std::size_t{1}, std::size_t{2}, bytes.size() / 3, bytes.size()}) {
    for (const AnalysisSplit& split : {AnalysisSplit{5, 3}, AnalysisSplit{64, 2}}) {
      expect_same_split(bytes, "from byte " + std::to_string(skip), split, skip);
    }
  }
}

// Every sample plot that hp2xx ships and every plot gnuplot's HP-GL terminals draw.
TEST(PlotAnalysisDifferential, RealPlotFilesGiveTheReferenceFigures) {
  int files = 0;
  const std::filesystem::path samples = "/usr/share/doc/hp2xx/hp-tests";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(samples, ec)) {
    const Bytes bytes = read_maybe_gzipped(entry.path());
    if (bytes.empty()) continue;
    expect_same(bytes, entry.path().string());
    expect_same(bytes, entry.path().string() + " in pieces", 97);
    expect_same_split(bytes, entry.path().string(), AnalysisSplit{61, 4});
    ++files;
  }
  if (std::system("command -v gnuplot >/dev/null 2>&1") == 0) {
    test::TempDir dir;
    for (const std::string_view term : {"hpgl", "pcl5"}) {
      const std::string script = dir.file("plot.gp");
      std::ofstream(script) << "set terminal " << term << "\nset output '" << dir.file("out.plt")
                            << "'\nset isosamples 30\nset hidden3d\n"
                               "splot sin(sqrt(x*x+y*y))/sqrt(x*x+y*y)\n"
                               "plot sin(x), cos(x) with points\n";
      ASSERT_EQ(std::system(("gnuplot '" + script + "' 2>/dev/null").c_str()), 0) << term;
      std::ifstream in(dir.file("out.plt"), std::ios::binary);
      const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
      ASSERT_FALSE(bytes.empty()) << term;
      expect_same(bytes, std::string("gnuplot ") + std::string(term));
      expect_same_split(bytes, std::string("gnuplot ") + std::string(term), AnalysisSplit{997, 4});
      ++files;
    }
  }
  if (files == 0) GTEST_SKIP() << "no hp2xx samples and no gnuplot on this machine";
}

}  // namespace
}  // namespace kwart
