// A real headless server killed with SIGKILL leaves status.log behind; the real kwartctl
// then tells it as not responding, where a live server's next tick makes the file fresh again.
// The passing of minutes is played by dating the file back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kwart {
namespace {

const std::string kwart_program = std::string(KWART_BINARY_DIR) + "/bin/kwart";
const std::string kwartctl_program = std::string(KWART_BINARY_DIR) + "/bin/kwartctl";

// Starts `words` with its own XDG_RUNTIME_DIR (the single-instance lock lives there) and
// standard output and error into `output`. Gives the pid, or -1.
pid_t spawn(std::vector<std::string> words, const std::string& runtime_dir,
            const std::string& output) {
  test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime_dir});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.envp()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class NotResponding : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kwart_program.c_str(), X_OK) != 0 ||
        ::access(kwartctl_program.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the kwart and kwartctl programs are not built";
    }
  }
  void TearDown() override {
    if (server > 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
  }
  struct Run {
    int code;
    std::string out;
  };
  Run kwartctl(const std::vector<std::string>& args) const {
    std::vector<std::string> words = {kwartctl_program, "-C", spool.path()};
    words.insert(words.end(), args.begin(), args.end());
    const int code = wait_for(spawn(words, runtime.path(), runtime.file("ctl.out")));
    return {code, runtime.read("ctl.out")};
  }
  // status.log dated back by a minute, as if nothing had rewritten it meanwhile.
  void age_status_file() const {
    spool.set_mtime_epoch("status.log", static_cast<long long>(std::time(nullptr)) - 60);
  }

  test::TempDir spool;
  test::TempDir runtime;
  pid_t server = -1;
};

TEST_F(NotResponding, AServerKilledWithSigkillShowsAsNotRespondingInKwartctl) {
  spool.write("kwart.ini", "[KWART]\nPLOTTIMER=1\nACTIVE=1\n");
  server = spawn({kwart_program, "--headless", "-C", spool.path()}, runtime.path(),
                 runtime.file("server.out"));
  ASSERT_GT(server, 0);
  ASSERT_TRUE(eventually([&] { return spool.exists("status.log"); })) << runtime.read("server.out");
  Run r = kwartctl({"status"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("server:      normal\nplotting:    on\n", 0), 0u) << r.out;

  // A live server rewrites its file at the next tick.
  age_status_file();
  EXPECT_TRUE(eventually([&] { return kwartctl({"status"}).code == 0; }));

  ::kill(server, SIGKILL);
  EXPECT_EQ(wait_for(server), 128 + SIGKILL);
  server = -1;
  ASSERT_TRUE(spool.exists("status.log")) << "a killed server cannot clean up";
  r = kwartctl({"status"});
  EXPECT_EQ(r.code, 0) << "just killed: the file is still fresh";
  age_status_file();
  r = kwartctl({"status"});
  EXPECT_EQ(r.code, 3) << r.out;
  EXPECT_EQ(r.out.rfind("server:      not responding", 0), 0u) << r.out;
  r = kwartctl({"--json", "status"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("\"server\":\"not responding\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kwart
