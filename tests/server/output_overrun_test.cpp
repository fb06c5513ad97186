// A job sent by the built-in port output is watched as a plot command is: it raises the
// overdue alarm once it outlasts its estimate, and status.log is rewritten every watch
// period while it is sent; the spool directory waits until the transfer has ended.
//
// The device is a real pseudo-terminal whose far side is read in the background; it takes
// the bytes at once, and each pump of the transfer lets half a second of virtual time pass,
// so a file of 20,000 bytes (79 blocks) takes about 40 s where 20 s were estimated.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "common/status_file.h"
#include "pumping_ui.h"
#include "queue_fixture.h"
#include "server/event_hooks.h"
#include "server/queue_cycle.h"
#include "support/pty_pair.h"

namespace kwart {
namespace {

constexpr std::uint32_t poll_period = 10000;
constexpr std::uint32_t pump_ms = 500;
constexpr std::size_t plot_size = 20000;  // 20 s at the 1,000 bytes a second of the statistics

// Every byte value, so that a changed byte shows.
std::string plot_bytes() {
  std::string data(plot_size, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + 3) % 256);
  return data;
}

class OutputOverrunTest : public test::ServerFixture {
 protected:
  // T1.PLT at the head, plotting on, sent to LPT1: on the pty; `more` adds [KWART] lines.
  void prepare(std::string_view more = "") {
    ASSERT_TRUE(pty.ok());
    spool.write("kwart.ini",
                "[KWART]\nACTIVE=1\nCOMMAND=LPT1:\nPLOTBYTES=1000\nPLOTSECONDS=1\n"
                "SETTLESECONDS=0\n" +
                    std::string(more) + "[PORTS]\nLPT1=" + pty.slave_path() + "\n");
    spool_file("T1.PLT", data);
    content_file("T1.PLT\n");
    server.env.output_ui = &ui;
  }
  // Runs the first poll tick, which sends T1.PLT; `inside` runs after every pump's time has
  // passed. Gives what the far side of the line received.
  std::string send(const std::function<void()>& inside, std::uint32_t first_tick = poll_period) {
    std::future<std::string> line = pty.read_in_background(data.size());
    ui.on_pump = [&] {
      ++pumps;
      run_for(pump_ms);
      elapsed_ms += pump_ms;
      if (inside) inside();
    };
    start();
    run_for(first_tick);
    ui.on_pump = nullptr;
    return line.get();
  }
  [[nodiscard]] std::optional<PublishedStatus> published() const {
    return parse_status_text(spool.read("status.log"));
  }

