#include "server/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_descriptor.h"

extern char** environ;

namespace kwart {

namespace {

constexpr std::string_view placeholder = "%d";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Splits `text` as the Windows command-line convention does. The two characters at
// `insert_at` (the first "%d") are not parsed: `insertion` goes into the word being built
// there as plain text, whatever it holds.
class WordSplitter {
 public:
  WordSplitter(std::string_view text, std::size_t insert_at, std::string_view insertion)
      : text_(text), insert_at_(insert_at), insertion_(insertion) {}

  std::vector<std::string> split() {
    skip_blanks();
    if (i_ < text_.size()) program_word();
    for (;;) {
      skip_blanks();
      if (i_ >= text_.size()) break;
      argument_word();
    }
    return std::move(words_);
  }

 private:
  bool at_insertion() const { return i_ == insert_at_; }
  void take_insertion() {
    word_ += insertion_;
    i_ += placeholder.size();
  }
  void skip_blanks() {
    while (i_ < text_.size() && is_blank(text_[i_]) && !at_insertion()) ++i_;
  }
  void finish_word() {
    words_.push_back(std::move(word_));
    word_.clear();
  }

  // The program name: quoted up to the next quote, else up to the next blank; backslashes
  // have no special meaning in it (paths such as c:\command.com).
  void program_word() {
    if (!at_insertion() && text_[i_] == '"') {
      ++i_;
      while (i_ < text_.size()) {
        if (at_insertion()) {
          take_insertion();
        } else if (text_[i_] == '"') {
          ++i_;
          break;
        } else {
          word_ += text_[i_++];
        }
      }
    } else {
      while (i_ < text_.size()) {
        if (at_insertion()) {
          take_insertion();
        } else if (is_blank(text_[i_])) {
          break;
        } else {
          word_ += text_[i_++];
        }
      }
    }
    finish_word();
  }

  // Later words: quotes group and are removed; 2n backslashes before a quote give n
  // backslashes and the quote acts, 2n+1 give n and a literal quote; "" inside quotes is a
  // literal quote; other backslashes are plain characters.
  void argument_word() {
    bool quoted = false;
    while (i_ < text_.size()) {
      if (at_insertion()) {
        take_insertion();
        continue;
      }
      const char c = text_[i_];
      if (is_blank(c) && !quoted) break;
      if (c == '\\') {
        std::size_t run = 0;
        while (i_ + run < text_.size() && text_[i_ + run] == '\\' && i_ + run != insert_at_) {
          ++run;
        }
        const bool before_quote =
            i_ + run < text_.size() && text_[i_ + run] == '"' && i_ + run != insert_at_;
        if (!before_quote) {
          word_.append(run, '\\');
          i_ += run;
          continue;
        }
        word_.append(run / 2, '\\');
        i_ += run;
        if (run % 2 == 1) {
          word_ += '"';
          ++i_;
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i_ + 1 < text_.size() && text_[i_ + 1] == '"' && i_ + 1 != insert_at_) {
          word_ += '"';
          i_ += 2;
          continue;
        }
        quoted = !quoted;
        ++i_;
        continue;
      }
      word_ += c;
      ++i_;
    }
    finish_word();
  }

  std::string_view text_;
  std::size_t insert_at_;
  std::string_view insertion_;
  std::size_t i_ = 0;
  std::string word_;
  std::vector<std::string> words_;
};

// Attributes and file actions of one spawn, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool ok = false;
  SpawnSetup() {
    if (posix_spawnattr_init(&attr) != 0) return;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attr);
      return;
    }
    ok = true;
  }
  ~SpawnSetup() {
    if (!ok) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The server's environment with `extra` over it.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra) {
      replaced = replaced || (x.size() > name.size() && x.compare(0, name.size(), name) == 0 &&
                              x[name.size()] == '=');
    }
    if (!replaced) merged.emplace_back(entry);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

