// The real server and several real kwartctl processes on one spool directory: requests that
// clients append at the same time while the server polls are all applied, in the order of
// their appends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Starts `words` with XDG_RUNTIME_DIR replaced (the server's single-instance lock lives
// there) and standard output and error into `output`. Gives the pid, or -1.
pid_t spawn(const std::vector<std::string>& words, const std::string& runtime_dir,
            const std::string& output) {
  test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime_dir});
  std::vector<std::string> argv_strings = words;
  std::vector<char*> argv;
  for (auto& w : argv_strings) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.envp()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the process; its exit code, or -1 when it has not ended by the deadline.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Real processes run in real time: poll for the condition until the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kwart_program.c_str(), X_OK) != 0 ||
        ::access(kwartctl_program.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the kwart and kwartctl programs are not built";
    }
  }
  void TearDown() override {
    if (server > 0 && wait_for(server, std::chrono::milliseconds(0)) < 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
  }

  test::TempDir spool;
  test::TempDir runtime;
  pid_t server = -1;
};

TEST_F(EndToEnd, RequestsOfSeveralClientsAtOnceAreAllAppliedInAppendOrder) {
  constexpr int writers = 4;
  constexpr int per_writer = 5;
  spool.write("kwart.ini", "[KWART]\nPLOTTIMER=1\nACTIVE=0\n");
  // Oldest first: U1..U4 stand at the head, then the jobs the clients will move.
  std::vector<std::string> untouched = {"U1.PLT", "U2.PLT", "U3.PLT", "U4.PLT"};
  std::vector<std::string> moved;
  for (int i = 1; i <= writers * per_writer; ++i) {
    moved.push_back((i < 10 ? "F0" : "F") + std::to_string(i) + ".PLT");
  }
  long long when = 1'700'000'000;
  for (const auto& names : {untouched, moved}) {
    for (const std::string& name : names) {
      spool.write(name, "IN;\n");
      spool.set_mtime_epoch(name, when++);
    }
  }
  const std::size_t queue_size = untouched.size() + moved.size();

  server = spawn({kwart_program, "--headless", "-C", spool.path()}, runtime.path(),
                 runtime.file("server.out"));
  ASSERT_GT(server, 0);
  ASSERT_TRUE(eventually(
      [&] {
        return spool.exists("status.log") &&
               lines_of(spool.read("content.log")).size() == queue_size;
      },
      std::chrono::seconds(10)))
      << runtime.read("server.out");

  // Each client moves its jobs to the head one after the other; the clients run at once.
  std::vector<std::vector<std::string>> sent(writers);
  std::vector<pid_t> clients;
  for (int w = 0; w < writers; ++w) {
    std::vector<std::string> words = {
        "/bin/sh",
        "-c",
        "k=$1; d=$2; shift 2; for e in \"$@\"; do \"$k\" -C \"$d\" top \"$e\" || exit 1; done",
        "sh",
        kwartctl_program,
        spool.path()};
    for (int k = 0; k < per_writer; ++k) {
      sent[w].push_back(moved[static_cast<std::size_t>(k * writers + w)]);
      words.push_back(sent[w].back());
    }
    clients.push_back(spawn(words, runtime.path(), runtime.file("client.out")));
    ASSERT_GT(clients.back(), 0);
  }
  for (pid_t client : clients) {
    EXPECT_EQ(wait_for(client, std::chrono::seconds(10)), 0) << runtime.read("client.out");
  }

  // Once the server has taken the file, its next published queue holds every request.
  ASSERT_TRUE(eventually([&] { return !spool.exists("changes.log"); }, std::chrono::seconds(10)));
  const ino_t before = inode_of(spool.file("content.log"));
  ASSERT_TRUE(eventually([&] { return inode_of(spool.file("content.log")) != before; },
                         std::chrono::seconds(10)));
  const std::vector<std::string> queue = lines_of(spool.read("content.log"));

  ASSERT_EQ(queue.size(), queue_size);
  // No request was lost: every moved job stands before the untouched ones.
  EXPECT_EQ(std::vector<std::string>(queue.end() - 4, queue.end()), untouched);
  std::vector<std::string> head(queue.begin(), queue.end() - 4);
  std::vector<std::string> sorted_head = head;
  std::sort(sorted_head.begin(), sorted_head.end());
  EXPECT_EQ(sorted_head, moved);
  // Applied in append order: each client's later request put its job further ahead.
  for (int w = 0; w < writers; ++w) {
    std::vector<std::size_t> positions;
    for (const std::string& entry : sent[w]) {
      positions.push_back(
          static_cast<std::size_t>(std::find(head.begin(), head.end(), entry) - head.begin()));
    }
    EXPECT_TRUE(std::is_sorted(positions.rbegin(), positions.rend())) << "client " << w;
  }

  // The server ends on SIGTERM as "Schließen" does: the clients then see it stopped.
  ::kill(server, SIGTERM);
  EXPECT_EQ(wait_for(server, std::chrono::seconds(10)), 0) << runtime.read("server.out");
  server = -1;
  EXPECT_FALSE(spool.exists("status.log"));
}

}  // namespace
}  // namespace kwart
