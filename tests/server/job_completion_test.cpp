/*
 * Checks what happens to a job once its output has ended: whether its files go, whether the entry
 * returns to the queue, and what the statistics, the log and the retry cycle show afterwards. Some
 * tests fill in server.job by hand with job_started and reach finish_job directly through
 * finish_after. Others start a server over a child process and let the virtual clock carry the job
 * from the poll tick to the watch tick. For those, settings, content file and spool files must be
 * in place before start().
 */
#include "server/job_completion.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "queue_fixture.h"
#include "server/queue_cycle.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;
// Virtual milliseconds; running the clock this far after start() reaches the poll tick that takes
// the head of the queue.
constexpr std::uint32_t poll_period = 10000;
// What setting() is expected to give for a key that was not written, far from a total the tests
// could produce.
constexpr std::int64_t missing = -999999;

class JobCompletionTest : public test::ServerFixture {
 protected:
  // A job as the runner leaves it for an output that has just started, without a process.
  void job_started(std::string_view entry, std::string_view plot_file, std::int64_t bytes,
                   float metres) {
    window.set_text(ctl::current_job, entry);
    server.job.plot_file = std::string(plot_file);
    // Taken from the virtual clock, so the milliseconds later passed to finish_after are exactly
    // the plot duration that finish_job sees.
    server.job.start_tick = clock.tick_ms();
    server.job.size = static_cast<std::int32_t>(bytes);
    server.job.counted_bytes = bytes;
    server.job.length_m = metres;
  }
  void finish_after(std::uint32_t ms) {
    clock.advance(ms);
    finish_job(server);
  }
  // Splits the log at CR LF. For "a\r\nb\r\n" the breaks are found at 1 and 4, start moves to 3
  // and then 6, and two lines result. Text after the last break is not returned, so an
  // unterminated line is missing from the count.
  std::vector<std::string> plot_log_lines() const {
    std::vector<std::string> lines;
    std::string all = spool.read("kwart.log");
    std::size_t start = 0;
    std::size_t end = all.find("\r\n");
    while (end != std::string::npos) {
      lines.push_back(all.substr(start, end - start));
      start = end + 2;
      end = all.find("\r\n", start);
    }
    return lines;
  }
  // Starts A.PLT (2000 bytes, 1.5 m of paper) through a plot command that keeps running.
  void plot_a() {
    write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
    content_file("A.PLT\nB.PLT\n");
    // The sizes and lengths here are the figures the statistics tests expect back: 2000 bytes and
    // 1500 mm.
    spool_file("A.PLT", std::string(2000, 'x'), 1700000001);
    spool_file("A.job", "[DATA]\nPAPERLENGTH=1500\n", 1700000002);
    spool_file("B.PLT", "IN;", 1700000003);
    start();
    run_for(poll_period);
    ASSERT_TRUE(server.state.plot_process.has_value());
    ASSERT_EQ(window.text(ctl::current_job), "A.PLT");
  }
};

// The totals start at 1, hence the sums: 1 + 120 s, 1 + 2000 bytes, 1 + 1500 mm. The process ends
// at 119.5 s, but the duration runs to the tick that notices it, so both the statistics and the
// log show two full minutes.
TEST_F(JobCompletionTest, PlotWithoutErrorLogDeletesTheJobAndCountsIt) {
  plot_a();
  run_for(119500);
  end_plot();
  run_for(500);  // the watch tick at 120 s sees the end

  EXPECT_FALSE(spool.exists("A.PLT"));
  EXPECT_FALSE(spool.exists("A.job"));
  EXPECT_EQ(setting("PLOTSECONDS"), 1 + 120);
  EXPECT_EQ(setting("PLOTBYTES"), 1 + 2000);
  EXPECT_EQ(setting("PLOTMMETER"), 1 + 1500);
  EXPECT_EQ(server.settings.plotting_active, 1);
  EXPECT_EQ(setting("ACTIVE"), 1);
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  EXPECT_EQ(queue(), Items{"B.PLT"});
  expect_completed_job_cleared();
  std::vector<std::string> log = plot_log_lines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(" -> A.PLT\t( 0:02:00)"), std::string::npos) << log[0];

  run_for(poll_period);  // plotting goes on with the queue
  EXPECT_EQ(window.text(ctl::current_job), "B.PLT");
}

