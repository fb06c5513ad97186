// Stopping a real server with real signals, headless and with its window (offscreen): a
// signal ends it as "Schließen" does once no job runs, a second one ends it at once, and
// during built-in output to a port that takes nothing the second one aborts the transfer
// and leaves the job at the head of the queue.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <string>

#include "support/kwart_process.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::FrontEnd;
using test::KwartProcess;
using test::TempDir;

class StopSignalsTest : public ::testing::TestWithParam<FrontEnd> {
 protected:
  void SetUp() override {
    if (GetParam() == FrontEnd::window && !test::kwart_has_window()) {
      GTEST_SKIP() << "this build has no window";
    }
  }
  bool start() {
    return kwart.start(GetParam(), spool.path(), runtime.path(), tools.file("stderr.txt"));
  }
  void job(const std::string& name, const std::string& content, long long mtime) const {
    spool.write(name, content);
    spool.set_mtime_epoch(name, mtime);
  }
  bool wait_for(const std::function<bool()>& done, double seconds = 30) const {
    return test::wait_in_dir(spool.path(), done, seconds);
  }
  bool status_names(std::string_view entry) const {
    return spool.read("status.log").find(entry) != std::string::npos;
  }
  std::string diagnostics() const {
    return "errors.log:\n" + spool.read("errors.log") + "\nstderr:\n" + tools.read("stderr.txt");
  }
  // Ended as "Schließen" ends it: exit 0, "status.log" gone, the settings saved.
  void expect_closed(std::string_view row) {
    EXPECT_EQ(kwart.wait(20), 0) << row << "\n" << diagnostics();
    EXPECT_FALSE(spool.exists("status.log")) << row;
    const std::string ini = spool.read("kwart.ini");
    EXPECT_NE(ini.find("HIDEOUT=1"), std::string::npos) << row << "\n" << ini;
    EXPECT_NE(ini.find("TIMEOUTSEC=0"), std::string::npos) << row << "\n" << ini;
  }

  TempDir spool;
  TempDir runtime;
  TempDir tools;
  KwartProcess kwart;
};

struct SignalRow {
  int sig;
  const char* name;
};
constexpr std::array<SignalRow, 3> stop_signals = {{
    {SIGTERM, "SIGTERM"},
    {SIGINT, "SIGINT"},
    {SIGHUP, "SIGHUP"},
}};

TEST_P(StopSignalsTest, EachStopSignalEndsAnIdleServerAsCloseDoes) {
  for (const auto& [sig, name] : stop_signals) {
    spool.write("kwart.ini", "[KWART]\nPLOTTIMER=1\n");
    ASSERT_TRUE(start()) << name;
    ASSERT_TRUE(wait_for([&] { return spool.exists("status.log"); })) << name << diagnostics();
    kwart.signal(sig);
    expect_closed(name);
    EXPECT_TRUE(spool.exists("kwart.ini"));
  }
}

TEST_P(StopSignalsTest, ASignalWaitsForTheRunningPlotThenCloses) {
  // The plot runs until the test lets it go.
  tools.write("plot.sh", "while [ ! -e " + tools.file("release") + " ]; do sleep 0.05; done\n");
  spool.write("kwart.ini",
              "[KWART]\nCOMMAND=/bin/sh " + tools.file("plot.sh") + " %d\nACTIVE=1\nPLOTTIMER=1\n");
  job("A.PLT", "IN;", 1700000000);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return status_names("A.PLT"); })) << diagnostics();
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(1.5), -1) << "a plot runs: the server goes on";
  tools.write("release", "");
  expect_closed("after the plot");
  EXPECT_FALSE(spool.exists("A.PLT")) << "the plot was completed before the end";
}

TEST_P(StopSignalsTest, ASecondSignalDuringAPlotCommandEndsAtOnce) {
  tools.write("plot.sh", "sleep 30\n");
  spool.write("kwart.ini",
              "[KWART]\nCOMMAND=/bin/sh " + tools.file("plot.sh") + " %d\nACTIVE=1\nPLOTTIMER=1\n");
  job("A.PLT", "IN;", 1700000000);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return status_names("A.PLT"); })) << diagnostics();
  kwart.signal(SIGHUP);
  EXPECT_EQ(kwart.wait(1.5), -1) << "a plot runs: the server goes on";
  kwart.signal(SIGINT);
  EXPECT_EQ(kwart.wait(10), 1) << diagnostics();
  EXPECT_TRUE(spool.exists("status.log")) << "ended at once, nothing cleaned up";
  EXPECT_TRUE(spool.exists("A.PLT"));
}

