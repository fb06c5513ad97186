// The real kwart program, run without a window on a temporary spool directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kwart {
namespace {

const std::string kwart_program = std::string(KWART_BINARY_DIR) + "/bin/kwart";

// A running kwart; its standard error goes to a file that the test reads.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& runtime_dir,
          const std::string& stderr_path) {
    // The single-instance lock lives here: tests running side by side never meet.
    test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime_dir});
    std::vector<std::string> words = {kwart_program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kwart_program.c_str(), &actions, nullptr, argv.data(), env.envp()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  // The exit code, or -1 when it has not ended within `seconds`.
  int wait(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

template <typename Condition>
bool eventually(Condition condition, double seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

class HeadlessServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plot command copies the file out; it lives outside the spool directory.
    tools.write("plot.sh", "cp -- \"$1\" " + out.path() + "/\n");
  }
  void write_settings(const std::string& extra = "") {
    spool.write("kwart.ini", "[KWART]\nCOMMAND=/bin/sh " + tools.file("plot.sh") +
                                 " %d\nACTIVE=1\nPLOTTIMER=1\nANALYSE=1\n" + extra);
  }
  void job(const std::string& name, const std::string& content, long long mtime) {
    spool.write(name + ".PLT", content);
    spool.write(name + ".job", "[DATA]\nUSER=Anna\nPAPERLENGTH=1000\n");
    spool.set_mtime_epoch(name + ".PLT", mtime);
  }
  Program run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless", "-C", spool.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Program(args, runtime.path(), tools.file("stderr.txt"));
  }
  std::string stderr_text() const { return tools.read("stderr.txt"); }

  test::TempDir spool;
  test::TempDir out;
  test::TempDir tools;
  test::TempDir runtime;
};

TEST_F(HeadlessServerTest, PlotsAQueueOfRealJobsThroughARealCommand) {
  write_settings();
  job("A", "IN;SP1;PU0,0;PD4000,0;PU;FR;", 1700000000);
  job("B", "IN;SP2;PD0,4000;", 1700000100);
  job("C", std::string(5000, 'x'), 1700000200);
  spool.write("Plan mit $(touch pwned) ;x.plt", "IN;");
  spool.set_mtime_epoch("Plan mit $(touch pwned) ;x.plt", 1700000300);
  Program kwart = run();
  ASSERT_TRUE(kwart.started());
  ASSERT_TRUE(eventually([&] {
    return out.exists("C.PLT") && out.exists("Plan mit $(touch pwned) ;x.plt") &&
           !spool.exists("Plan mit $(touch pwned) ;x.plt");
  })) << stderr_text();
  EXPECT_EQ(out.read("A.PLT"), "IN;SP1;PU0,0;PD4000,0;PU;FR;");
  EXPECT_EQ(out.read("C.PLT"), std::string(5000, 'x'));
  EXPECT_FALSE(spool.exists("pwned"));
  EXPECT_FALSE(out.exists("pwned"));
  for (auto gone : {"A.PLT", "A.job", "B.PLT", "B.job", "C.PLT", "C.job"})
    EXPECT_FALSE(spool.exists(gone)) << gone;
  // One plot log line per job, oldest first, with the analysis.
  std::string log = spool.read("kwart.log");
  auto a = log.find(" -> A.PLT\t( 0:00:0");
  auto b = log.find(" -> B.PLT\t(");
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  EXPECT_LT(a, b);
  EXPECT_NE(log.find("L=   0.10m, Lpu=   0.00m, SP=   1, FR= 1, Lpap=  0.10m)\r\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(eventually([&] { return spool.exists("status.log"); }));

  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(10), 0) << stderr_text();
  EXPECT_FALSE(spool.exists("status.log"));
  std::string ini = spool.read("kwart.ini");
  EXPECT_NE(ini.find("PLOTSECONDS="), std::string::npos) << ini;
  EXPECT_NE(ini.find("HIDEOUT=1"), std::string::npos) << ini;
}

TEST_F(HeadlessServerTest, SecondServerWithTheSameNameIsRefused) {
  write_settings("NAME=Halle 2\n");
  Program first = run();
  ASSERT_TRUE(eventually([&] { return spool.exists("status.log"); })) << stderr_text();
  Program second(std::vector<std::string>{"--headless", "-C", spool.path()}, runtime.path(),
                 tools.file("second.txt"));
  EXPECT_EQ(second.wait(10), 1) << "a refused start is an error for a service manager";
  EXPECT_NE(tools.read("second.txt").find("Kurvenwart: Programm bereits aktiv!"), std::string::npos)
      << tools.read("second.txt");
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(10), 0);
}

TEST_F(HeadlessServerTest, ASignalWaitsForTheRunningPlotAndASecondEndsAtOnce) {
  tools.write("plot.sh", "sleep 30\n");
  write_settings();
  job("A", "IN;", 1700000000);
  Program kwart = run();
  ASSERT_TRUE(eventually([&] {
    return spool.read("status.log").find("A.PLT") != std::string::npos;
  })) << stderr_text();
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(1.5), -1) << "a plot runs: the server goes on";
  EXPECT_TRUE(spool.exists("status.log"));
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(10), 1);
  EXPECT_TRUE(spool.exists("status.log")) << "ended at once, nothing cleaned up";
}

TEST_F(HeadlessServerTest, CommandLineHelpVersionAndErrors) {
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string_view output;
  };
  const std::vector<Row> rows = {
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"--bogus"}, 2, "unknown argument"},
      {{"--headless", "-C", "/nonexistent/spool"}, 1, "not a directory"},
  };
  for (const auto& [args, code, output] : rows) {
    Program program(args, runtime.path(), tools.file("cli.txt"));
    EXPECT_EQ(program.wait(10), code) << args[0];
    EXPECT_NE(tools.read("cli.txt").find(output), std::string::npos) << tools.read("cli.txt");
  }
}

}  // namespace
}  // namespace kwart
