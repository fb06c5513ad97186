// The hooks of [HOOKS]: real processes started on the server's events with the job's facts
// in their environment, on virtual time. A hook never holds up the queue: one that hangs
// is killed after its TIMEOUT while the next job plots, and a second event of its kind
// meanwhile starts no second copy.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "queue_fixture.h"
#include "server/event_hooks.h"
#include "server/queue_cycle.h"
#include "support/wait_in_dir.h"

namespace kwart {
namespace {

using Env = std::map<std::string, std::string>;
constexpr std::uint32_t poll_period = 10000;

class EventHooksTest : public test::ServerFixture {
 protected:
  // A hook that writes its KWART_ variables and its first argument to EVENT.env.
  std::string recording_hook() const {
    tools.write("hook.sh", "{ echo \"ARG=$1\"; env | grep '^KWART_'; } > \"" + tools.path() +
                               "/$KWART_EVENT.env\"\n");
    return "/bin/sh " + tools.file("hook.sh") + " %d";
  }
  // The variables one event's hook saw; waits for the hook of `kind` to end first.
  Env hook_saw(ServerEventKind kind) {
    if (const auto pid = server.hooks.running(kind)) wait_for_exit(*pid);
    Env env;
    const std::string file = std::string(event_name(kind)) + ".env";
    if (!tools.exists(file)) return env;
    const std::string all = tools.read(file);
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
    return env;
  }
  bool logged_containing(std::string_view part) const {
    for (const std::string& l : errors.lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Queues the plot `name` (listed in content.log, as a restarted server finds it) with a
  // job file of `job_lines`.
  void queue_job(std::string_view name, std::string_view job_lines) {
    content_file(spool.exists("content.log") ? spool.read("content.log") + std::string(name) + "\n"
                                             : std::string(name) + "\n");
    spool_file(name, std::string(3000, 'x'), 1700000001);
    const std::string base(name.substr(0, name.rfind('.')));
    spool_file(base + ".job", "[DATA]\n" + std::string(job_lines), 1700000002);
  }
};

TEST_F(EventHooksTest, StartAndDoneGetTheJobsFactsAndTheEmptyQueueFiresOnce) {
  const std::string hook = recording_hook();
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nPLOTBYTES=100\nPLOTSECONDS=1\nCOMMAND=" +
                 plot_command(keeps_plotting) + "\n[HOOKS]\nON_START=" + hook +
                 "\nON_DONE=" + hook + "\nON_EMPTY=" + hook + "\n");
  queue_job("-A.PLT", "USER=anna\nPAPERLENGTH=1500\n");
  start();
  run_for(poll_period);
  ASSERT_TRUE(server.state.plot_process.has_value()) << "no plot started";

  Env started = hook_saw(ServerEventKind::started);
  EXPECT_EQ(started["KWART_EVENT"], "start");
  EXPECT_EQ(started["KWART_ENTRY"], "-A.PLT");
  EXPECT_EQ(started["ARG"], "./-A.PLT") << "an entry beginning with '-' is no option";
  EXPECT_EQ(started["KWART_USER"], "anna");
  EXPECT_EQ(started["KWART_ESTIMATE"], "30");  // 3000 bytes at 100 bytes a second
  EXPECT_EQ(started["KWART_PAPER_M"], "1.500");
  EXPECT_EQ(started["KWART_SECONDS"], "");
  EXPECT_EQ(started["KWART_DIR"], dir.path());

  run_for(42000);  // the plot runs 42 s of virtual time
  end_plot();
  run_for(1000);
  Env done = hook_saw(ServerEventKind::plotted);
  EXPECT_EQ(done["KWART_EVENT"], "done");
  EXPECT_EQ(done["KWART_ENTRY"], "-A.PLT");
  EXPECT_EQ(done["KWART_USER"], "anna");
  EXPECT_EQ(done["KWART_SECONDS"], "43");
  EXPECT_EQ(done["KWART_ERROR"], "");

  run_for(poll_period);
  EXPECT_EQ(hook_saw(ServerEventKind::queue_empty)["KWART_EVENT"], "empty");
  std::remove(tools.file("empty.env").c_str());
  run_for(3 * poll_period);
  EXPECT_TRUE(hook_saw(ServerEventKind::queue_empty).empty())
      << "an empty queue fires once, not at every tick";
}

TEST_F(EventHooksTest, FailureAndGivingUpSayWhy) {
  const std::string hook = recording_hook();
  write_settings(
      "ACTIVE=1\nSETTLESECONDS=0\nRETRYTIMER=30\nCOMMAND=" + plot_command(fails_at_once) +
      // The hooks are real processes while the ticks run on virtual time: minutes of it pass
      // in a few real milliseconds, and no hook may be killed for that.
      "\n[HOOKS]\nTIMEOUT=86400\nON_FAIL=" + hook + "\nON_GIVEUP=" + hook + "\n");
  queue_job("B.PLT", "USER=bert\n");
  plots_end_at_once = true;
  // Each hook ends before virtual time goes on: none reaches its TIMEOUT however slow it is.
  hooks_end_at_once = true;
  start();
  run_for(poll_period + 1000);
  Env failed = hook_saw(ServerEventKind::failed);
  EXPECT_EQ(failed["KWART_EVENT"], "fail");
  EXPECT_EQ(failed["KWART_ENTRY"], "B.PLT");
  EXPECT_EQ(failed["KWART_USER"], "bert");
  EXPECT_NE(failed["KWART_ERROR"].find("error.log"), std::string::npos) << failed["KWART_ERROR"];

  // Every retry fails again; after the tenth the server gives up.
  run_for(12 * 30000 + 11 * poll_period);
  Env gave_up = hook_saw(ServerEventKind::gave_up);
  EXPECT_EQ(gave_up["KWART_EVENT"], "giveup");
  EXPECT_NE(gave_up["KWART_ERROR"].find("switched off"), std::string::npos)
      << gave_up["KWART_ERROR"];
  EXPECT_FALSE(timers.running(timer_id::retry));
}

TEST_F(EventHooksTest, AHangingHookIsKilledAfterItsTimeoutAndNeverHoldsUpTheQueue) {
  tools.write("hang.sh", "echo started >> \"" + tools.file("hang.log") + "\"\nexec sleep 1000\n");
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(succeeds_at_once) +
                 "\n[HOOKS]\nTIMEOUT=25\nON_DONE=/bin/sh " + tools.file("hang.sh") + "\n");
  queue_job("C1.PLT", "");
  queue_job("C2.PLT", "");
  plots_end_at_once = true;
  start();
  run_for(poll_period + 1000);
  const auto hook = server.hooks.running(ServerEventKind::plotted);
  ASSERT_TRUE(hook.has_value()) << "ON_DONE did not start";
  // Running in earnest before virtual time reaches its TIMEOUT, however slow the machine.
  ASSERT_TRUE(test::wait_in_dir(tools.path(), [&] {
    return tools.read("hang.log") == "started\n";
  })) << "the hook did not run";
  // The next job plots while the hook hangs; its ON_DONE is not started beside it.
  run_for(poll_period + 1000);
  EXPECT_EQ(received().size(), 2u);
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(server.hooks.running(ServerEventKind::plotted), hook);
  EXPECT_TRUE(logged_containing("hook ON_DONE still runs; not started for C2.PLT"));

  run_for(2 * poll_period);
  EXPECT_TRUE(logged_containing("hook ON_DONE ran longer than 25 s; killed"));
  wait_for_exit(*hook);  // the kill has landed; the next tick reaps it
  run_for(poll_period);
  EXPECT_FALSE(server.hooks.running(ServerEventKind::plotted).has_value());
  EXPECT_EQ(tools.read("hang.log"), "started\n");
}

TEST_F(EventHooksTest, AHookThatCannotStartIsReportedAndThePlotGoesOn) {
  write_settings("ACTIVE=1\nSETTLESECONDS=0\nCOMMAND=" + plot_command(succeeds_at_once) +
                 "\n[HOOKS]\nON_START=/nonexistent/kwart-hook %d\n");
  queue_job("D.PLT", "");
  plots_end_at_once = true;
  start();
  run_for(poll_period + 1000);
  EXPECT_EQ(received().size(), 1u);
  EXPECT_TRUE(logged_containing("hook ON_START cannot start: /nonexistent/kwart-hook %d"));
}

}  // namespace
}  // namespace kwart
