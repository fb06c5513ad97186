// The built-in output end to end: the real headless server (bin/kwart --headless) plots
// single and chained jobs from its spool directory to a pseudo-terminal standing in for a
// serial port, and to a raw queue of a private CUPS scheduler, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_env.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

#ifdef KWART_WITH_CUPS
#include "support/cups_server.h"
#endif

extern char** environ;

namespace kwart {
namespace {

using test::PtyPair;
using test::TempDir;

const std::string kwart_program = std::string(KWART_BINARY_DIR) + "/bin/kwart";

std::string plot_bytes(std::size_t size, int seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7 + i / 509) % 256);
  }
  return data;
}

// A headless server over its own spool directory, instance lock and temporary directory.
class HeadlessServer {
 public:
  ~HeadlessServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the server with `extra_env` ("NAME=value") added to the environment.
  bool start(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> set = {"XDG_RUNTIME_DIR=" + runtime.path(), "TMP=" + temp.path()};
    set.insert(set.end(), extra_env.begin(), extra_env.end());
    test::ChildEnv env(set, {"CUPS_SERVER"});

    const std::string log = tools.file("kwart.stderr");
    std::vector<std::string> args{kwart_program, "--headless", "-C", spool.path()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned =
        ::posix_spawn(&pid_, kwart_program.c_str(), &actions, nullptr, argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
  }

  // Waits, watching the spool directory, until `done` holds or `timeout` has passed.
  bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout) const {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return done();
    ::inotify_add_watch(
        watch, spool.path().c_str(),
        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_MODIFY);
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{watch, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
      char buffer[4096];
      while (::read(watch, buffer, sizeof buffer) > 0) {
      }
      ok = done();
    }
    ::close(watch);
    return ok;
  }

  // Ends the server as SIGTERM does once no job runs; gives its exit code.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A single job T1.PLT and, younger, the chained job T2.001 to T2.003. Gives the bytes
  // the device must receive, in plotting order.
  std::string queue_jobs() const {
    const std::string single = plot_bytes(70000, 1);
    spool.write("T1.PLT", single);
    spool.set_mtime_epoch("T1.PLT", 1700000000);
    std::string chained;
    for (int k = 1; k <= 3; ++k) {
      const std::string part = plot_bytes(static_cast<std::size_t>(3000 * k + 17), 10 + k);
      const std::string name = "T2.00" + std::to_string(k);
      spool.write(name, part);
      spool.set_mtime_epoch(name, 1700000100 + k);
      chained += part;
    }
    return single + chained;
  }
  bool jobs_done() const {
    for (const char* name : {"T1.PLT", "T2.001", "T2.002", "T2.003", "T2.0$$"}) {
      if (spool.exists(name)) return false;
    }
    return true;
  }
  std::string diagnostics() const {
    return "errors.log:\n" + spool.read("errors.log") + "\nstderr:\n" + tools.read("kwart.stderr");
  }

  TempDir spool;
  TempDir runtime;
  TempDir temp;
  TempDir tools;

 private:
  pid_t pid_ = -1;
};

class BuiltinOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kwart_program.c_str(), X_OK), 0)
        << kwart_program << " is missing: build the kwart target first";
  }
};

