#include "sim/pty_plotter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/port_output.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace kwart::sim {
namespace {

using test::TempDir;

// A zigzag of 7 mm pen-down strokes, each a command of its own: the mechanics take about
// twice as long as the line for each, so the buffer fills again and again.
std::string zigzag_plot(std::size_t size) {
  std::string data = "IN;SP1;PU0,0;PD;";
  for (int i = 0; data.size() < size; ++i) {
    data += "PA" + std::to_string((i % 200) * 200) + "," + std::to_string((i % 2) * 200) + ";";
  }
  data.resize(size - 4);
  while (!data.empty() && data.back() != ';') data.pop_back();
  data += "PU;";
  data.append(size - data.size(), ' ');
  return data;
}

// The plotter running in a thread of its own, and what it reported.
class RunningPlotter {
 public:
  explicit RunningPlotter(PlotterParams params) : plotter_(std::move(params)) {
    std::string error;
    ok_ = plotter_.open(error);
    EXPECT_TRUE(ok_) << error;
    if (ok_) {
      thread_ = std::thread([this] {
        plotter_.run(stop_, [this](const PlotReport& r) {
          std::lock_guard lock(mutex_);
          reports_.push_back(r);
          changed_.notify_all();
        });
      });
    }
  }
  ~RunningPlotter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& line() const { return plotter_.line_path(); }

  // The next plot's report; a bound of a minute keeps a broken plotter from hanging the
  // suite (the plots here take a second or two).
  [[nodiscard]] std::optional<PlotReport> next_plot() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return !reports_.empty(); })) {
      return std::nullopt;
    }
    PlotReport r = std::move(reports_.front());
    reports_.erase(reports_.begin());
    return r;
  }

 private:
  PtyPlotter plotter_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PlotReport> reports_;
};

PlotterParams fast_plotter(const TempDir& paper, Handshake handshake) {
  PlotterParams p;
  p.handshake = handshake;
  p.speed = 6000;  // the 1 MB plot takes over an hour on a real plotter
  p.idle_gap_s = 0.3;
  p.paper_dir = paper.file("paper");
  return p;
}

class PlotterLineTest : public ::testing::Test {
 protected:
  PlotterLineTest()
      : server(ServerEnv{window, dir, clock, timers, prompter, errors, nullptr, [](int) {}}) {}

  // Sends `data` as T1.PLT through the port output to COM1, which is the plotter's line.
  void send(const std::string& line, std::string_view flow, const std::string& data) {
    spool.write("kwart.ini", "[KWART]\nCOMMAND=COM1:\n[PORTS]\nCOM1=" + line +
                                 "\n[SERIALPORT]\nBAUDRATE=9600\nFLOW=" + std::string(flow) + "\n");
    spool.write("T1.PLT", data);
    PortResult result = PortResult::device_problem;
    EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
    EXPECT_EQ(result, PortResult::ok);
  }

  TempDir spool;
  TempDir paper;
  SpoolDir dir = spool.spool();
  VirtualClock clock;
  TimerQueue timers{clock};
  ScriptedPrompter prompter;
  ErrorLog errors;
  Window window;
  Server server;
};

TEST_F(PlotterLineTest, AMegabyteThroughAKilobyteBufferWithXonXoffArrivesWhole) {
  RunningPlotter plotter(fast_plotter(paper, Handshake::xon));
  ASSERT_TRUE(plotter.ok());
  const std::string data = zigzag_plot(1 << 20);
  send(plotter.line(), "256", data);  // XON/XOFF output control

  const auto report = plotter.next_plot();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->lost, 0u);
  ASSERT_EQ(report->received.size(), data.size()) << "nothing lost, nothing doubled";
  EXPECT_TRUE(report->received == data) << "bytes changed or out of order";
  EXPECT_GT(report->xoffs, 10) << "the buffer filled again and again";
  EXPECT_GE(report->seconds, report->line_seconds) << "never faster than the line";
  EXPECT_GE(report->seconds, report->mechanics.seconds);
  EXPECT_FALSE(report->paper.empty());
  EXPECT_TRUE(prompter.device_dialogs.empty());
}

TEST_F(PlotterLineTest, ASenderThatIgnoresXoffOverrunsTheBuffer) {
  struct Row {
    std::string_view name;
    Handshake handshake;
    std::string_view flow;
    bool loses;
    double speed;  // the overrun needs a sender faster than the mechanics, also when slowed
  };
  static constexpr std::array rows = {
      Row{"XON/XOFF plotter, sender with CTS only", Handshake::xon, "4", true, 150},
      Row{"plotter that holds the line when full", Handshake::cts, "4", false, 6000},
      Row{"both ways", Handshake::both, "256", false, 6000},
  };
  for (const auto& row : rows) {
    PlotterParams params = fast_plotter(paper, row.handshake);
    params.speed = row.speed;
    RunningPlotter plotter(params);
    ASSERT_TRUE(plotter.ok());
    const std::string data = zigzag_plot(100000);
    send(plotter.line(), row.flow, data);
    const auto report = plotter.next_plot();
    ASSERT_TRUE(report.has_value()) << row.name;
    EXPECT_EQ(report->received.size(), data.size()) << row.name << ": every byte came";
    EXPECT_EQ(report->lost > 0, row.loses) << row.name << ": " << report->lost << " lost";
  }
}

TEST_F(PlotterLineTest, AnswersTheQuestionsOfASender) {
  RunningPlotter plotter(fast_plotter(paper, Handshake::xon));
  ASSERT_TRUE(plotter.ok());
  const int fd = ::open(plotter.line().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Buffer space and extended status at once; identification and status once parsed.
  const std::string_view questions = "\x1b.B\x1b.OIN;OI;OS;\x1b.L";
  ASSERT_EQ(::write(fd, questions.data(), questions.size()),
            static_cast<ssize_t>(questions.size()));
  const std::string expected = "1024\r8\r1024\r7586B\r24\r";
  std::string got;
  while (got.size() < expected.size()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(got, expected);
  const auto report = plotter.next_plot();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->received, questions);
}

}  // namespace
}  // namespace kwart::sim