TEST_P(StopSignalsTest, ASecondSignalAbortsOutputToAPortThatTakesNothing) {
  // The far side of the line never reads: once the line's buffer is full the port takes
  // nothing more, and without the abort the server would wait for ever.
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  spool.write("kwart.ini", "[KWART]\nCOMMAND=LPT1:\nACTIVE=1\nPLOTTIMER=1\n[PORTS]\nLPT1=" +
                               pty.slave_path() + "\n");
  job("T1.PLT", std::string(1 << 20, 'x'), 1700000000);
  job("T2.PLT", "IN;", 1700000100);
  ASSERT_TRUE(start());
  pollfd p{pty.master(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the transfer starts\n" << diagnostics();

  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(1.5), -1) << "a transfer runs: the server goes on";
  kwart.signal(SIGTERM);
  expect_closed("aborted transfer");
  EXPECT_TRUE(spool.exists("T1.PLT")) << "an aborted job is not deleted";
  EXPECT_EQ(spool.read("content.log").rfind("T1.PLT\n", 0), 0u)
      << "the aborted job stays at the head\n"
      << spool.read("content.log");
  const std::string errors = spool.read("errors.log");
  EXPECT_EQ(errors.find("Error E10"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Ausgabegerät"), std::string::npos)
      << "no device question before the first ten seconds\n"
      << errors;
}

TEST_P(StopSignalsTest, ASecondSignalAbortsOutputWhileTheDeviceQuestionIsOpen) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  spool.write("kwart.ini", "[KWART]\nCOMMAND=LPT1:\nACTIVE=1\nPLOTTIMER=1\n[PORTS]\nLPT1=" +
                               pty.slave_path() + "\n");
  job("T1.PLT", std::string(1 << 20, 'x'), 1700000000);
  ASSERT_TRUE(start());
  // After about ten seconds without room the device question comes, in errors.log too.
  ASSERT_TRUE(wait_for(
      [&] { return spool.read("errors.log").find("KESTAL: Ausgabeger") != std::string::npos; }, 60))
      << diagnostics();
  kwart.signal(SIGTERM);
  // Long enough for the next question, two seconds after the first.
  EXPECT_EQ(kwart.wait(3), -1) << "a transfer runs: the server goes on";
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(10), 0) << "the open question does not hold the end\n" << diagnostics();
  const std::string errors = spool.read("errors.log");
  const auto first = errors.find("Ausgabeger");
  EXPECT_EQ(errors.find("Ausgabeger", first + 1), std::string::npos)
      << "the question is reported once per transfer\n"
      << errors;
  EXPECT_FALSE(spool.exists("status.log"));
  EXPECT_EQ(spool.read("content.log"), "T1.PLT\n");
  EXPECT_TRUE(spool.exists("T1.PLT"));
}

TEST_P(StopSignalsTest, ASecondSignalCutsShortTheRetriesOfAnUnwritableStatusFile) {
  // A directory in the place of "status.log": every write of the tick fails and is retried
  // for seconds, while the operator wants the server to end.
  ASSERT_EQ(::mkdir(spool.file("status.log").c_str(), 0755), 0);
  spool.write("kwart.ini", "[KWART]\nPLOTTIMER=1\nSETTLESECONDS=0\n");
  job("A.PLT", "IN;", 1700000000);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return spool.exists("content.log"); })) << diagnostics();
  kwart.signal(SIGTERM);
  // Two signals sent at once may reach the process as one.
  EXPECT_EQ(kwart.wait(0.5), -1) << "the tick retries the write";
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(5), 0) << "ended well before the retries of the tick are over\n"
                              << diagnostics();
  EXPECT_NE(spool.read("kwart.ini").find("HIDEOUT=1"), std::string::npos) << "settings saved";
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, StopSignalsTest,
                         ::testing::Values(FrontEnd::headless, FrontEnd::window),
                         [](const auto& info) { return test::front_end_name(info.param); });

}  // namespace
}  // namespace kwart
