// What the server publishes beside its queue: status.log while the built-in output sends a
// job, the retries in status.ini, and exchange files it cannot write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/status_file.h"
#include "pumping_ui.h"
#include "queue_fixture.h"
#include "server/queue_cycle.h"

namespace kwart {
namespace {

constexpr std::uint32_t poll_period = 10000;

class StatusPublicationTest : public test::ServerFixture {};

TEST_F(StatusPublicationTest, TheJobBeingSentByTheBuiltInOutputStandsInStatusLog) {
  tools.write("lpt1.out", "");
  spool.write("kwart.ini",
              "[KWART]\nACTIVE=1\nCOMMAND=LPT1:\nPLOTBYTES=100\nPLOTSECONDS=1\n"
              "[PORTS]\nLPT1=" +
                  tools.file("lpt1.out") + "\n");
  spool_file("T1.PLT", std::string(1000, 'x'));
  content_file("T1.PLT\n");
  test::PumpingUi ui;
  server.env.output_ui = &ui;
  std::vector<std::string> seen;
  std::vector<std::vector<std::string>> queues;
  ui.on_pump = [&] {
    seen.push_back(spool.read("status.log"));
    queues.push_back(queue());
  };
  start();
  run_for(poll_period);

  ASSERT_FALSE(seen.empty());
  // 1000 bytes at 100 bytes a second: ten seconds left when the sending begins.
  EXPECT_EQ(seen.front(), status_file_text({ServerState::normal, "T1.PLT", 10}));
  EXPECT_TRUE(queues.front().empty()) << "the job left the queue when its output began";
  EXPECT_EQ(tools.read("lpt1.out"), std::string(1000, 'x'));
  EXPECT_FALSE(spool.exists("T1.PLT"));
  EXPECT_EQ(spool.read("status.log"), status_file_text({ServerState::normal, "", 0}));
  EXPECT_TRUE(errors.lines().empty());
}

TEST_F(StatusPublicationTest, PollTicksDuringTheBuiltInOutputLeaveTheDirectoryAlone) {
  tools.write("lpt1.out", "");
  spool.write("kwart.ini", "[KWART]\nACTIVE=1\nCOMMAND=LPT1:\nSETTLESECONDS=0\n[PORTS]\nLPT1=" +
                               tools.file("lpt1.out") + "\n");
  spool_file("T1.PLT", std::string(256 * 40, 'x'));
  content_file("T1.PLT\n");
  test::PumpingUi ui;
  server.env.output_ui = &ui;
  int pumps = 0;
  std::vector<std::string> inside;
  std::string status_inside;
  ui.on_pump = [&] {
    if (++pumps != 10) return;
    // A plot file arrives while T1 is sent, and two poll periods pass: the ticks inside
    // publish the state but neither list the directory nor touch the queue.
    spool_file("NEW.PLT", "IN;", 1700000100);
    dir.remove("status.log");
    run_for(2 * poll_period);
    inside = queue();
    status_inside = spool.read("status.log");
  };
  start();
  run_for(poll_period);

  EXPECT_EQ(pumps, 40);
  EXPECT_TRUE(inside.empty()) << testing::PrintToString(inside);
  EXPECT_EQ(status_inside.substr(0, 13),
            status_file_text({ServerState::normal, "T1.PLT", 0}).substr(0, 13))
      << "the ticks inside publish the job being sent";
  EXPECT_EQ(tools.read("lpt1.out"), std::string(256 * 40, 'x'));
  // The tick that started the job lists the directory once the output has ended.
  EXPECT_EQ(queue(), std::vector<std::string>{"NEW.PLT"});
  EXPECT_EQ(spool.read("content.log"), "NEW.PLT\n");
}

TEST_F(StatusPublicationTest, RetriesArePublishedInStatusIni) {
  write_settings("ACTIVE=1\nCOMMAND=" + plot_command(fails_at_once) + "\n");
  content_file("F.PLT\n");
  spool_file("F.PLT", "IN;");
  plots_end_at_once = true;
  start();

  run_for(poll_period + 1000);
  EXPECT_EQ(read_status_details(dir)->retry_count, 0);
  run_for(30000);  // the first automatic retry
  ASSERT_EQ(server.state.server_state, ServerState::retrying);
  std::optional<StatusDetails> details = read_status_details(dir);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->retry_count, 1);
  EXPECT_EQ(details->retry_limit, 10);
  // status.log stays as it always was.
  EXPECT_EQ(spool.read("status.log").substr(0, 6), "    2\n");

