// What the front ends do about stop signals, and the signals themselves raised in this
// process.
#include "server/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "queue_fixture.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

struct Row {
  const char* name;
  int signals;
  bool runner_busy;
  bool plot_process;
  bool transfer_open;
  bool aborted_before;
  StopStep step;
  bool aborted_after;
};

constexpr std::array<Row, 11> rows = {{
    {"no signal", 0, false, false, false, false, StopStep::go_on, false},
    {"idle", 1, false, false, false, false, StopStep::close, false},
    {"plot command runs", 1, false, true, false, false, StopStep::go_on, false},
    {"transfer runs", 1, true, false, true, false, StopStep::go_on, false},
    {"second, idle", 2, false, false, false, false, StopStep::close, false},
    {"second, plot command", 2, false, true, false, false, StopStep::end_now, false},
    {"second, job start without window", 2, true, false, false, false, StopStep::end_now, false},
    {"second, transfer", 2, true, false, true, false, StopStep::abort_output, true},
    {"third, transfer still ending", 3, true, false, true, true, StopStep::go_on, true},
    {"after the abort the job is over", 2, false, false, false, true, StopStep::close, true},
    {"after the abort the runner winds up", 2, true, false, false, true, StopStep::go_on, true},
}};

TEST(StopSignals, EachSituationHasItsStep) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  Window window;
  VirtualClock clock;
  TimerQueue timers(clock);
  ScriptedPrompter prompter;
  ErrorLog errors;
  Server server(ServerEnv{window, dir, clock, timers, prompter, errors, nullptr, [](int) {}});
  for (const Row& row : rows) {
    server.state.runner_busy = row.runner_busy;
    server.state.plot_process.reset();
    if (row.plot_process) server.state.plot_process = 4242;
    bool aborted = row.aborted_before;
    EXPECT_EQ(next_stop_step(server, row.signals, row.transfer_open, aborted), row.step)
        << row.name;
    EXPECT_EQ(aborted, row.aborted_after) << row.name;
  }
}

// Once a signal has come, the job that runs is the last: the ticks between its end and the
// close start no other job, nor the same one again after a cancel put it back at the head.
struct LastJobCase {
  const char* name;
  bool cancelled;  // the job ends as a signal's abort ends it: back at the head
  std::vector<std::string> queue_after;
};

class StopSignalsQueueTest : public test::ServerFixture,
                             public ::testing::WithParamInterface<LastJobCase> {};

TEST_P(StopSignalsQueueTest, AfterTheFirstSignalNoTickStartsAJob) {
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  content_file("A.PLT\nB.PLT\n");
  spool_file("A.PLT", "IN;", 1700000001);
  spool_file("B.PLT", "IN;", 1700000002);
  start();
  run_for(static_cast<std::uint32_t>(server.settings.poll_period_ms));
  ASSERT_TRUE(server.state.plot_process.has_value());
  ASSERT_EQ(server.job.plot_file, "A.PLT");

  bool aborted = false;
  EXPECT_EQ(next_stop_step(server, 1, false, aborted), StopStep::go_on) << "A plots";
  if (GetParam().cancelled) server.state.cancel_request = true;
  end_plot();
  // Many ticks of every timer, as a front end busy elsewhere delivers them before its close.
  run_for(10 * static_cast<std::uint32_t>(server.settings.poll_period_ms));
  EXPECT_FALSE(server.state.plot_process.has_value()) << "no job started after the signal";
  EXPECT_EQ(received(), std::vector<std::string>{"A.PLT"});
  EXPECT_EQ(queue(), GetParam().queue_after);
  EXPECT_EQ(next_stop_step(server, 1, false, aborted), StopStep::close);
}

INSTANTIATE_TEST_SUITE_P(Ends, StopSignalsQueueTest,
                         ::testing::Values(LastJobCase{"plotted", false, {"B.PLT"}},
                                           LastJobCase{"cancelled", true, {"A.PLT", "B.PLT"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopSignals, TermIntAndHupAreCountedAndASecondEndsTheWait) {
  ASSERT_TRUE(StopSignals::install());
  ASSERT_GE(StopSignals::fd(), 0);
  const int before = StopSignals::count();
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_EQ(StopSignals::count(), before + 1);
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(StopSignals::count(), before + 3);
  // An hour's wait ends at once: two signals have come.
  stop_aware_pause(3600 * 1000);
}

}  // namespace
}  // namespace kwart