// The plot runs as long as in the successful case, so the error log alone makes the difference. A
// failure puts the entry back in front of B.PLT, keeps both files, switches plotting off and
// starts the retry timer.
TEST_F(JobCompletionTest, PlotThatLeftErrorLogGoesBackToTheHead) {
  plot_a();
  run_for(119500);
  end_plot(/*leave_error_log=*/true);
  run_for(500);

  EXPECT_EQ(queue(), (Items{"A.PLT", "B.PLT"}));
  EXPECT_TRUE(spool.exists("A.PLT"));
  EXPECT_TRUE(spool.exists("A.job"));
  // Its mere presence marks a failure, so a log left behind would fail the next attempt as well.
  EXPECT_FALSE(spool.exists("error.log"));
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_EQ(server.settings.plotting_active, 0);
  EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED);
  EXPECT_EQ(window.state_icon(), StateIcon::error);
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_TRUE(server.state.retry_timer_running);
  EXPECT_EQ(timers.period(timer_id::retry), 30000u);
  EXPECT_EQ(server.state.retry_count, 0);
  EXPECT_EQ(setting("PLOTBYTES"), missing) << "no statistics for a failure";
  EXPECT_EQ(setting("PLOTSECONDS"), missing);
  expect_completed_job_cleared();
  EXPECT_EQ(plot_log_lines().size(), 1u) << "every completion is logged";
}

// The duration is rounded to whole seconds before it is compared with the minimum of 5: 4500 ms
// becomes 5 and passes, while 4499 ms becomes 4 and fails.
TEST_F(JobCompletionTest, PlotShorterThanMinimumSecondsFails) {
  struct Row {
    std::uint32_t ms;
    bool succeeds;
  };
  static constexpr std::array rows = {Row{4400, false}, Row{4500, true}, Row{4499, false}};
  for (const auto& [ms, succeeds] : rows) {
    // A failed row leaves its entry queued and the server stopped, so the queue, settings and
    // state start afresh for the next row.
    window.list(ctl::queue_list).reset();
    server.settings = Settings{};
    server.settings.min_seconds = 5;
    server.state = CycleState{};
    spool_file("A.PLT", "IN;");
    spool_file("A.job", "[DATA]\n");
    job_started("A.PLT", "A.PLT", 3, 0.5f);
    finish_after(ms);
    EXPECT_EQ(spool.exists("A.PLT"), !succeeds) << ms;
    EXPECT_EQ(queue().empty(), succeeds) << ms;
    EXPECT_EQ(server.state.server_state, succeeds ? ServerState::normal : ServerState::stopped)
        << ms;
    // Resetting the state clears just the flag; the timer itself lives in the timer queue and has
    // to be removed there.
    timers.kill_timer(timer_id::retry);
  }
}

// The last four characters of A.PLT are ".PLT", so A.job goes too. Those of PLAN.HPGL are "HPGL",
// without a dot, so PLAN.job stays although the plot file is deleted.
TEST_F(JobCompletionTest, JobFileGoesOnlyWithADotAmongTheLastFourCharacters) {
  struct Row {
    std::string_view plot_file;
    std::string_view job_file;
    bool job_file_deleted;
  };
  static constexpr std::array rows = {
      Row{"A.PLT", "A.job", true},
      Row{"PLAN.HPGL", "PLAN.job", false},
      Row{"Y.0$$", "Y.job", true},
      Row{"A.B", "A.job", true},
      Row{"NOTE", "NOTE.job", false},
      Row{"X.Y.PLT", "X.Y.job", true},
      Row{"ABCDEFGH", "ABCDEFGH.job", false},
  };
  for (const auto& [plot_file, job_file, job_file_deleted] : rows) {
    spool_file(plot_file, "IN;");
    spool_file(job_file, "[DATA]\n");
    job_started(plot_file, plot_file, 3, 0.5f);
    finish_after(2000);
    EXPECT_FALSE(spool.exists(plot_file)) << plot_file;
    EXPECT_EQ(spool.exists(job_file), !job_file_deleted) << plot_file;
    EXPECT_TRUE(server.job.plot_file.empty()) << plot_file;
    std::remove(spool.file(job_file).c_str());
  }
}