  server.settings.retry_endless = true;
  run_for(40000);
  EXPECT_EQ(read_status_details(dir)->retry_count, 2);
  EXPECT_EQ(read_status_details(dir)->retry_limit, 0);

  // "Schließen" takes status.ini away with status.log.
  server.state.plot_process.reset();
  server.on_command(ctl::close);
  EXPECT_FALSE(spool.exists("status.log"));
  EXPECT_FALSE(spool.exists("status.ini"));
}

// A directory in the place of an exchange file can be neither replaced nor deleted.
TEST_F(StatusPublicationTest, AnExchangeFileThatCannotBeWrittenIsReportedOnceAndTriedOncePerTick) {
  write_settings("ACTIVE=0\n");
  spool_file("T1.PLT", "IN;");
  for (const char* name : {"status.log", "content.log"}) {
    const std::string path = spool.file(name);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((path + "/x").c_str(), 0755), 0);
  }
  start();
  pauses.clear();
  run_for(poll_period);
  // The first failing tick waits after each of the eleven attempts at status.log.
  const auto status_pauses = [&] { return std::count(pauses.begin(), pauses.end(), 1000); };
  EXPECT_EQ(status_pauses(), 11);
  std::vector<std::string> lines = errors.lines();
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("content.log: kann nicht geschrieben werden"), std::string::npos);
  EXPECT_NE(lines[1].find("status.log: kann nicht geschrieben werden"), std::string::npos);

  for (int tick = 0; tick < 5; ++tick) {
    pauses.clear();
    run_for(poll_period);
    EXPECT_EQ(status_pauses(), 0) << "tick " << tick;
  }
  EXPECT_EQ(errors.lines().size(), 2u);

  // Room again: published at the next tick, and said so once.
  std::filesystem::remove_all(spool.file("status.log"));
  std::filesystem::remove_all(spool.file("content.log"));
  run_for(poll_period);
  run_for(poll_period);
  EXPECT_EQ(spool.read("content.log"), "T1.PLT\n");
  EXPECT_EQ(spool.read("status.log"), status_file_text({ServerState::normal, "", 0}));
  ASSERT_EQ(errors.lines().size(), 4u);
  EXPECT_NE(errors.lines()[2].find("content.log: wird wieder geschrieben"), std::string::npos);
  EXPECT_NE(errors.lines()[3].find("status.log: wird wieder geschrieben"), std::string::npos);
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An unchanged queue leaves content.log as it is; a change, a request or a file that someone
// else replaced has it written again.
TEST_F(StatusPublicationTest, ContentLogIsWrittenOnlyWhenTheQueueOrTheFileChanged) {
  write_settings("ACTIVE=0\n");
  spool_file("T1.PLT", "IN;");
  start();
  // New files are taken once they have settled.
  const auto tick_until = [&](std::string_view content) {
    for (int tick = 0; tick < 4 && spool.read("content.log") != content; ++tick) {
      run_for(poll_period);
    }
  };
  tick_until("T1.PLT\n");
  ASSERT_EQ(spool.read("content.log"), "T1.PLT\n");
  ino_t inode = inode_of(spool.file("content.log"));
  for (int tick = 0; tick < 3; ++tick) {
    run_for(poll_period);
    EXPECT_EQ(inode_of(spool.file("content.log")), inode) << "unchanged tick " << tick;
  }
  spool_file("T2.PLT", "IN;");
  tick_until("T1.PLT\nT2.PLT\n");
  EXPECT_EQ(spool.read("content.log"), "T1.PLT\nT2.PLT\n");
  EXPECT_NE(inode_of(spool.file("content.log")), inode);

  // Someone else's file under the name is replaced by the server's queue.
  spool.write("content.log", "X.PLT\n");
  run_for(poll_period);
  EXPECT_EQ(spool.read("content.log"), "T1.PLT\nT2.PLT\n");

  // A request that changes nothing is still answered by a new publication.
  inode = inode_of(spool.file("content.log"));
  spool.write("changes.log", "UP T1.PLT\n");
  run_for(poll_period);
  EXPECT_FALSE(spool.exists("changes.log"));
  EXPECT_NE(inode_of(spool.file("content.log")), inode);
}

}  // namespace
}  // namespace kwart