int spawn_command(const SpoolDir& dir, const std::vector<std::string>& words, int hide_output,
                  const std::vector<std::string>& environment, int& pid_out) {
  SpawnSetup setup;
  if (!setup.ok) return ENOMEM;
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  int rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  // The server may block or ignore signals for its own loop; the plot command starts clean.
  sigset_t none;
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
                  SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);
  // The directory descriptor stays valid however the directory was reached; relative
  // program names are then found from the spool directory, as the working directory.
  if (rc == 0) rc = posix_spawn_file_actions_addfchdir_np(&setup.actions, dir.fd());
  if (rc == 0 && hide_output == 1) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
      rc = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
      rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
  }
  if (rc != 0) return rc;

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> merged;
  std::vector<char*> envp;
  char** env = environ;
  if (!environment.empty()) {
    merged = merged_environment(environment);
    for (std::string& entry : merged) envp.push_back(entry.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  const std::string& program = words.front();
  const bool has_path = program.find('/') != std::string::npos;
  pid_t pid = -1;
  rc = has_path
           ? posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), env)
           : posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
  if (rc != 0) return rc;
  pid_out = static_cast<int>(pid);
  return 0;
}

}  // namespace

std::vector<std::string> command_words(std::string_view command_text, std::string_view file_name) {
  const std::size_t at = command_text.find(placeholder);
  return WordSplitter(command_text, at, file_name).split();
}

std::string formed_command_line(std::string_view command_text, std::string_view file_name) {
  const std::size_t at = command_text.find(placeholder);
  if (at == std::string_view::npos) return std::string(command_text);
  std::string line(command_text.substr(0, at));
  line += file_name;
  line += command_text.substr(at + placeholder.size());
  return line;
}

int start_process(const SpoolDir& dir, const std::vector<std::string>& words,
                  const ProcessOptions& options, int& pid_out) {
  if (words.empty() || words.front().empty()) return ENOENT;
  if (dir.fd() < 0) return EBADF;

  const int rc = spawn_command(dir, words, options.hide_output, options.environment, pid_out);
  if (rc != 0 || options.run_idle == 0) return rc;
  // The spawn attributes know no idle scheduling and no nice value, so the priority is set
  // on the new process group right after the start. Failures leave the normal priority.
  const auto pid = static_cast<pid_t>(pid_out);
  if (options.run_idle == 1) {
    sched_param param{};
    param.sched_priority = 0;
    if (::sched_setscheduler(pid, SCHED_IDLE, &param) != 0) {
      ::setpriority(PRIO_PGRP, static_cast<id_t>(pid), 19);
    }
  } else {
    ::setpriority(PRIO_PGRP, static_cast<id_t>(pid), -5);
  }
  return 0;
}

ProcessStatus poll_process(int pid, ProcessExit* exit) {
  ProcessExit how = ProcessExit::unknown;
  if (pid > 0) {
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      if (got == 0) return ProcessStatus::running;
      if (got < 0 && errno == EINTR) continue;
      if (got == static_cast<pid_t>(pid)) {
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        how = clean ? ProcessExit::success : ProcessExit::failure;
      }
      break;
    }
  }
  if (exit) *exit = how;
  return ProcessStatus::ended;
}

void terminate_process(int pid) {
  // Never 0 or 1: kill(-0) and kill(-1) would reach far more than the plot command.
  if (pid <= 1) return;
  if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool start_detached_script(const SpoolDir& dir, std::string_view script) {
  const auto resolved = dir.resolve(script);
  if (!resolved || dir.fd() < 0) return false;

  // Everything the children need is prepared here: between fork and exec only
  // async-signal-safe calls are made.
  const std::string shell = "/bin/sh";
  const std::string name = *resolved;
  char* argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>(name.c_str()), nullptr};
  const int dir_fd = dir.fd();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    // The middle process ends at once, so the script is adopted and reaped by the system
    // and the server is left without a child to wait for.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      int error = grandchild < 0 ? errno : 0;
      if (error != 0) (void)!::write(report[1], &error, sizeof error);
      ::_exit(0);
    }
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (::fchdir(dir_fd) != 0) {
      error = errno;
    } else {
      const int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0 && null_fd != 0) {
        ::dup2(null_fd, 0);
        ::close(null_fd);
      }
      ::execve(argv[0], argv, environ);
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes at the script's exec; a number in it is a failure before that.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

}  // namespace kwart
