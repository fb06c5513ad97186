// One server per spool directory, with real processes: a second server on the same
// directory is refused with exit code 1 whatever its title and whoever starts it (another
// user's runtime directory stands for another user or machine), while servers with the
// default title on different directories run side by side.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <string>

#include "support/kwart_process.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::FrontEnd;
using test::KwartProcess;
using test::TempDir;

// The front end of the server that runs first; the second one is headless, so that its
// refusal is a line and not a message box waiting for a click.
class SingleInstanceTest : public ::testing::TestWithParam<FrontEnd> {
 protected:
  void SetUp() override {
    if (GetParam() == FrontEnd::window && !test::kwart_has_window()) {
      GTEST_SKIP() << "this build has no window";
    }
  }
  static void settings(const TempDir& dir, const std::string& extra = "") {
    dir.write("kwart.ini", "[KWART]\nPLOTTIMER=1\n" + extra);
  }
  bool start_first(const TempDir& dir) {
    return first.start(GetParam(), dir.path(), runtime.path(), tools.file("first.txt"));
  }
  bool running_on(const TempDir& dir) const {
    return test::wait_in_dir(dir.path(), [&] { return dir.exists("status.log"); });
  }
  std::string first_stderr() const { return tools.read("first.txt"); }
  std::string second_stderr() const { return tools.read("second.txt"); }

  TempDir spool;
  TempDir runtime;
  TempDir other_runtime;
  TempDir tools;
  KwartProcess first;
  KwartProcess second;
};

TEST_P(SingleInstanceTest, ASecondServerOnTheSameDirectoryIsRefused) {
  struct Row {
    const char* name;
    const char* second_name;  // NAME when the second server starts
    bool same_runtime;        // the same user on the same machine
  };
  constexpr std::array<Row, 3> rows = {{
      {"same title, same user", "", true},
      {"NAME edited meanwhile", "NAME=Halle 3\n", true},
      {"another user or machine", "", false},
  }};
  settings(spool);
  spool.write("A.PLT", "IN;");
  ASSERT_TRUE(start_first(spool));
  ASSERT_TRUE(running_on(spool)) << first_stderr();
  for (const auto& [name, second_name, same_runtime] : rows) {
    settings(spool, second_name);
    ASSERT_TRUE(second.start(FrontEnd::headless, spool.path(),
                             same_runtime ? runtime.path() : other_runtime.path(),
                             tools.file("second.txt")));
    EXPECT_EQ(second.wait(20), 1) << name << "\n" << second_stderr();
    EXPECT_NE(second_stderr().find("Kurvenwart: Programm bereits aktiv!"), std::string::npos)
        << name << "\n"
        << second_stderr();
  }
  EXPECT_TRUE(first.running()) << "the first server goes on";
  // The lock file is never taken for a job.
  EXPECT_TRUE(spool.exists("server.lock.log"));
  EXPECT_TRUE(test::wait_in_dir(spool.path(), [&] { return spool.exists("content.log"); }));
  EXPECT_EQ(spool.read("content.log"), "A.PLT\n");
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20), 0) << first_stderr();
}

TEST_P(SingleInstanceTest, ServersWithTheDefaultTitleOnDifferentDirectoriesRunSideBySide) {
  TempDir other;
  settings(spool);
  settings(other);
  ASSERT_TRUE(start_first(spool));
  ASSERT_TRUE(running_on(spool)) << first_stderr();
  ASSERT_TRUE(
      second.start(FrontEnd::headless, other.path(), runtime.path(), tools.file("second.txt")));
  EXPECT_TRUE(running_on(other)) << second_stderr();
  EXPECT_TRUE(second.running()) << second_stderr();
  EXPECT_EQ(second_stderr().find("bereits aktiv"), std::string::npos) << second_stderr();
  second.signal(SIGTERM);
  first.signal(SIGTERM);
  EXPECT_EQ(second.wait(20), 0) << second_stderr();
  EXPECT_EQ(first.wait(20), 0) << first_stderr();
}

TEST_P(SingleInstanceTest, TheDirectoryIsFreeAgainOnceTheServerEnded) {
  settings(spool);
  ASSERT_TRUE(start_first(spool));
  ASSERT_TRUE(running_on(spool)) << first_stderr();
  first.signal(SIGKILL);
  EXPECT_EQ(first.wait(20), 128 + SIGKILL);
  ASSERT_TRUE(
      second.start(FrontEnd::headless, spool.path(), runtime.path(), tools.file("second.txt")));
  spool.write("probe.PLT", "IN;");  // the new server's first tick lists it
  EXPECT_TRUE(test::wait_in_dir(spool.path(), [&] {
    return spool.read("content.log").find("probe.PLT") != std::string::npos;
  })) << second_stderr();
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(20), 0) << second_stderr();
}

TEST_P(SingleInstanceTest, AWindowServerIsRefusedOnAServedDirectoryAndSaysSoInErrorsLog) {
  if (!test::kwart_has_window()) GTEST_SKIP() << "this build has no window";
  settings(spool);
  ASSERT_TRUE(start_first(spool));
  ASSERT_TRUE(running_on(spool)) << first_stderr();
  // Another title and another user: only the directory's lock can refuse it. The window's
  // refusal is a message box that waits for the operator; errors.log has it at once.
  settings(spool, "NAME=Halle 5\n");
  ASSERT_TRUE(
      second.start(FrontEnd::window, spool.path(), other_runtime.path(), tools.file("second.txt")));
  EXPECT_TRUE(test::wait_in_dir(spool.path(), [&] {
    return spool.read("errors.log").find("Kurvenwart: Programm bereits aktiv!\n") !=
           std::string::npos;
  })) << second_stderr();
  EXPECT_NE(second_stderr().find("is served by another kwart already"), std::string::npos)
      << second_stderr();
  second.signal(SIGKILL);
  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20), 0) << first_stderr();
}

INSTANTIATE_TEST_SUITE_P(FirstServer, SingleInstanceTest,
                         ::testing::Values(FrontEnd::headless, FrontEnd::window),
                         [](const auto& info) { return test::front_end_name(info.param); });

}  // namespace
}  // namespace kwart