TEST_F(JobCompletionTest, SecondFailureKeepsTheRetryCount) {
  ASSERT_TRUE(timers.set_timer(timer_id::retry, 30000));
  server.state.retry_timer_running = true;
  server.state.retry_count = 4;
  spool_file("A.PLT", "IN;");
  // An empty file is enough, since its existence counts and not its content.
  spool.write("error.log", "");
  job_started("A.PLT", "A.PLT", 3, 0.5f);
  finish_after(3000);
  EXPECT_EQ(server.state.retry_count, 4);
  EXPECT_TRUE(server.state.retry_timer_running);
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_EQ(queue(), Items{"A.PLT"});
}

TEST_F(JobCompletionTest, SuccessStopsTheRetryCycle) {
  ASSERT_TRUE(timers.set_timer(timer_id::retry, 30000));
  server.state.retry_timer_running = true;
  server.state.retry_count = 3;
  set_state(server, ServerState::retrying);
  spool_file("A.PLT", "IN;");
  job_started("A.PLT", "A.PLT", 3, 0.5f);
  finish_after(3000);
  EXPECT_FALSE(timers.running(timer_id::retry));
  EXPECT_FALSE(server.state.retry_timer_running);
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  EXPECT_EQ(window.state_icon(), StateIcon::program);
}

class CancelledPlotTest : public JobCompletionTest, public ::testing::WithParamInterface<int> {};

// A cancel is neither success nor failure: nothing is counted, no retry starts and the server
// state stays as it was, yet plotting is switched off so the returned entry does not start again
// at once.
TEST_P(CancelledPlotTest, CancelledPlotGoesBackToTheHeadUntouched) {
  const auto state_before = static_cast<ServerState>(GetParam());
  plot_a();
  run_for(20000);
  set_state(server, state_before);
  // Copied before the cancel, because it is still needed afterwards, when plot_process may already
  // be empty.
  const int pid = *server.state.plot_process;
  prompter.answer(IDYES);  // "Plotten wirklich abbrechen?"
  ASSERT_TRUE(server.on_command(ctl::cancel_plot));
  wait_for_exit(pid);
  run_for(1000);

  EXPECT_EQ(queue(), (Items{"A.PLT", "B.PLT"}));
  EXPECT_TRUE(spool.exists("A.PLT"));
  EXPECT_TRUE(spool.exists("A.job"));
  EXPECT_EQ(setting("PLOTBYTES"), missing);
  EXPECT_EQ(setting("PLOTSECONDS"), missing);
  EXPECT_EQ(server.settings.plotting_active, 0);
  EXPECT_EQ(server.state.server_state, state_before);
  EXPECT_FALSE(timers.running(timer_id::retry));
  expect_completed_job_cleared();
}

INSTANTIATE_TEST_SUITE_P(StateBefore, CancelledPlotTest, ::testing::Values(0, 3));

// The error log outweighs the cancel request, so the retry cycle starts. The request is cleared
// all the same, or it would carry over to the next job.
TEST_F(JobCompletionTest, CancelledPlotThatLeftErrorLogCountsAsFailed) {
  spool_file("A.PLT", "IN;");
  spool.write("error.log", "");
  job_started("A.PLT", "A.PLT", 3, 0.5f);
  server.state.cancel_request = true;
  finish_after(30000);
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_TRUE(server.state.retry_timer_running);
  EXPECT_FALSE(server.state.cancel_request);
}

