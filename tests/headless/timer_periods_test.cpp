// Timer periods from the settings file that no window timer could have (zero, negative)
// through the real headless server: it neither spins nor grows, and a signal still ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kwart {
namespace {

const std::string kwart_program = std::string(KWART_BINARY_DIR) + "/bin/kwart";

// CPU seconds (user + system) and resident kilobytes of a running process.
struct Usage {
  double cpu_seconds = 0;
  long rss_kb = 0;
};

Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int k = 3; k <= 15; ++k) {
    fields >> field;
    if (k == 14 || k == 15) ticks += std::stol(field);
  }
  usage.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) usage.rss_kb = std::stol(line.substr(6));
  }
  return usage;
}

// Waits up to `seconds` for the child to end; its exit code, or -1.
int wait_for(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// A server caught in its timer queue grew by some 200 MB a second. AddressSanitizer's
// shadow memory and quarantine make an instrumented server larger from the start.
#if defined(__SANITIZE_ADDRESS__)
constexpr long rss_limit_kb = 512L * 1024;
#else
constexpr long rss_limit_kb = 64L * 1024;
#endif

TEST(TimerPeriods, NegativePeriodsNeitherSpinNorHangTheHeadlessServer) {
  struct Row {
    std::string_view name;
    std::string_view settings;
    bool job_fails_first;  // a failed plot starts the retry timer
  };
  static constexpr std::array rows = {
      Row{"negative poll period", "PLOTTIMER=-1\nCHECKTIMER=-1\n", false},
      Row{"negative retry period", "PLOTTIMER=1\nCHECKTIMER=1\nRETRYTIMER=-1\n", true},
      Row{"zero periods", "PLOTTIMER=0\nCHECKTIMER=0\nRETRYTIMER=0\n", true},
  };
  for (const auto& row : rows) {
    test::TempDir spool;
    test::TempDir runtime;
    spool.write("plot.job", "");
    spool.write("kwart.ini", "[KWART]\nCOMMAND=/bin/sh -c \": > error.log\" %d\nACTIVE=1\n" +
                                 std::string(row.settings));
    if (row.job_fails_first) spool.write("A.PLT", "IN;");
    test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime.path()});
    std::vector<std::string> words = {kwart_program, "--headless", "-C", spool.path()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, kwart_program.c_str(), &actions, nullptr, argv.data(), env.envp()),
              0);
    posix_spawn_file_actions_destroy(&actions);

    if (row.job_fails_first) {
      // The failure starts the retry timer with the period under test.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!spool.exists("kwart.log") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(spool.exists("kwart.log")) << row.name << ": plotted and failed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Usage usage = usage_of(pid);
    ::kill(pid, SIGTERM);
    const int code = wait_for(pid, 5);
    if (code < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(code, 0) << row.name << ": a signal still ends it";
    // A server that waits for its timers uses next to no processor time and no more memory.
    EXPECT_LT(usage.cpu_seconds, 1.5) << row.name;
    EXPECT_LT(usage.rss_kb, rss_limit_kb) << row.name;
  }
}

}  // namespace
}  // namespace kwart
