#include "server/running_plot.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "queue_fixture.h"
#include "server/process.h"
#include "server/queue_cycle.h"
#include "server/window_commands.h"
#include "support/inherited_pipe.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;
constexpr std::uint32_t poll_period = 10000;

// A plot command that a killed server left behind: a real process group of this test.
class LeftPlotTest : public test::ServerFixture {
 protected:
  ~LeftPlotTest() override { end_left_command(); }

  void start_left_command() {
    ASSERT_EQ(start_process(dir, {"/bin/sleep", "1000"}, ProcessOptions{}, left_pid), 0);
  }
  // Ends the left command; it is our child here, so it is reaped as the system would.
  void end_left_command() {
    if (left_pid <= 0) return;
    terminate_process(left_pid);
    ::waitpid(left_pid, nullptr, 0);
    left_pid = -1;
  }
  void queue_a_with_files(std::string_view settings_lines) {
    write_settings("ACTIVE=1\nCOMMAND=" + plot_command(succeeds_at_once) + "\n" +
                   std::string(settings_lines));
    spool_file("A.PLT", std::string(1000, 'x'), 1700000001);
    spool_file("A.job", "[DATA]\nPAPERLENGTH=1500\n", 1700000002);
    spool_file("B.PLT", "IN;", 1700000003);
    content_file("B.PLT\n");
  }

  int left_pid = -1;
};

TEST_F(LeftPlotTest, ACommandLeftRunningIsWaitedForAndItsJobCompletedAfterwards) {
  struct Row {
    std::string_view name;
    bool leaves_error_log;
    Items queue_after;
    bool files_kept;
    int active_after;
  };
  const std::array rows = {
      Row{"sent", false, {"B.PLT"}, false, 1},
      Row{"failed", true, {"A.PLT", "B.PLT"}, true, 0},
  };
  for (const auto& row : rows) {
    queue_a_with_files("");
    start_left_command();
    ASSERT_TRUE(record_running_plot(dir, left_pid, "A.PLT", "A.PLT")) << row.name;
    start();
    EXPECT_EQ(window.text(ctl::current_job), "A.PLT") << row.name;

    // Plotting is active and B.PLT waits, but nothing starts beside the left command, and the
    // file it sends is not queued again.
    for (int tick = 0; tick < 3; ++tick) run_for(poll_period);
    EXPECT_FALSE(server.state.plot_process.has_value()) << row.name;
    EXPECT_EQ(queue(), Items{"B.PLT"}) << row.name;
    EXPECT_TRUE(received().empty()) << row.name;
    EXPECT_TRUE(spool.exists("plotcmd.log")) << row.name;
    EXPECT_FALSE(on_server_command(server, ctl::plot_now, 0)) << row.name;

    if (row.leaves_error_log) spool.write("error.log", "");
    end_left_command();
    ASSERT_TRUE(poll_tick(server)) << row.name;
    EXPECT_EQ(spool.exists("A.PLT"), row.files_kept) << row.name;
    EXPECT_EQ(spool.exists("A.job"), row.files_kept) << row.name;
    EXPECT_FALSE(spool.exists("error.log")) << row.name;
    // The record of A.PLT's command is gone (B.PLT's may stand there now).
    const std::optional<RunningPlotRecord> now_running = read_running_plot_record(dir);
    EXPECT_TRUE(!now_running || now_running->entry == "B.PLT") << row.name;
    EXPECT_EQ(setting("ACTIVE"), row.active_after) << row.name;
    EXPECT_EQ(server.state.server_state,
              row.leaves_error_log ? ServerState::stopped : ServerState::normal)
        << row.name;
    if (!row.leaves_error_log) {
      // Now the queue goes on: B.PLT is the next job.
      EXPECT_EQ(window.text(ctl::current_job), "B.PLT") << row.name;
    } else {
      EXPECT_EQ(queue(), row.queue_after) << row.name;
    }
    if (server.state.plot_process) wait_for_exit(*server.state.plot_process);
    run_for(1000);  // the process-watch tick completes B.PLT
    timers.kill_timer(timer_id::poll);
    timers.kill_timer(timer_id::retry);
    server.state = CycleState{};
    for (auto name : {"A.PLT", "A.job", "B.PLT", "content.log", "kwart.log", "received.log"}) {
      std::filesystem::remove(spool.file(name));
      std::filesystem::remove(tools.file(name));
    }
  }
}

