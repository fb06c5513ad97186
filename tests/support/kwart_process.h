// The real kwart program as a child process of a test: headless, or with its window on Qt's
// offscreen platform. Its standard error goes to a file; its single-instance lock lives in
// a runtime directory of the test's choosing, so tests running side by side never meet.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_env.h"
#include "support/wait_in_dir.h"

extern char** environ;

namespace kwart::test {

enum class FrontEnd { headless, window };

inline const char* front_end_name(FrontEnd f) {
  return f == FrontEnd::headless ? "headless" : "window";
}

inline std::string kwart_program() {
  return std::string(KWART_BINARY_DIR) + "/bin/kwart";
}

// True when this build of kwart has its window.
inline bool kwart_has_window() {
  pid_t pid = -1;
  std::string program = kwart_program();
  std::string flag = "--has-window";
  char* argv[] = {program.data(), flag.data(), nullptr};
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class KwartProcess {
 public:
  KwartProcess() = default;
  KwartProcess(const KwartProcess&) = delete;
  KwartProcess& operator=(const KwartProcess&) = delete;
  ~KwartProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts kwart on `spool`; `extra_env` entries ("NAME=value") are added.
  bool start(FrontEnd front_end, const std::string& spool, const std::string& runtime_dir,
             const std::string& stderr_path, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> set = {"XDG_RUNTIME_DIR=" + runtime_dir};
    if (front_end == FrontEnd::window) set.emplace_back("QT_QPA_PLATFORM=offscreen");
    set.insert(set.end(), extra_env.begin(), extra_env.end());
    ChildEnv env(set, {"QT_QPA_PLATFORM"});

    std::vector<std::string> words = {kwart_program()};
    if (front_end == FrontEnd::headless) words.emplace_back("--headless");
    words.emplace_back("-C");
    words.push_back(spool);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int spawned =
        ::posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    exited_ = false;
    return spawned == 0;
  }

  void signal(int sig) const {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }

  // The exit code (128 + signal for a signal death), or -1 when it has not ended within
  // `seconds`.
  int wait(double seconds) {
    if (exited_) return code_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  [[nodiscard]] bool running() { return pid_ > 0 && !exited_ && wait(0) == -1; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

}  // namespace kwart::test