// Runs the built-in output from the poll tick to completion. The port maps to a path without a
// device, so no process exists and job and completion both finish within that one tick.
TEST_F(JobCompletionTest, FailedBuiltInOutputFailsTheJob) {
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=COM1:\n[PORTS]\nCOM1=" +
                 tools.file("no-such-device") + "\n");
  content_file("A.PLT\nB.PLT\n");
  spool_file("A.PLT", std::string(300, 'x'), 1700000001);
  spool_file("A.job", "[DATA]\nPAPERLENGTH=500\n", 1700000002);
  spool_file("B.PLT", "IN;", 1700000003);
  start();
  run_for(poll_period);

  ASSERT_FALSE(prompter.boxes.empty());
  EXPECT_EQ(prompter.boxes[0].caption, "Error E10");
  EXPECT_TRUE(spool.exists("A.PLT"));
  EXPECT_TRUE(spool.exists("A.job"));
  EXPECT_EQ(setting("PLOTBYTES"), missing) << "nothing was sent, nothing counts";
  EXPECT_EQ(setting("PLOTSECONDS"), missing);
  EXPECT_EQ(setting("PLOTMMETER"), missing);
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_EQ(setting("ACTIVE"), 0);
  EXPECT_TRUE(server.state.retry_timer_running);
  // Back at the head, not at the end of the queue.
  EXPECT_EQ(queue(), (Items{"A.PLT", "B.PLT"}));
  expect_completed_job_cleared();
  EXPECT_EQ(plot_log_lines().size(), 1u) << "every completion is logged";
}

// A size of -1 means unknown. Added blindly it would turn 1000 into 999, so the byte total is left
// alone, while seconds (1 + 10) and metres (0.001 + 2.0, written as 2001 mm) still grow.
TEST_F(JobCompletionTest, UnknownSizeNeverLowersTheByteTotal) {
  server.settings.plot_bytes = 1000.0f;
  server.settings.plot_seconds = 1.0f;
  server.settings.plot_metres = 0.001f;
  job_started("Y.001", "", -1, 2.0f);
  server.job.size = -1;
  finish_after(10000);
  EXPECT_EQ(setting("PLOTBYTES"), 1000);
  EXPECT_EQ(setting("PLOTSECONDS"), 11);
  EXPECT_EQ(setting("PLOTMMETER"), 2001);
}

TEST_F(JobCompletionTest, ChainedJobCountsThePlotOrderFile) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  spool_file("Y.001", std::string(400, 'a'), 1700000001);
  spool_file("Y.002", std::string(600, 'b'), 1700000002);
  spool_file("Y.job", "[DATA]\nPAPERLENGTH=2000\n", 1700000003);
  content_file("Y.001\n");
  start();
  run_for(poll_period);
  ASSERT_TRUE(server.state.plot_process.has_value());
  EXPECT_EQ(window.text(ctl::current_job), "Y.001");
  EXPECT_EQ(server.job.plot_file, "Y.0$$");
  // Long enough for further poll ticks to scan the directory while Y.0$$ lies there; the 1000
  // bytes counted later are its 400 + 600.
  run_for(20000);
  EXPECT_TRUE(queue().empty()) << "neither the plot order file nor a sub-picture is queued";
  end_plot();
  run_for(1000);

  EXPECT_EQ(setting("PLOTBYTES"), 1 + 1000);
  EXPECT_EQ(setting("PLOTSECONDS"), 1 + 21);
  EXPECT_EQ(setting("PLOTMMETER"), 1 + 2000);
  EXPECT_FALSE(spool.exists("Y.0$$"));
  EXPECT_FALSE(spool.exists("Y.job"));
}

// Both totals exceed 2147483647, the largest signed 32-bit value. They are also multiples of 256,
// the spacing of floats in this range, so the float total holds 3000000000 and 4000000000 without
// rounding and the file can be compared exactly.
TEST_F(JobCompletionTest, ByteTotalBeyond32BitsIsWrittenExactly) {
  write_settings("PLOTBYTES=3000000000\nPLOTSECONDS=1\n");
  start();
  ASSERT_EQ(server.settings.plot_bytes, 3e9f);
  job_started("BIG.PLT", "", 1000000000, 1.0f);
  finish_after(2000);
  EXPECT_EQ(setting("PLOTBYTES"), 4000000000LL);
  EXPECT_EQ(setting("PLOTSECONDS"), 3);
}

}  // namespace
}  // namespace kwart
