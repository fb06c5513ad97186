// The drawing estimate in the server and the job history it writes: what is learnt from
// which plots, what the job's estimate is before and after, and one history line per attempt.
#include "server/drawing_learning.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/job_file.h"
#include "common/job_history.h"
#include "common/plot_estimate.h"
#include "queue_fixture.h"
#include "server/queue_cycle.h"

namespace kwart {
namespace {

constexpr std::uint32_t poll_period = 10000;

// A line of `k` tenths of a metre drawn along x and the way back with the pen up.
std::string line_plot(int k) {
  return "IN;SP1;PU0,0;PD" + std::to_string(k * 4000) + ",0;PU0,0;";
}

class DrawingLearningTest : public test::ServerFixture {
 protected:
  void start_server(std::string_view extra = "") {
    write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(keeps_plotting) + "\n" +
                   std::string(extra));
    start();
  }
  // Queues NAME with `content`, lets the poll tick start it and gives the job's estimate
  // field as the window shows it.
  std::string start_plot(std::string_view name, std::string_view content) {
    spool_file(name, content);
    spool_file(std::string(name.substr(0, name.find('.'))) + ".job",
               "[DATA]\nUSER=meier\nSOURCE=CAD 3\nPAPERLENGTH=800\n");
    // One tick queues it, the next starts it.
    for (int tick = 0; tick < 2 && !server.state.plot_process; ++tick) run_for(poll_period);
    EXPECT_TRUE(server.state.plot_process.has_value()) << name;
    return window.text(ctl::remaining_time);
  }
  // Lets the running plot take `seconds` of virtual time and completes it.
  void finish_plot(int seconds, bool leave_error_log = false) {
    run_for(static_cast<std::uint32_t>(seconds) * 1000 - 500);
    end_plot(leave_error_log);
    run_for(1000);
    ASSERT_FALSE(server.state.plot_process.has_value());
  }
  std::vector<HistoryEntry> history() const { return read_history(dir).entries; }
};

TEST_F(DrawingLearningTest, AfterFivePlotsTheEstimateIsTheModelsAndFailuresTeachNothing) {
  start_server("PLOTBYTES=1000\nPLOTSECONDS=100\nPLOTMMETER=1000\n");
  // Plot k takes 30 s plus 60 s per tenth of a metre there and back.
  for (int k = 1; k <= 5; ++k) {
    const std::string name = "P" + std::to_string(k) + ".PLT";
    start_plot(name, line_plot(k));
    // Until five plots are learnt, the byte rate of the statistics stands.
    EXPECT_EQ(server.job.estimate_seconds, byte_estimate(server.settings, server.job.size)) << name;
    finish_plot(30 + 60 * k);
  }
  EXPECT_EQ(server.estimator.samples().size(), 5u);
  ASSERT_TRUE(server.estimator.model().usable());
  const std::string stored =
      ini_read_string(dir, "kwart.ini", "KWART", "ESTIMATESAMPLES", "", estimate_text_max);
  EXPECT_EQ(stored, server.estimator.to_text());
  ASSERT_TRUE(read_drawing_model(dir).has_value());
  // The old keys go on as before.
  EXPECT_GT(setting("PLOTSECONDS"), 100);

  // A plot of three tenths, written with many more bytes: the model's 210 s, not the byte
  // rate's.
  std::string padded = line_plot(3);
  for (int k = 0; k < 60; ++k) padded += "PU;";
  start_plot("Q.PLT", padded);
  const std::int32_t bytes_say = byte_estimate(server.settings, server.job.size);
  EXPECT_NEAR(server.job.estimate_seconds, 30 + 60 * 3, 3);
  EXPECT_GT(std::abs(bytes_say - server.job.estimate_seconds), 20);
  // It fails: no sample, nothing written.
  finish_plot(500, /*leave_error_log=*/true);
  EXPECT_EQ(server.estimator.samples().size(), 5u);
  EXPECT_EQ(ini_read_string(dir, "kwart.ini", "KWART", "ESTIMATESAMPLES", "", estimate_text_max),
            stored);

  // A plot that the device-not-ready question held up is no sample either.
  server.settings.plotting_active = 1;
  window.list(ctl::queue_list).reset();
  std::remove(spool.file("Q.PLT").c_str());
  start_plot("R.PLT", line_plot(2));
  server.port_state.device_asked = true;
  finish_plot(900);
  EXPECT_EQ(server.estimator.samples().size(), 5u);

  // A server started anew reads what was learnt.
  Server again(server.env);
  load_estimator(again);
  EXPECT_EQ(again.estimator.to_text(), server.estimator.to_text());
}

TEST_F(DrawingLearningTest, WithoutStatisticsTheEstimateIsUnknown) {
  start_server();
  EXPECT_EQ(start_plot("A.PLT", line_plot(1)), "?");
  EXPECT_FALSE(server.job.estimate_known);
  run_for(50000);
  // No overrun can be judged without an estimate.
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  EXPECT_EQ(window.text(ctl::remaining_time), "?");
}

TEST_F(DrawingLearningTest, TheHistoryFileIsNeverAJob) {
  EXPECT_FALSE(is_job_file("history.jsonl", false));
  EXPECT_FALSE(is_job_file("HISTORY.JSONL", true));
  EXPECT_TRUE(is_job_file("PLAN.JSO", false));  // only the history's own extension is kept out
  start_server();
  spool_file("history.jsonl", "{}\n");
  run_for(poll_period);
  EXPECT_TRUE(queue().empty());
  EXPECT_FALSE(server.state.plot_process.has_value());
}

TEST_F(DrawingLearningTest, TheTimeLeftFollowsTheBytesTheDeviceTook) {
  struct Row {
    std::string_view name;
    std::int32_t estimate;
    std::int64_t sent;  // < 0: a plot command
    std::uint32_t elapsed_ms;
    std::int32_t remaining;
  };
  static constexpr std::array rows = {
      Row{"plot command", 100, -1, 30000, 70},
      Row{"plot command overrun", 10, -1, 25000, -15},
      Row{"output just begun", 100, 10, 5000, 99},
      Row{"half sent after 80 s", 100, 500, 80000, 80},
      Row{"half sent faster than thought", 100, 500, 20000, 20},
      Row{"all sent", 100, 1000, 50000, 0},
  };
  for (const Row& row : rows) {
    server.job.estimate_seconds = row.estimate;
    server.job.size = 1000;
    server.job.start_tick = clock.tick_ms();
    server.port_state.bytes_sent = row.sent;
    clock.advance(row.elapsed_ms);
    EXPECT_EQ(job_remaining_seconds(server), row.remaining) << row.name;
  }
}

TEST_F(DrawingLearningTest, PlotsFasterThanTheLineAreNoSamples) {
  server.job.drawing = MeasuredDrawing{DrawingFeatures{1, 1, 0, 1, 10, 10}, 0.5, 9600};
  server.job.line_seconds = 10;  // 9600 bytes at 9600 baud
  learn_from_job(server, 1.0);   // a buffer took the bytes: the sender's time
  EXPECT_TRUE(server.estimator.samples().empty());
  learn_from_job(server, 40.0);
  EXPECT_EQ(server.estimator.samples().size(), 1u);
}

// --- one history line per attempt --------------------------------------------------------

struct OutcomeRow {
  std::string_view name;
  PlotOutcome outcome;
  std::string_view error;  // a part of the error text; empty: none
};

constexpr std::array outcome_rows = {
    OutcomeRow{"plotted", PlotOutcome::plotted, ""},
    OutcomeRow{"failed", PlotOutcome::failed, "error.log"},
    OutcomeRow{"cancelled", PlotOutcome::cancelled, ""},
    OutcomeRow{"given up", PlotOutcome::given_up, "error.log"},
    OutcomeRow{"start failure", PlotOutcome::start_failure, "could not start"},
};

class HistoryOutcomeTest : public DrawingLearningTest,
                           public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(HistoryOutcomeTest, EveryAttemptLeavesOneLine) {
  const OutcomeRow& row = GetParam();
  if (row.outcome == PlotOutcome::start_failure) {
    write_settings("ACTIVE=1\nSETTLESECONDS=0\nPLOTBYTES=100\nCOMMAND=" + tools.file("none") +
                   " %d\n");
    start();
    spool_file("A.PLT", line_plot(2));
    spool_file("A.job", "[DATA]\nUSER=meier\nSOURCE=CAD 3\nPAPERLENGTH=800\n");
    run_for(2 * poll_period);
  } else {
    start_server("PLOTBYTES=100\n");
    start_plot("A.PLT", line_plot(2));
    if (row.outcome == PlotOutcome::cancelled) server.state.cancel_request = true;
    if (row.outcome == PlotOutcome::given_up) {
      server.state.retry_count = retry_limit;
      server.state.retry_timer_running = true;
    }
    finish_plot(75, row.outcome == PlotOutcome::failed || row.outcome == PlotOutcome::given_up);
  }
  const std::vector<HistoryEntry> lines = history();
  ASSERT_EQ(lines.size(), 1u) << row.name;
  const HistoryEntry& e = lines.front();
  EXPECT_EQ(e.outcome, row.outcome) << row.name;
  EXPECT_EQ(e.entry, "A.PLT") << row.name;
  EXPECT_EQ(e.user, "meier") << row.name;
  EXPECT_EQ(e.source, "CAD 3") << row.name;
  EXPECT_EQ(e.bytes, static_cast<std::int64_t>(line_plot(2).size())) << row.name;
  ASSERT_TRUE(e.drawing.has_value()) << row.name;
  EXPECT_NEAR(e.drawing->pen_down_m, 0.2, 1e-6) << row.name;
  EXPECT_NEAR(e.drawing->pen_up_m, 0.2, 1e-6) << row.name;
  EXPECT_EQ(e.drawing->segments, 1) << row.name;
  EXPECT_EQ(e.start.substr(0, 10), "2026-12-21") << row.name;
  EXPECT_EQ(e.device.find(' '), std::string::npos) << row.name << ": the program only";
  EXPECT_FALSE(e.device.empty()) << row.name;
  EXPECT_FALSE(e.end.empty()) << row.name;
  if (row.error.empty()) {
    EXPECT_EQ(e.error, "") << row.name;
  } else {
    EXPECT_NE(e.error.find(row.error), std::string::npos) << row.name << ": " << e.error;
  }
  if (row.outcome == PlotOutcome::start_failure) {
    EXPECT_LT(e.seconds, 1.0) << row.name;
  } else {
    EXPECT_NEAR(e.seconds, 75, 1.0) << row.name;
    EXPECT_TRUE(e.estimate_seconds.has_value()) << row.name;
  }
  if (row.outcome == PlotOutcome::given_up) {
    EXPECT_EQ(e.retries, retry_limit) << row.name;
  }
  // kwart.log has its one line per attempt as before.
  EXPECT_TRUE(spool.exists("kwart.log")) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HistoryOutcomeTest, ::testing::ValuesIn(outcome_rows),
                         [](const auto& info) {
                           std::string name(info.param.name);
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kwart
