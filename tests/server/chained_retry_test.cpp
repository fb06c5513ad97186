// A chained job whose plot failed is tried again from its plot order file: its sub-pictures
// were joined and deleted by the first attempt, and nothing of the drawing may be lost.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/control_ids.h"
#include "queue_fixture.h"

namespace kwart {
namespace {

class ChainedRetryTest : public test::ServerFixture {
 protected:
  static constexpr std::uint32_t poll_period = 10000;
};

TEST_F(ChainedRetryTest, FailedChainedJobStaysQueuedAndIsSentWholeAgain) {
  // The command copies what it gets out of the spool directory, and fails while asked to.
  tools.write("fail", "");
  write_settings("ACTIVE=1\nRETRYTIMER=30\nCOMMAND=" +
                 plot_command("cp \"$1\" " + tools.file("sent") + "\n[ -e " + tools.file("fail") +
                              " ] && : > error.log; exit 0") +
                 "\n");
  spool_file("Y.001", "PART-1;");
  spool_file("Y.002", "PART-2;");
  spool_file("Y.job", "[DATA]\nUSER=Jan\n");
  content_file("Y.001\n");
  plots_end_at_once = true;
  start();
  run_for(poll_period);  // Y.001 starts: joined into Y.0$$
  run_for(1000);         // the command has failed: back at the head
  EXPECT_EQ(tools.read("sent"), "PART-1;PART-2;");
  EXPECT_EQ(server.state.server_state, ServerState::stopped);
  EXPECT_FALSE(spool.exists("Y.001"));
  EXPECT_EQ(spool.read("Y.0$$"), "PART-1;PART-2;");

  run_for(poll_period);  // the removal pass must keep the entry: its drawing is in Y.0$$
  EXPECT_EQ(queue(), std::vector<std::string>{"Y.001"});

  std::remove(tools.file("fail").c_str());
  tools.write("sent", "");
  run_for(30000);  // the retry tick switches plotting on; the next poll tick sends it again
  run_for(poll_period + 1000);
  EXPECT_EQ(tools.read("sent"), "PART-1;PART-2;");
  EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes.front().caption;  // no E7
  EXPECT_EQ(server.state.server_state, ServerState::normal);
  EXPECT_FALSE(spool.exists("Y.0$$"));
  EXPECT_FALSE(spool.exists("Y.job"));
  EXPECT_TRUE(queue().empty());
}

TEST_F(ChainedRetryTest, DeletingAFailedChainedJobRemovesItsPlotOrderFile) {
  write_settings("COMMAND=" + plot_command(succeeds_at_once) + "\n");
  spool_file("Y.0$$", "PART-1;");
  spool_file("Y.job", "[DATA]\n");
  content_file("Y.001\n");
  start();
  window.list(ctl::queue_list).select(0);
  prompter.answer(IDYES);
  ASSERT_TRUE(server.on_command(ctl::delete_job, 0));
  EXPECT_FALSE(spool.exists("Y.0$$"));
  EXPECT_FALSE(spool.exists("Y.job"));
}

}  // namespace
}  // namespace kwart
