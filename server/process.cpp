#include "server/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_descriptor.h"
#include "server/sigpipe_guard.h"

extern char** environ;

namespace kwart {

namespace {

constexpr std::string_view placeholder = "%d";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the errno a child writes into its report pipe when it fails before its exec; gives
// what read gave: 0 once the exec closed the pipe unwritten.
ssize_t read_start_report(int fd, int& error) {
  ssize_t got;
  do {
    got = ::read(fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got;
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

// A pipe whose ends stay open in this process only (close-on-exec) and lie above the standard
// streams, so that putting /dev/null in their place in the new process never closes one.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    end.reset(moved);
  }
  read_end = std::move(ends[0]);
  write_end = std::move(ends[1]);
  return true;
}

// The places the program is looked for, in order: its name itself when it holds a "/", else
// each directory of the server's PATH (an empty one is the working directory), as execvp does.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    const std::string_view folder = dirs.substr(start, colon - start);
    candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return candidates;
}

// Signals the plot command starts with at their default action, whatever the server set.
constexpr std::array<int, 12> default_signals = {SIGPIPE, SIGINT,  SIGTERM, SIGHUP,
                                                 SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1,
                                                 SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU};

// Everything the new process needs, made before the fork: between fork and exec only
// async-signal-safe calls are made (a front end may run threads).
struct ChildPlan {
  int dir_fd = -1;
  bool hide_output = true;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const std::vector<const char*>* programs = nullptr;
  const char* record_file = nullptr;  // none: nullptr
  int release_fd = -1;                // a byte: run; end of file: the starter is gone
  int report_fd = -1;                 // the error number of a start that failed
  int starter_ends[2] = {-1, -1};     // the starter's ends of the two pipes
};

void set_default_action(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

int put_dev_null(int target, int flags) {
  const int fd = ::open("/dev/null", flags);
  if (fd < 0) return errno;
  if (fd != target) {
    const int rc = ::dup2(fd, target);
    const int error = errno;
    ::close(fd);
    if (rc < 0) return error;
  }
  return 0;
}

// Removes the record when it names this process ("PID " at its beginning): the record of a
// command that never ran would make the next server take it for one that ran and ended.
void withdraw_record(const ChildPlan& plan) {
  if (!plan.record_file) return;
  char own[24];
  std::size_t own_size = 0;
  {
    char digits[20];
    std::size_t count = 0;
    for (auto pid = static_cast<unsigned long>(::getpid()); count == 0 || pid > 0; pid /= 10) {
      digits[count++] = static_cast<char>('0' + pid % 10);
    }
    while (count > 0) own[own_size++] = digits[--count];
    own[own_size++] = ' ';
  }
  const int fd = ::openat(plan.dir_fd, plan.record_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char head[sizeof own];
  ssize_t got;
  do {
    got = ::read(fd, head, own_size);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got == static_cast<ssize_t>(own_size) && std::memcmp(head, own, own_size) == 0) {
    ::unlinkat(plan.dir_fd, plan.record_file, 0);
  }
}

// Tries the candidates as posix_spawnp does; gives the error number when none ran.
int exec_program(const ChildPlan& plan) {
  bool denied = false;
  int error = ENOENT;
  for (const char* program : *plan.programs) {
    ::execve(program, plan.argv, plan.envp);
    error = errno;
    switch (error) {
      case EACCES:
        denied = true;
        [[fallthrough]];
      case ENOENT:
      case ESTALE:
      case ENOTDIR:
      case ENODEV:
      case ETIMEDOUT:
        continue;
      default:
        return error;
    }
  }
  return denied ? EACCES : error;
}

// The new process: prepares, waits for its release, runs the program. Every way that does not
// reach the program passes the release first, so that a record written meanwhile is seen.
[[noreturn]] void run_child(const ChildPlan& plan) {
  ::close(plan.starter_ends[0]);
  ::close(plan.starter_ends[1]);
  // None of the server's handlers may run here (they would act for the server).
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) set_default_action(sig);
  }
  ::setpgid(0, 0);
  // The directory descriptor stays valid however the directory was reached; relative
  // program names are then found from the spool directory, as the working directory.
  int error = ::fchdir(plan.dir_fd) == 0 ? 0 : errno;
  if (error == 0 && plan.hide_output) error = put_dev_null(0, O_RDONLY);
  if (error == 0 && plan.hide_output) error = put_dev_null(1, O_WRONLY);
  if (error == 0 && plan.hide_output) error = put_dev_null(2, O_WRONLY);

  char byte = 0;
  ssize_t got;
  do {
    got = ::read(plan.release_fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) {
    // The starter is gone before it let the program run.
    withdraw_record(plan);
    ::_exit(127);
  }
  if (error == 0) {
    // The server may block or ignore signals for its own loop; the program starts clean.
    for (int sig : default_signals) set_default_action(sig);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    error = exec_program(plan);
  }
  withdraw_record(plan);
  (void)!::write(plan.report_fd, &error, sizeof error);
  ::_exit(127);
}

// Sets the priority RUNIDLE asks for on the new process group before its program runs.
// Failures leave the normal priority.
void set_priority(pid_t pid, int run_idle) {
  if (run_idle == 0) return;
  if (run_idle == 1) {
    sched_param param{};
    param.sched_priority = 0;
    if (::sched_setscheduler(pid, SCHED_IDLE, &param) != 0) {
      ::setpriority(PRIO_PGRP, static_cast<id_t>(pid), 19);
    }
  } else {
    ::setpriority(PRIO_PGRP, static_cast<id_t>(pid), -5);
  }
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
                  const ProcessOptions& options, int& pid_out, const BeforeRun& before_run) {
  if (words.empty() || words.front().empty()) return ENOENT;
  if (dir.fd() < 0) return EBADF;

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> merged;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.environment.empty()) {
    merged = merged_environment(options.environment);
    for (std::string& entry : merged) envp.push_back(entry.data());
    envp.push_back(nullptr);
    env = envp.data();
  }
  const std::vector<std::string> candidates = program_candidates(words.front());
  std::vector<const char*> programs;
  for (const std::string& candidate : candidates) programs.push_back(candidate.c_str());
  const std::string record_file =
      options.record_file.empty() ? std::string()
                                  : dir.resolve(options.record_file).value_or(options.record_file);

  UniqueFd release_read;
  UniqueFd release_write;
  UniqueFd report_read;
  UniqueFd report_write;
  if (!make_pipe(release_read, release_write) || !make_pipe(report_read, report_write)) {
    return errno != 0 ? errno : EMFILE;
  }
  ChildPlan plan;
  plan.dir_fd = dir.fd();
  plan.hide_output = options.hide_output == 1;
  plan.argv = argv.data();
  plan.envp = env;
  plan.programs = &programs;
  plan.record_file = record_file.empty() ? nullptr : record_file.c_str();
  plan.release_fd = release_read.get();
  plan.report_fd = report_write.get();
  plan.starter_ends[0] = release_write.get();
  plan.starter_ends[1] = report_read.get();

  const pid_t pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) run_child(plan);
  release_read.reset();
  report_write.reset();
  // Set here too, so that the group exists whichever of the two runs first.
  ::setpgid(pid, pid);
  set_priority(pid, options.run_idle);
  if (before_run) before_run(static_cast<int>(pid));
  {
    // The process may have been killed meanwhile: its end of the pipe is gone then.
    const SigpipeGuard guard;
    const char go = 'g';
    (void)!::write(release_write.get(), &go, 1);
  }
  release_write.reset();

  // The report pipe closes at the exec; a number in it is a start that failed.
  int error = 0;
  if (read_start_report(report_read.get(), error) != static_cast<ssize_t>(sizeof error)) {
    pid_out = static_cast<int>(pid);
    return 0;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return error != 0 ? error : ECHILD;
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
  return read_start_report(report_read.get(), error) == 0;
}

}  // namespace kwart