  test::PtyPair pty;
  // Each pump lets virtual time run on, as a slow device would.
  test::PumpingUi ui;
  std::string data = plot_bytes();
  int pumps = 0;
  std::uint32_t elapsed_ms = 0;  // virtual time spent inside the transfer
};

struct OverrunCase {
  const char* name;
  const char* settings;
  bool overdue;  // the alarm comes while the file is sent
};

void PrintTo(const OverrunCase& row, std::ostream* out) {
  *out << row.name;
}

constexpr std::array<OverrunCase, 3> overrun_cases{{
    {"a limit the transfer outlasts", "TIMEOUTSEC=5\n", true},
    {"a limit beyond the transfer's end", "TIMEOUTSEC=100\n", false},
    {"no limit", "TIMEOUTSEC=0\n", false},
}};

class OutputOverrunLimitTest : public OutputOverrunTest,
                               public testing::WithParamInterface<OverrunCase> {};

TEST_P(OutputOverrunLimitTest, ATransferThatOutlastsItsEstimateRaisesTheAlarmWhileItSends) {
  const OverrunCase& row = GetParam();
  SCOPED_TRACE(row.name);
  {
    ASSERT_NO_FATAL_FAILURE(prepare(row.settings));
    std::optional<std::uint32_t> alarm_at;  // virtual ms into the transfer
    std::optional<PublishedStatus> at_alarm;
    int raises_at_alarm = 0;
    const std::string received = send([&] {
      if (alarm_at || server.state.server_state != ServerState::overdue) return;
      alarm_at = elapsed_ms;
      at_alarm = published();
      raises_at_alarm = window.raise_requests();
    });

    EXPECT_EQ(received, data) << "the bytes on the line are the file's";
    EXPECT_GT(elapsed_ms, 30000u) << "the transfer outlasted its estimate of 20 s";
    EXPECT_FALSE(spool.exists("T1.PLT")) << "sent in full and completed";
    if (!row.overdue) {
      EXPECT_FALSE(alarm_at.has_value());
      EXPECT_TRUE(prompter.beeps.empty());
      return;
    }
    ASSERT_TRUE(alarm_at.has_value()) << "no alarm during the transfer";
    // 20 s estimated, 5 s allowed: the alarm at the first watch tick past 25 s.
    EXPECT_GT(*alarm_at, 25000u);
    EXPECT_LE(*alarm_at, 26000u + pump_ms);
    EXPECT_LT(*alarm_at, elapsed_ms) << "raised before the transfer ended";
    ASSERT_TRUE(at_alarm.has_value());
    EXPECT_EQ(at_alarm->state, ServerState::overdue) << "status.log says so at once";
    EXPECT_EQ(at_alarm->job, "T1.PLT");
    EXPECT_EQ(raises_at_alarm, 1);
    EXPECT_EQ(prompter.beeps, std::vector<Beep>{Beep::exclamation}) << "one alarm, no minute yet";
    // The plot ended well: the state is normal again.
    EXPECT_EQ(server.state.server_state, ServerState::normal);
    EXPECT_EQ(published()->state, ServerState::normal);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, OutputOverrunLimitTest, testing::ValuesIn(overrun_cases),
                         [](const testing::TestParamInfo<OverrunCase>& info) {
                           return std::to_string(info.index);
                         });

TEST_F(OutputOverrunTest, StatusLogIsRewrittenEveryWatchPeriodWhileTheFileIsSent) {
  ASSERT_NO_FATAL_FAILURE(prepare("PLOTTIMER=60\n"));
  std::uint32_t last_seen = 0;
  std::uint32_t longest_gap = 0;
  std::vector<std::int32_t> remaining;
  const std::string received = send(
      [&] {
        // Taken away at every pump: only a new publication brings it back.
        if (const std::optional<PublishedStatus> status = published()) {
          EXPECT_EQ(status->job, "T1.PLT");
          remaining.push_back(status->remaining);
          longest_gap = std::max(longest_gap, elapsed_ms - last_seen);
          last_seen = elapsed_ms;
          dir.remove("status.log");
        }
      },
      60000);
  ASSERT_EQ(received, data);
  longest_gap = std::max(longest_gap, elapsed_ms - last_seen);
  // CHECKTIMER is a second; a poll tick comes only once a minute.
  EXPECT_LE(longest_gap, 1000u);
  EXPECT_LT(longest_gap, static_cast<std::uint32_t>(not_responding_after_seconds(60000) * 1000))
      << "a reader would judge the server not responding";
  ASSERT_GE(remaining.size(), 2u);
  EXPECT_GT(remaining.front(), remaining.back()) << "the time left is counted down";
}

TEST_F(OutputOverrunTest, AJobArrivingDuringTheTransferIsQueuedOnlyAfterIt) {
  ASSERT_NO_FATAL_FAILURE(prepare("TIMEOUTSEC=5\n"));
  std::vector<std::string> queue_inside;
  std::string content_inside;
  const std::string received = send([&] {
    if (pumps == 5) spool_file("NEW.PLT", "IN;", 1700000100);
    if (pumps > 5) {
      // Poll periods pass, and the watch ticks run, but none lists the directory.
      for (const std::string& entry : queue()) queue_inside.push_back(entry);
      content_inside = spool.read("content.log");
    }
  });
  ASSERT_EQ(received, data);
  EXPECT_GT(pumps, 5 + static_cast<int>(2 * poll_period / pump_ms));
  EXPECT_TRUE(queue_inside.empty()) << testing::PrintToString(queue_inside);
  EXPECT_EQ(content_inside.find("NEW.PLT"), std::string::npos);
  // The tick that sent T1.PLT lists the directory once the output has ended.
  EXPECT_EQ(queue(), std::vector<std::string>{"NEW.PLT"});
  EXPECT_EQ(spool.read("content.log"), "NEW.PLT\n");
}

TEST_F(OutputOverrunTest, AHookThatHangsIsKilledOnTimeWhileTheFileIsSent) {
  tools.write("hang.sh", "exec sleep 1000\n");
  ASSERT_NO_FATAL_FAILURE(prepare());
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "HOOKS", "TIMEOUT", "5"));
  ASSERT_TRUE(
      ini_write_string(dir, "kwart.ini", "HOOKS", "ON_START", "/bin/sh " + tools.file("hang.sh")));
  const std::string killed = "hook ON_START ran longer than 5 s; killed";
  std::optional<std::uint32_t> killed_at;
  std::optional<int> hook;
  const std::string received = send([&] {
    if (!hook) hook = server.hooks.running(ServerEventKind::started);
    const std::vector<std::string> lines = errors.lines();
    if (!killed_at && std::find(lines.begin(), lines.end(), killed) != lines.end()) {
      killed_at = elapsed_ms;
    }
  });
  ASSERT_EQ(received, data);
  ASSERT_TRUE(hook.has_value()) << "ON_START did not start";
  ASSERT_TRUE(killed_at.has_value()) << "not killed while the file was sent";
  // Started with the output, killed by the first poll tick past its 5 s.
  EXPECT_LE(*killed_at, poll_period);
  EXPECT_LT(*killed_at, elapsed_ms);
  wait_for_exit(*hook);
}