TEST_F(BuiltinOutputTest, SingleAndChainedJobsReachASerialPortByteForByte) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  HeadlessServer kwart;
  kwart.spool.write("kwart.ini",
                    "[KWART]\nCOMMAND=COM1:\nACTIVE=1\nPLOTTIMER=1\n"
                    "[PORTS]\nCOM1=" +
                        pty.slave_path() +
                        "\n"
                        "[SERIALPORT]\nBAUDRATE=38400\nFLOW=4\n");
  const std::string expected = kwart.queue_jobs();
  ASSERT_TRUE(kwart.start());

  const std::string got = pty.read(expected.size(), 30000);
  ASSERT_EQ(got.size(), expected.size()) << kwart.diagnostics();
  EXPECT_TRUE(got == expected) << "bytes changed or out of order";
  EXPECT_TRUE(kwart.wait_for([&] { return kwart.jobs_done(); }, std::chrono::seconds(30)))
      << "plotted jobs are deleted\n"
      << kwart.diagnostics();
  EXPECT_EQ(kwart.stop(), 0);

  const termios t = pty.slave_termios();
  EXPECT_EQ(::cfgetospeed(&t), B38400);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  const std::string errors = kwart.spool.read("errors.log");
  EXPECT_EQ(errors.find("copy_nw-"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Error E10"), std::string::npos) << errors;
  EXPECT_TRUE(kwart.spool.exists("kwart.log")) << "both jobs are in the plot log";
}

TEST_F(BuiltinOutputTest, AFailedPortOutputKeepsTheJob) {
  HeadlessServer kwart;
  kwart.spool.write("kwart.ini",
                    "[KWART]\nCOMMAND=LPT1:\nACTIVE=1\nPLOTTIMER=1\n"
                    "[PORTS]\nLPT1=/nonexistent/kwart/lp0\n");
  kwart.spool.write("T1.PLT", plot_bytes(1000, 3));
  ASSERT_TRUE(kwart.start());
  EXPECT_TRUE(kwart.wait_for(
      [&] { return kwart.spool.read("errors.log").find("Error E10") != std::string::npos; },
      std::chrono::seconds(30)))
      << kwart.diagnostics();
  EXPECT_EQ(kwart.stop(), 0);
  EXPECT_NE(kwart.spool.read("errors.log").find("copy_nw-6:InvalidPort=LPT1:"), std::string::npos);
  EXPECT_TRUE(kwart.spool.exists("T1.PLT")) << "an output that failed deletes nothing";
}

#ifdef KWART_WITH_CUPS

TEST_F(BuiltinOutputTest, SingleAndChainedJobsReachARawQueueByteForByte) {
  test::CupsServer cups;
  if (!cups.start()) GTEST_SKIP() << cups.reason();
  test::SocketPrinter printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(cups.add_queue("kwart-raw", printer.uri())) << cups.error_log();

  HeadlessServer kwart;
  kwart.spool.write(
      "kwart.ini",
      "[KWART]\nCOMMAND=WINSPOOL:\nACTIVE=1\nPLOTTIMER=1\nWINSPOOL_DEVNAM=kwart-raw\n");
  const std::string expected = kwart.queue_jobs();
  ASSERT_TRUE(kwart.start({"CUPS_SERVER=" + cups.address()}));

  const std::string first = printer.next_job();
  const std::string second = printer.next_job();
  ASSERT_EQ(first.size() + second.size(), expected.size()) << kwart.diagnostics();
  EXPECT_TRUE(first + second == expected) << "bytes changed or out of order";
  EXPECT_EQ(first.size(), 70000u) << "the single job is one document";
  EXPECT_TRUE(kwart.wait_for([&] { return kwart.jobs_done(); }, std::chrono::seconds(30)))
      << kwart.diagnostics();
  EXPECT_EQ(kwart.stop(), 0);
  const std::string errors = kwart.spool.read("errors.log");
  EXPECT_EQ(errors.find("copy_prn"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Error E11"), std::string::npos) << errors;
}

TEST_F(BuiltinOutputTest, WithoutAStoredPrinterTheHeadlessServerKeepsTheJobs) {
  test::CupsServer cups;
  if (!cups.start()) GTEST_SKIP() << cups.reason();
  test::SocketPrinter printer;
  ASSERT_TRUE(cups.add_queue("kwart-raw", printer.uri())) << cups.error_log();

  HeadlessServer kwart;
  kwart.spool.write("kwart.ini", "[KWART]\nCOMMAND=WINSPOOL:\nACTIVE=1\nPLOTTIMER=1\n");
  kwart.spool.write("T1.PLT", plot_bytes(1000, 4));
  ASSERT_TRUE(kwart.start({"CUPS_SERVER=" + cups.address()}));
  // Headless, the printer dialog counts as cancelled: nothing is printed, and so the job
  // must not be deleted as if it had been.
  EXPECT_TRUE(kwart.wait_for(
      [&] { return kwart.spool.read("errors.log").find("Error E11") != std::string::npos; },
      std::chrono::seconds(30)))
      << kwart.diagnostics();
  EXPECT_EQ(kwart.stop(), 0);
  EXPECT_TRUE(kwart.spool.exists("T1.PLT"));
}

#endif

}  // namespace
}  // namespace kwart