TEST_F(LeftPlotTest, ARecordOfACommandThatEndedOrIsAnotherProcessCompletesTheJobAtStart) {
  struct Row {
    std::string_view name;
    int which;  // 0: ended, 1: the pid of another process (start time differs), 2: zombie
  };
  static constexpr std::array rows = {Row{"ended", 0}, Row{"pid reused", 1}, Row{"zombie", 2}};
  for (const auto& [name, which] : rows) {
    queue_a_with_files("");
    start_left_command();
    ASSERT_TRUE(record_running_plot(dir, left_pid, "A.PLT", "A.PLT")) << name;
    if (which == 0) end_left_command();
    if (which == 1) {
      std::string text = spool.read("plotcmd.log");
      const std::size_t blank = text.find(' ');
      const std::size_t second = text.find(' ', blank + 1);
      text.replace(blank + 1, second - blank - 1, "1");
      spool.write("plotcmd.log", text);
    }
    if (which == 2) {
      terminate_process(left_pid);
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(left_pid), &info, WEXITED | WNOWAIT);
    }
    start();
    EXPECT_FALSE(server.state.left_plot) << name;
    EXPECT_FALSE(spool.exists("A.PLT")) << name << ": sent, so deleted";
    EXPECT_FALSE(spool.exists("plotcmd.log")) << name;
    EXPECT_EQ(window.text(ctl::current_job), "") << name;
    end_left_command();
    timers.kill_timer(timer_id::poll);
  }
}

TEST_F(LeftPlotTest, AServerKilledWhileItStartsACommandLeavesNoneRunningAndTheNextPlotsOnce) {
  struct Row {
    std::string_view name;
    PlotStartStep killed_at;
  };
  static constexpr std::array rows = {
      Row{"killed once the process exists", PlotStartStep::started},
      Row{"killed once the record is written", PlotStartStep::recorded},
  };
  for (const auto& [name, killed_at] : rows) {
    write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(succeeds_at_once) + "\n");
    spool_file("A.PLT", "IN;", 1700000001);
    // Held by the killed server, by the process it started and by any command that process
    // runs: its end means that all of them are gone.
    test::InheritedPipe held;
    ASSERT_GE(held.read_end, 0) << name;
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0) << name;
    if (killed == 0) {
      server.plot_start_hook = [step = killed_at](int, PlotStartStep now) {
        if (now == step) ::raise(SIGKILL);
      };
      start();
      run_for(2 * poll_period);
      ::_exit(0);  // the hook was never called
    }
    held.close_write();
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed) << name;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << name;
    (void)held.read_to_end();
    EXPECT_TRUE(received().empty()) << name << ": no command ran";
    EXPECT_FALSE(spool.exists("plotcmd.log")) << name << ": no record of a command that never ran";

    // The next server plots the job, exactly once.
    plots_end_at_once = true;
    start();
    run_for(2 * poll_period);
    EXPECT_EQ(received(), Items{"A.PLT"}) << name;
    EXPECT_FALSE(spool.exists("A.PLT")) << name;
    EXPECT_FALSE(spool.exists("plotcmd.log")) << name;
    plots_end_at_once = false;
    timers.kill_timer(timer_id::poll);
    server.state = CycleState{};
    for (auto file : {"content.log", "kwart.log", "received.log"}) {
      std::filesystem::remove(spool.file(file));
      std::filesystem::remove(tools.file(file));
    }
  }
}

TEST_F(LeftPlotTest, AnAdoptedCommandThatTakesItsRecordBackNeverRanAndItsJobIsPlottedAgain) {
  queue_a_with_files("SETTLESECONDS=0\n");
  start_left_command();
  ASSERT_TRUE(record_running_plot(dir, left_pid, "A.PLT", "A.PLT"));
  start();
  ASSERT_TRUE(server.state.left_plot);
  EXPECT_EQ(queue(), Items{"B.PLT"});

  // What a process that was never let go does before it ends.
  std::filesystem::remove(spool.file("plotcmd.log"));
  end_left_command();
  ASSERT_TRUE(poll_tick(server));
  EXPECT_FALSE(server.state.left_plot);
  ASSERT_TRUE(server.state.plot_process.has_value()) << "A.PLT starts at once";
  wait_for_exit(*server.state.plot_process);
  run_for(1000);  // the process-watch tick completes it
  EXPECT_EQ(received(), Items{"A.PLT"}) << "plotted by this server, at the head";
  EXPECT_EQ(setting("ACTIVE"), 1) << "no failure";
  EXPECT_FALSE(spool.exists("A.PLT"));
}