TEST_F(OutputOverrunTest, RetryTicksDuringTheTransferOfARetriedJobOnlyPublish) {
  // The first attempt finds no device; the retries come every 3 s, and the transfer of the
  // retried job lasts longer than ten of them.
  ASSERT_NO_FATAL_FAILURE(prepare("RETRYTIMER=3\n"));
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "PORTS", "LPT1", "/nonexistent/kwart/lp"));
  start();
  run_for(poll_period);
  ASSERT_EQ(server.state.server_state, ServerState::stopped);
  ASSERT_EQ(prompter.boxes.size(), 1u) << "the failed output is reported";
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "PORTS", "LPT1", pty.slave_path()));

  std::future<std::string> line = pty.read_in_background(data.size());
  std::optional<int> retries_at_start;
  std::vector<int> retries;
  std::vector<ServerState> states;
  ui.on_pump = [&] {
    if (!retries_at_start) retries_at_start = server.state.retry_count;
    run_for(pump_ms);
    elapsed_ms += pump_ms;
    retries.push_back(server.state.retry_count);
    states.push_back(server.state.server_state);
  };
  run_for(poll_period);  // re-activated, then started by the next poll tick
  ui.on_pump = nullptr;

  EXPECT_EQ(line.get(), data);
  EXPECT_GT(elapsed_ms, 30000u);
  ASSERT_TRUE(retries_at_start.has_value()) << "the retried job was sent";
  EXPECT_GE(*retries_at_start, 1);
  for (std::size_t k = 0; k < retries.size(); ++k) {
    EXPECT_EQ(retries[k], *retries_at_start) << "pump " << k;
    EXPECT_EQ(states[k], ServerState::retrying) << "pump " << k;
  }
  EXPECT_EQ(prompter.boxes.size(), 1u) << "no give-up notice during a plot that goes well";
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  EXPECT_FALSE(server.state.retry_timer_running);
  EXPECT_FALSE(spool.exists("T1.PLT"));
}

}  // namespace
}  // namespace kwart
