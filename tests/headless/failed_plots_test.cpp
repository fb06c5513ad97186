// Plots that fail, through the real headless server (bin/kwart --headless): a command that
// exits with an error, a command that cannot start, a FIFO without a reader as the port, a
// fresh spool directory whose default port is missing, and a chained job whose parts cannot
// be staged. Each keeps its job and counts nothing, says so once, and leaves the queue
// stopped until the retry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kwart {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

const std::string kwart_program = std::string(KWART_BINARY_DIR) + "/bin/kwart";

// Real processes run in real time: poll for the condition until the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// A key of kwart.ini as it stands; "" when it is not there.
std::string ini_value(const std::string& ini, std::string_view key) {
  const std::string prefix = "\n" + std::string(key) + "=";
  const std::size_t at = ("\n" + ini).find(prefix);
  if (at == std::string::npos) return "";
  const std::size_t start = at + prefix.size() - 1;
  return ini.substr(start, ini.find('\n', start) - start);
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

  bool start(const std::string& temp_dir) {
    test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime.path(), "TMP=" + temp_dir});
    std::vector<std::string> args{kwart_program, "--headless", "-C", spool.path()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = tools.file("kwart.stderr");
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
  // Ends the server as SIGTERM does once no job runs; gives its exit code.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() const {
    return spool.exists("errors.log") ? spool.read("errors.log") : std::string();
  }
  std::size_t plot_log_lines() const {
    return spool.exists("kwart.log") ? occurrences(spool.read("kwart.log"), "\r\n") : 0;
  }
  std::string diagnostics() const {
    return "errors.log:\n" + errors() + "\nstderr:\n" + tools.read("kwart.stderr");
  }

  TempDir spool;
  TempDir runtime;
  TempDir temp;
  TempDir tools;

 private:
  pid_t pid_ = -1;
};

enum class Setup { failing_command, missing_program, fifo_port, default_port, unusable_temp };

struct Row {
  std::string_view name;
  Setup setup;
  std::string_view caption;  // the box of the failure; "" for none
};

constexpr std::array rows = {
    Row{"a command that exits with an error", Setup::failing_command, ""},
    Row{"a command that cannot start", Setup::missing_program, "Error E9"},
    Row{"a FIFO without a reader", Setup::fifo_port, "Error E10"},
    Row{"the default port of a fresh spool directory, missing", Setup::default_port, "Error E10"},
    Row{"a temporary directory that takes no copy", Setup::unusable_temp, "Kurvenwart  E4"},
};

constexpr std::string_view statistics = "PLOTBYTES=1000\nPLOTSECONDS=1\nPLOTMMETER=100\n";

// Writes the spool directory of `row` and starts its server.
bool start_row(const Row& row, HeadlessServer& kwart) {
  std::string ini = "[KWART]\nACTIVE=1\nPLOTTIMER=1\nCHECKTIMER=1\n" + std::string(statistics);
  std::string temp = kwart.temp.path();
  switch (row.setup) {
    case Setup::failing_command:
      ini += "COMMAND=/bin/sh " + kwart.tools.file("no-such-script.sh") + " %d\n";
      break;
    case Setup::missing_program:
      ini += "COMMAND=" + kwart.tools.file("no-such-plotter") + " %d\n";
      break;
    case Setup::fifo_port: {
      const std::string fifo = kwart.tools.file("plotter.fifo");
      if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
      ini += "COMMAND=LPT1:\n[PORTS]\nLPT1=" + fifo + "\n";
      break;
    }
    case Setup::default_port:
      ini += "[PORTS]\nLPT2=" + kwart.tools.file("no-such-lp1") + "\n";
      break;
    case Setup::unusable_temp:
      ini += "COMMAND=/bin/cp %d " + kwart.tools.file("sent") + "\n";
      kwart.tools.write("not-a-directory", "");
      temp = kwart.tools.file("not-a-directory");
      break;
  }
  kwart.spool.write("kwart.ini", ini);
  if (row.setup == Setup::unusable_temp) {
    kwart.spool.write("Y.001", "PART-1;");
    kwart.spool.write("Y.002", "PART-2;");
    kwart.spool.write("Y.job", "[DATA]\nPAPERLENGTH=1500\n");
  } else {
    kwart.spool.write("A.PLT", "IN;SP1;PU0,0;PD400,400;");
    kwart.spool.write("A.job", "[DATA]\nPAPERLENGTH=1500\n");
  }
  return kwart.start(temp);
}

class FailedPlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kwart_program.c_str(), X_OK), 0)
        << kwart_program << " is missing: build the kwart target first";
  }
};

TEST_F(FailedPlotsTest, AJobThatDidNotPlotIsKeptUncountedAndToldOnce) {
  // All servers at once: each has its own spool directory, and the seconds they are watched
  // pass only once.
  std::vector<std::unique_ptr<HeadlessServer>> servers;
  for (const Row& row : rows) {
    servers.push_back(std::make_unique<HeadlessServer>());
    ASSERT_TRUE(start_row(row, *servers.back())) << row.name;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    HeadlessServer& kwart = *servers[i];
    // The first attempt has failed once plotting is off.
    EXPECT_TRUE(
        eventually([&] { return ini_value(kwart.spool.read("kwart.ini"), "ACTIVE") == "0"; }, 20s))
        << row.name << "\n"
        << kwart.diagnostics();
  }
  // Three more poll ticks: nothing may start again before the retry, 30 seconds away.
  std::this_thread::sleep_for(3s);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    HeadlessServer& kwart = *servers[i];
    const std::string ini = kwart.spool.read("kwart.ini");
    for (std::string_view key : {"PLOTBYTES=1000", "PLOTSECONDS=1", "PLOTMMETER=100"}) {
      EXPECT_NE(("\n" + ini).find("\n" + std::string(key) + "\n"), std::string::npos)
          << row.name << ": nothing counted\n"
          << ini;
    }
    const std::string errors = kwart.errors();
    if (!row.caption.empty()) {
      EXPECT_EQ(occurrences(errors, std::string(row.caption) + ": "), 1u)
          << row.name << ": told once\n"
          << kwart.diagnostics();
    }
    EXPECT_EQ(kwart.stop(), 0) << row.name;
    EXPECT_EQ(ini_value(kwart.spool.read("kwart.ini"), "ACTIVE"), "0") << row.name;
    if (row.setup == Setup::unusable_temp) {
      EXPECT_EQ(kwart.spool.read("Y.001"), "PART-1;") << row.name;
      EXPECT_EQ(kwart.spool.read("Y.002"), "PART-2;") << row.name;
      EXPECT_FALSE(kwart.spool.exists("Y.0$$")) << row.name << ": nothing half joined";
      EXPECT_FALSE(kwart.tools.exists("sent")) << row.name << ": nothing plotted";
      EXPECT_EQ(kwart.plot_log_lines(), 0u) << row.name << ": no job was taken";
    } else {
      EXPECT_TRUE(kwart.spool.exists("A.PLT")) << row.name;
      EXPECT_TRUE(kwart.spool.exists("A.job")) << row.name;
      EXPECT_EQ(kwart.plot_log_lines(), 1u) << row.name << ": one attempt, logged";
      const std::string content = kwart.spool.read("content.log");
      EXPECT_EQ(content.rfind("A.PLT", 0), 0u) << row.name << ": still queued\n" << content;
    }
    if (row.setup == Setup::fifo_port) {
      const int reader =
          ::open(kwart.tools.file("plotter.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "no plot waits in the pipe";
      ::close(reader);
    }
  }
}

}  // namespace
}  // namespace kwart