// A server killed after its command had sent the job but before it published the queue
// without the job's entry: content.log still lists the entry, the record names a command
// that ended. The next server completes the job once; the entry must not plot it again
// (a chained job would be joined from nothing and sent empty, and its drawing lost).
TEST_F(LeftPlotTest, AnEntryStillPublishedForTheCommandThatEndedIsCompletedOnceAndNotSentAgain) {
  struct Row {
    std::string_view name;
    std::string_view entry;
    std::string_view plot_file;
    bool leaves_error_log;
    Items queue_after;  // before plotting goes on
  };
  const std::array rows = {
      Row{"chained, sent", "K.001", "K.0$$", false, {"B.PLT"}},
      Row{"chained, failed", "K.001", "K.0$$", true, {"K.001", "B.PLT"}},
      Row{"single, sent", "A.PLT", "A.PLT", false, {"B.PLT"}},
      Row{"single, failed", "A.PLT", "A.PLT", true, {"A.PLT", "B.PLT"}},
  };
  for (const auto& row : rows) {
    write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" +
                   plot_command("cat -- \"$1\" >> " + tools.file("sent.log")) + "\n");
    const std::string job = std::string(row.entry.substr(0, row.entry.size() - 3)) + "job";
    // Joined already: the sub-pictures are gone, the plot order file holds the drawing.
    spool_file(row.plot_file, "PU1;PU2;", 1700000001);
    spool_file(job, "[DATA]\nPAPERLENGTH=100\n", 1700000002);
    spool_file("B.PLT", "IN;", 1700000003);
    content_file(std::string(row.entry) + "\nB.PLT\n");
    start_left_command();
    ASSERT_TRUE(record_running_plot(dir, left_pid, row.entry, row.plot_file)) << row.name;
    end_left_command();
    if (row.leaves_error_log) spool.write("error.log", "");

    start();
    EXPECT_EQ(queue(), row.queue_after) << row.name;
    EXPECT_FALSE(spool.exists("plotcmd.log")) << row.name;
    EXPECT_EQ(spool.exists(row.plot_file), row.leaves_error_log) << row.name;

    plots_end_at_once = true;
    if (row.leaves_error_log) {
      // The failure switched plotting off; the operator switches it on again.
      ASSERT_TRUE(poll_tick(server)) << row.name;
      EXPECT_TRUE(received().empty()) << row.name;
      write_setting_number(dir, settings_section, "ACTIVE", 1);
      server.settings.plotting_active = 1;
    }
    for (int tick = 0; tick < 4; ++tick) run_for(poll_period);
    const Items sent_once =
        row.leaves_error_log ? Items{std::string(row.plot_file), "B.PLT"} : Items{"B.PLT"};
    EXPECT_EQ(received(), sent_once) << row.name;
    EXPECT_EQ(tools.read("sent.log"), row.leaves_error_log ? "PU1;PU2;IN;" : "IN;") << row.name;
    EXPECT_FALSE(spool.exists(row.plot_file)) << row.name;
    EXPECT_TRUE(queue().empty()) << row.name;

    plots_end_at_once = false;
    timers.kill_timer(timer_id::poll);
    timers.kill_timer(timer_id::retry);
    server.state = CycleState{};
    for (auto name : {"content.log", "kwart.log", "received.log", "sent.log"}) {
      std::filesystem::remove(spool.file(name));
      std::filesystem::remove(tools.file(name));
    }
  }
}

TEST_F(LeftPlotTest, TheRunnerRecordsItsCommandAndTheCompletionRemovesTheRecord) {
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  spool_file("A.PLT", "IN;", 1700000001);
  start();
  run_for(2 * poll_period);
  ASSERT_TRUE(server.state.plot_process.has_value());
  const std::optional<RunningPlotRecord> record = read_running_plot_record(dir);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->process_group, *server.state.plot_process);
  EXPECT_EQ(record->entry, "A.PLT");
  EXPECT_EQ(record->plot_file, "A.PLT");
  EXPECT_TRUE(still_running(*record));
  end_plot();
  run_for(1000);
  EXPECT_FALSE(server.state.plot_process.has_value());
  EXPECT_FALSE(spool.exists("plotcmd.log"));
  EXPECT_FALSE(still_running(*record));
}

}  // namespace
}  // namespace kwart
