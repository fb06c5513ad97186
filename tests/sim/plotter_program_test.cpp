// The program itself: its line behind a link, its report lines, its paper, --virtual.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/port_output.h"
#include "server/server.h"
#include "sim/plotter_params.h"
#include "sim/virtual_plot.h"
#include "support/temp_dir.h"

namespace kwart::sim {
namespace {

using test::TempDir;

const std::string program = std::string(KWART_BINARY_DIR) + "/bin/kwart-plotter-sim";

// The next line of the program's output, without its line end; empty at the end.
std::string next_line(FILE* out) {
  std::array<char, 4096> line{};
  if (!std::fgets(line.data(), line.size(), out)) return {};
  std::string text = line.data();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

constexpr std::string_view square = "IN;SP1;PU0,0;PD4000,0,4000,4000,0,4000,0,0;PU;SP0;";

TEST(PlotterProgram, PlotsOnItsLinkedLineAndWritesThePaper) {
  TempDir dir;
  const std::string link = dir.file("com1");
  const std::string command = program + " --link " + link + " --paper " + dir.file("paper") +
                              " --speed 1000 --idle 0.2 --plots 1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  const std::string line = next_line(out);
  EXPECT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;

  VirtualClock clock;
  TimerQueue timers{clock};
  ScriptedPrompter prompter;
  ErrorLog errors;
  Window window;
  TempDir spool;
  SpoolDir spool_dir = spool.spool();
  Server server(ServerEnv{window, spool_dir, clock, timers, prompter, errors, nullptr, [](int) {}});
  spool.write("kwart.ini",
              "[KWART]\nCOMMAND=COM1:\n[PORTS]\nCOM1=" + link + "\n[SERIALPORT]\nFLOW=256\n");
  spool.write("T1.PLT", square);
  PortResult result = PortResult::device_problem;
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));

  const std::string report = next_line(out);
  const int status = ::pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(report.rfind("plot 1: " + std::to_string(square.size()) + " bytes", 0), 0u) << report;
  EXPECT_NE(report.find("pen-down 0.400 m"), std::string::npos) << report;
  EXPECT_NE(report.find("0 lost"), std::string::npos) << report;
  EXPECT_NE(dir.read("paper/plot-0001.svg").find("<svg"), std::string::npos);
}

TEST(PlotterProgram, VirtualTimeReportsWithoutALine) {
  TempDir dir;
  dir.write("square.plt", square);
  FILE* out =
      ::popen((program + " --pen-change 7 --virtual " + dir.file("square.plt")).c_str(), "r");
  ASSERT_NE(out, nullptr);
  next_line(out);  // the heading
  const std::string line = next_line(out);
  EXPECT_EQ(::pclose(out), 0);
  PlotterParams p;
  p.pen_change_s = 7;
  const double seconds = virtual_plot(square, p).timing.seconds;
  std::array<char, 16> expected{};
  std::snprintf(expected.data(), expected.size(), "%.1f", seconds);
  EXPECT_NE(line.find(expected.data()), std::string::npos) << line << " / " << expected.data();
}

TEST(PlotterProgram, RefusesBadOptions) {
  for (const char* args : {"--baud", "--baud x", "--buffer 0", "--handshake rts", "--frobnicate",
                           "--xoff-free 600 --xon-free 500", "--virtual"}) {
    FILE* out = ::popen((program + " " + args + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(out, nullptr);
    while (!next_line(out).empty()) {
    }
    const int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
}  // namespace kwart::sim
