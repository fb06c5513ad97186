// Timers fire while a question is open: the handlers that ask must find the queue as the
// ticks inside the question left it.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "common/control_ids.h"
#include "queue_fixture.h"
#include "server/window_commands.h"

namespace kwart {
namespace {

class ReentrancyTest : public test::ServerFixture {
 protected:
  static constexpr std::uint32_t poll_period = 10000;
  bool click(int id) { return server.on_command(id, 0); }
  void select(int index) { window.list(ctl::queue_list).select(index); }
};

TEST_F(ReentrancyTest, PollTickInsideTheDeleteQuestionRemovesTheEntryFirst) {
  write_settings("COMMAND=" + plot_command(succeeds_at_once) + "\n");
  content_file("A.PLT\nB.PLT\nC.PLT\n");
  for (auto name : {"A.PLT", "B.PLT", "C.PLT"}) spool_file(name, "IN;");
  start();
  select(1);
  // The workstation takes A back while the operator reads the question; the tick inside
  // removes it, so B moves to index 0. The delete must still take B, and only B.
  prompter.answer(IDYES, [&] {
    dir.remove("A.PLT");
    run_for(poll_period);
    EXPECT_EQ(queue(), (std::vector<std::string>{"B.PLT", "C.PLT"}));
  });
  ASSERT_TRUE(click(ctl::delete_job));
  EXPECT_EQ(queue(), std::vector<std::string>{"C.PLT"});
  EXPECT_FALSE(spool.exists("B.PLT"));
  EXPECT_TRUE(spool.exists("C.PLT"));
}

TEST_F(ReentrancyTest, PollTickInsideTheDeleteQuestionMovesTheEntry) {
  write_settings("COMMAND=" + plot_command(succeeds_at_once) + "\n");
  content_file("A.PLT\nB.PLT\nC.PLT\n");
  for (auto name : {"A.PLT", "B.PLT", "C.PLT"}) spool_file(name, "IN;");
  start();
  select(2);
  prompter.answer(IDYES, [&] {
    spool.write("changes.log", "TOP C.PLT\n");  // a client moves C to the head meanwhile
    run_for(poll_period);
  });
  ASSERT_TRUE(click(ctl::delete_job));
  EXPECT_EQ(queue(), (std::vector<std::string>{"A.PLT", "B.PLT"}));
  EXPECT_FALSE(spool.exists("C.PLT"));
  EXPECT_TRUE(spool.exists("A.PLT"));
}

TEST_F(ReentrancyTest, PlotEndingInsideTheCancelQuestionIsCompletedNotCancelled) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  content_file("A.PLT\nB.PLT\n");
  for (auto name : {"A.PLT", "B.PLT"}) spool_file(name, "IN;");
  start();
  run_for(poll_period);
  ASSERT_TRUE(server.state.plot_process);
  prompter.answer(IDYES, [&] {
    end_plot();
    run_for(1000);  // the process-watch tick completes A inside the question
    EXPECT_FALSE(server.state.plot_process);
    run_for(poll_period);  // plotting is held off while the question is open
    EXPECT_FALSE(server.state.plot_process);
  });
  click(ctl::cancel_plot);
  EXPECT_FALSE(server.state.cancel_request);
  EXPECT_EQ(server.settings.plotting_active, 1);
  EXPECT_FALSE(spool.exists("A.PLT")) << "A was plotted and deleted";
  EXPECT_EQ(queue(), std::vector<std::string>{"B.PLT"});
  EXPECT_EQ(prompter.boxes.size(), 1u) << "no form-feed question for a plot that ended";
  run_for(poll_period);
  EXPECT_TRUE(server.state.plot_process) << "the queue goes on";
}

TEST_F(ReentrancyTest, PlottingSwitchedOffByATickInsideTheCancelQuestionStaysOff) {
  struct Row {
    std::string_view name;
    std::string_view content;
    bool plot_fails_inside;  // else a poll tick inside meets the stop marker at the head
    int answer;
  };
  static constexpr std::array rows = {
      Row{"failed plot, Yes", "A.PLT\nB.PLT\n", true, IDYES},
      Row{"failed plot, No", "A.PLT\nB.PLT\n", true, IDNO},
      Row{"stop marker, No", "A.PLT\n--------- Stop\nB.PLT\n", false, IDNO},
  };
  for (const auto& [name, content, plot_fails_inside, answer] : rows) {
    write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
    content_file(content);
    for (auto file : {"A.PLT", "B.PLT"}) spool_file(file, "IN;");
    server.settings = Settings{};
    start();
    run_for(poll_period);
    ASSERT_TRUE(server.state.plot_process) << name;
    prompter.answer(answer, [&] {
      if (plot_fails_inside) {
        end_plot(/*leave_error_log=*/true);
        run_for(1000);
      } else {
        run_for(poll_period);
      }
    });
    click(ctl::cancel_plot);
    EXPECT_EQ(server.settings.plotting_active, 0) << name;
    EXPECT_EQ(window.check(ctl::plotting_active), BST_UNCHECKED) << name;
    EXPECT_EQ(setting("ACTIVE"), 0) << name;
    if (server.state.plot_process) end_plot();
    run_for(1000);
    const std::vector<std::string> before = queue();
    run_for(poll_period);
    EXPECT_FALSE(server.state.plot_process) << name << ": nothing may start";
    EXPECT_EQ(queue(), before) << name;
    timers.kill_timer(timer_id::retry);
    server.state = CycleState{};
    prompter.boxes.clear();
  }
}

TEST_F(ReentrancyTest, CancelledPlotIsCompletedByTheNextProcessWatchTick) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(keeps_plotting) + "\n");
  content_file("A.PLT\nB.PLT\n");
  for (auto name : {"A.PLT", "B.PLT"}) spool_file(name, "IN;");
  start();
  run_for(poll_period);
  ASSERT_TRUE(server.state.plot_process);
  prompter.answer(IDYES);
  ASSERT_TRUE(click(ctl::cancel_plot));
  wait_for_exit(*server.state.plot_process);
  run_for(1000);
  EXPECT_FALSE(server.state.plot_process);
  EXPECT_EQ(queue(), (std::vector<std::string>{"A.PLT", "B.PLT"}));
  EXPECT_TRUE(spool.exists("A.PLT"));
  EXPECT_EQ(setting("ACTIVE"), 0);
  run_for(poll_period);
  EXPECT_FALSE(server.state.plot_process) << "plotting is off after a cancel";
}

}  // namespace
}  // namespace kwart
