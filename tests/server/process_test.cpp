/*
 * Starts real child processes and checks how a plot command is split into words, what the started
 * program receives, and how it is polled, ended or detached. A helper program does the work of the
 * plot command: KWART_FAKE_ environment variables steer it, and it writes its arguments,
 * directory, streams and priority to a record file that parse_record reads back. Pipes set the
 * order of events, because a read comes to its end only when the last process holding the write
 * end has gone. Tests wait with wait_unreaped first, so that poll_process is the one that reaps
 * the child.
 */
#include "server/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/env_scope.h"
#include "support/inherited_pipe.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using Words = std::vector<std::string>;
using Record = std::map<std::string, std::vector<std::string>>;

// Programs are started from the spool directory, so a relative path here would be looked up there
// and not where the tests run.
constexpr std::string_view fake_plot = KWART_FAKE_PLOT;

using test::EnvScope;

using test::InheritedPipe;

// Reads key=value lines, split at the first equals sign, so a value may hold further ones. A
// backslash followed by n gives a newline, before another character it gives that character, and
// at the end of a line it stands for itself. Values of a repeated key are kept in order, which is
// how the list under arg comes about. Lines without an equals sign are skipped.
Record parse_record(const std::string& text) {
  Record record;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value;
    for (std::size_t i = eq + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i] == 'n' ? '\n' : line[i];
      } else {
        value += line[i];
      }
    }
    record[line.substr(0, eq)].push_back(value);
  }
  return record;
}

// Device and inode together name one file, so two descriptors opened separately on /dev/null
// compare equal.
std::string identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "closed";
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

std::string identity_of(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  std::string id = identity_of(fd);
  if (fd >= 0) ::close(fd);
  return id;
}

// Waits until the process has ended without reaping it, so poll_process does the reaping.
void wait_unreaped(int pid) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child as a zombie for poll_process. Only an interrupted wait is
  // repeated; another error, such as no such child, ends the loop.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // The body runs once all members are built, so env and record_dir can be used although they are
  // declared below. The variable has to be set before a start, since the child takes over the
  // environment.
  ProcessTest() { env.set("KWART_FAKE_RECORD", record_dir.file("record.txt")); }

  // Runs the fake plot command to its end and gives what it recorded. It records only once
  // start_process has returned, so it sees what the start did to it afterwards.
  Record run_fake(const Words& args, ProcessOptions options = {}) {
    Words words{std::string(fake_plot)};
    words.insert(words.end(), args.begin(), args.end());
    // The program gets only the read end: its close-on-exec flag is cleared, while the write end
    // is closed by exec. Descriptors keep their numbers in the child, so the number can be passed
    // as text.
    InheritedPipe go;
    ::fcntl(go.read_end, F_SETFD, 0);
    ::fcntl(go.write_end, F_SETFD, FD_CLOEXEC);
    EnvScope go_env;
    go_env.set("KWART_FAKE_GO_FD", std::to_string(go.read_end));
    int pid = -1;
    EXPECT_EQ(start_process(dir, words, options, pid), 0);
    if (pid <= 0) return {};
    EXPECT_EQ(::write(go.write_end, "g", 1), 1);
    // The record is read only after the program has ended, so it is complete by then.
    wait_unreaped(pid);
    EXPECT_EQ(poll_process(pid), ProcessStatus::ended);
    return parse_record(record_dir.read("record.txt"));
  }

  test::TempDir spool;
  test::TempDir record_dir;
  SpoolDir dir = spool.spool();
  EnvScope env;
};

// Splitting comes first and the file name is put in afterwards, so blanks and quotes in the name
// cannot create new words. Only the first %d of the command counts: with the file x%dy, the
// command cp %d %d gives cp, x%dy and %d.
TEST(CommandWords, SplitLikeTheWindowsCommandLineThenPutTheFileIntoItsWord) {
  struct Row {
    std::string_view name;
    std::string_view command;
    std::string_view file;
    std::array<std::string_view, 6> words;
  };
  static constexpr std::array rows = {
      Row{"default command",
          "c:\\command.com /c copy %d lpt2:",
          "T1.PLT",
          {"c:\\command.com", "/c", "copy", "T1.PLT", "lpt2:"}},
      Row{"only the first %d", "cp %d %d", "A.PLT", {"cp", "A.PLT", "%d"}},
      Row{"no %d", "copy x y", "A.PLT", {"copy", "x", "y"}},
      Row{"%d inside a word", "plot -f%d.tmp", "A", {"plot", "-fA.tmp"}},
      Row{"%d inside quotes", "plot \"--in=%d\" x", "my file", {"plot", "--in=my file", "x"}},
      Row{"%d as the program", "%d -v", "./run me", {"./run me", "-v"}},
      Row{"blanks and tabs", "  a   b\t\tc  ", "", {"a", "b", "c"}},
      Row{"quoted program",
          "\"c:\\Program Files\\plot.exe\" %d",
          "A",
          {"c:\\Program Files\\plot.exe", "A"}},
      Row{"quoted arguments", "p \"two words\" x\"y z\"w", "", {"p", "two words", "xy zw"}},
      Row{"empty quotes", "p \"\" q", "", {"p", "", "q"}},
      Row{"escaped quote", "p \\\"a\\\" b", "", {"p", "\"a\"", "b"}},
      Row{"backslashes before a closing quote", "p \"c:\\dir\\\\\" b", "", {"p", "c:\\dir\\", "b"}},
      Row{"backslashes elsewhere", "p a\\\\b\\ c", "", {"p", "a\\\\b\\", "c"}},
      Row{"doubled quote inside quotes", "p \"b\"\"c\"", "", {"p", "b\"c"}},
      Row{"file name with quotes, blanks and shell text",
          "cp %d /dev/lp0",
          "my \"file\"; $(touch pwned) `id` \\\" x.plt",
          {"cp", "my \"file\"; $(touch pwned) `id` \\\" x.plt", "/dev/lp0"}},
      Row{"file name holding %d", "cp %d %d", "x%dy", {"cp", "x%dy", "%d"}},
      Row{"empty command", "", "A", {}},
  };
  for (const auto& [name, command, file, expected_words] : rows) {
    Words expected;
    for (std::string_view word : expected_words) {
      // Unused places of the row are null; an empty word ("") is not.
      if (word.data() != nullptr) expected.emplace_back(word);
    }
    EXPECT_EQ(command_words(command, file), expected) << name;
  }
}

// The name goes in as plain text without added quotes. For %d and the file a b the line reads a b,
// which looks like two words, while command_words keeps it as one.
TEST(CommandWords, FormedCommandLineIsTheTextWithTheFirstPlaceholderReplaced) {
  struct Row {
    std::string_view command;
    std::string_view file;
    std::string_view line;
  };
  static constexpr std::array rows = {
      Row{"c:\\command.com /c copy %d lpt2:", "T1.PLT", "c:\\command.com /c copy T1.PLT lpt2:"},
      Row{"cp %d %d", "A", "cp A %d"},
      Row{"copy x", "A", "copy x"},
      Row{"%d", "a b", "a b"},
      Row{"x \"%d\"", "q\"uote", "x \"q\"uote\""},
  };
  for (const auto& [command, file, line] : rows) {
    EXPECT_EQ(formed_command_line(command, file), line) << command;
  }
}

TEST_F(ProcessTest, FileNameArrivesAsOneArgumentUntouched) {
  static constexpr std::array names = {
      std::string_view("T1.PLT"),
      std::string_view("my plot.plt"),
      std::string_view("q\"uo\"te;$(touch pwned);`touch pwned2` & | > out.txt"),
      std::string_view("back\\slash\\\" end"),
  };
  for (std::string_view name : names) {
    // The program path is quoted in case it holds blanks. The second %d has to arrive unchanged.
    const std::string command = "\"" + std::string(fake_plot) + "\" -x %d %d end";
    Words words = command_words(command, name);
    int pid = -1;
    ASSERT_EQ(start_process(dir, words, {}, pid), 0) << name;
    wait_unreaped(pid);
    ASSERT_EQ(poll_process(pid), ProcessStatus::ended) << name;
    const Record record = parse_record(record_dir.read("record.txt"));
    const Words expected{std::string(fake_plot), "-x", std::string(name), "%d", "end"};
    EXPECT_EQ(record.at("arg"), expected) << name;
  }
  // A shell would have run the touch commands or the redirection in the spool directory, which is
  // the child's working directory, so these files would be there.
  EXPECT_FALSE(spool.exists("pwned"));
  EXPECT_FALSE(spool.exists("pwned2"));
  EXPECT_FALSE(spool.exists("out.txt"));
}

TEST_F(ProcessTest, RunsInTheSpoolDirectoryAsLeaderOfItsOwnGroup) {
  const Record record = run_fake({"A.PLT"});
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.at("cwd").at(0), dir.path());
  EXPECT_EQ(record.at("own_group").at(0), "1");
}

TEST_F(ProcessTest, RelativeProgramIsFoundFromTheSpoolDirectory) {
  // The script hands on "$@" in quotes, so a name with a blank remains one argument on its way to
  // the helper program.
  spool.write("plot.sh", "#!/bin/sh\nexec '" + std::string(fake_plot) + "' \"$@\"\n");
  ASSERT_EQ(::chmod(spool.file("plot.sh").c_str(), 0755), 0);
  int pid = -1;
  ASSERT_EQ(start_process(dir, {"./plot.sh", "A B.PLT"}, {}, pid), 0);
  wait_unreaped(pid);
  ASSERT_EQ(poll_process(pid), ProcessStatus::ended);
  const Record record = parse_record(record_dir.read("record.txt"));
  ASSERT_EQ(record.at("arg").size(), 2u);
  EXPECT_EQ(record.at("arg").at(1), "A B.PLT");
}

// Only the value 1 hides the streams, standard input among them; 2 acts like 0 and is not taken as
// true.
TEST_F(ProcessTest, HiddenOutputGoesToDevNullOtherwiseStreamsAreInherited) {
  struct Row {
    int hide_output;
    bool to_null;
  };
  static constexpr std::array rows = {Row{1, true}, Row{0, false}, Row{2, false}};
  const std::string null_id = identity_of("/dev/null");
  for (const auto& [hide_output, to_null] : rows) {
    ProcessOptions options;
    options.hide_output = hide_output;
    const Record record = run_fake({}, options);
    ASSERT_FALSE(record.empty()) << hide_output;
    for (int fd = 0; fd <= 2; ++fd) {
      const std::string key = "fd" + std::to_string(fd);
      EXPECT_EQ(record.at(key).at(0), to_null ? null_id : identity_of(fd))
          << "HIDEOUT " << hide_output << " " << key;
    }
  }
}

TEST_F(ProcessTest, RunIdleSetsTheChildsPriorityOnly) {
  errno = 0;
  const int own_nice = ::getpriority(PRIO_PROCESS, 0);
  const int own_policy = ::sched_getscheduler(0);
  // Whether this process may raise a priority at all (root, CAP_SYS_NICE).
  const bool may_raise = own_nice > -5 && ::setpriority(PRIO_PROCESS, 0, own_nice - 1) == 0;
  // Undoes the probe, which raised the priority by one step. With a nice value of 0 and the right
  // to raise it, the probe reaches -1 and RUNIDLE 2 is expected to give -5. Without that right, or
  // when the value is -5 or lower already, the child is expected to keep the server's value.
  if (may_raise) ::setpriority(PRIO_PROCESS, 0, own_nice);

  ProcessOptions options;
  options.run_idle = 1;
  Record record = run_fake({}, options);
  ASSERT_FALSE(record.empty());
  // Either the idle scheduling policy or the lowest nice value is accepted.
  EXPECT_TRUE(record.at("policy").at(0) == std::to_string(SCHED_IDLE) ||
              record.at("nice").at(0) == "19")
      << "RUNIDLE 1: policy " << record.at("policy").at(0) << " nice " << record.at("nice").at(0);

  options.run_idle = 0;
  record = run_fake({}, options);
  EXPECT_EQ(record.at("policy").at(0), std::to_string(own_policy)) << "RUNIDLE 0";
  EXPECT_EQ(record.at("nice").at(0), std::to_string(own_nice)) << "RUNIDLE 0";

  options.run_idle = 2;
  record = run_fake({}, options);
  EXPECT_EQ(record.at("policy").at(0), std::to_string(own_policy)) << "RUNIDLE 2";
  EXPECT_EQ(record.at("nice").at(0), std::to_string(may_raise ? -5 : own_nice)) << "RUNIDLE 2";

  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own_nice) << "the server's own priority";
  EXPECT_EQ(::sched_getscheduler(0), own_policy) << "the server's own policy";
}

// An exec that fails in the child still comes back as the result of start_process, with its errno,
// and pid stays at -1. An empty word list also fails, but its number is left open.
TEST_F(ProcessTest, ProgramThatCannotRunIsAStartFailureWithItsErrorNumber) {
  spool.write("data.txt", "not a program\n");
  struct Row {
    std::string_view name;
    std::string_view program;
    int error;
  };
  static constexpr std::array rows = {
      Row{"missing path", "/nonexistent/kwart-plot", ENOENT},
      Row{"missing on PATH", "kwart-no-such-plot-program", ENOENT},
      Row{"not executable", "./data.txt", EACCES},
      Row{"a directory", "/", EACCES},
  };
  for (const auto& [name, program, error] : rows) {
    int pid = -1;
    EXPECT_EQ(start_process(dir, {std::string(program), "A.PLT"}, {}, pid), error) << name;
    EXPECT_EQ(pid, -1) << name;
  }
  int pid = -1;
  EXPECT_NE(start_process(dir, {}, {}, pid), 0) << "no words";
  EXPECT_EQ(pid, -1);
}

// The started process waits until before_run has returned in the starter. If the starter dies
// before that, or the program cannot be run, the process removes plotcmd.log, but only when the
// record names its own pid, so the record of another job survives.
TEST_F(ProcessTest, AProgramRunsOnlyOnceItsStarterLetItGoAndOneThatNeverRanTakesItsRecordBack) {
  enum class Record { none, own, another };
  struct Row {
    std::string_view name;
    std::string_view program;  // empty: the fake plot command
    Record record;             // what before_run writes into plotcmd.log
    bool starter_killed;       // before_run ends the starter with SIGKILL, after the record
    int start_result;          // what start_process gives (the starter's exit status)
    bool ran;
    bool record_kept;
  };
  static constexpr std::array rows = {
      Row{"killed before the record", "", Record::none, true, -1, false, false},
      Row{"killed after the record", "", Record::own, true, -1, false, false},
      Row{"killed after another's record", "", Record::another, true, -1, false, true},
      Row{"let go", "", Record::own, false, 0, true, true},
      Row{"let go, program missing", "/nonexistent/kwart-plot", Record::own, false, ENOENT, false,
          false},
  };
  for (const auto& row : rows) {
    std::remove(record_dir.file("record.txt").c_str());
    std::remove(spool.file("plotcmd.log").c_str());
    // Held by the starter, the process and the program it may run: its end means all are gone.
    InheritedPipe held;
    // The starter is a process of its own because some rows kill it with SIGKILL, which would
    // otherwise end the test program. It leaves through _exit so that it runs none of the test
    // program's exit handlers.
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0) << row.name;
    if (starter == 0) {
      ProcessOptions options;
      options.record_file = "plotcmd.log";
      const std::string program =
          row.program.empty() ? std::string(fake_plot) : std::string(row.program);
      int pid = -1;
      const int rc = start_process(dir, {program, "A.PLT"}, options, pid, [&](int started) {
        if (row.record != Record::none) {
          // Pid 1 stands for another process, since it cannot be the one just started.
          const int named = row.record == Record::own ? started : 1;
          (void)dir.write_atomic("plotcmd.log", std::to_string(named) + " 7 boot\nA.PLT\nA.PLT\n",
                                 false);
        }
        if (row.starter_killed) ::raise(SIGKILL);
      });
      ::_exit(rc);
    }
    // The test has to give up its own write end, or the read below would never come to an end.
    // That read is the only way to wait for the started process, which is no child of the test,
    // and the files may be checked only after it.
    held.close_write();
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter) << row.name;
    if (row.starter_killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << row.name;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.start_result) << row.name;
    }
    EXPECT_EQ(held.read_to_end(), "") << row.name;
    EXPECT_EQ(spool.exists("plotcmd.log"), row.record_kept) << row.name;
    EXPECT_EQ(record_dir.exists("record.txt"), row.ran) << row.name;
  }
}

TEST_F(ProcessTest, PollSeesRunningAndEndedProcessesAndReapsThem) {
  InheritedPipe ready;
  env.set("KWART_FAKE_READY_FD", std::to_string(ready.write_end));
  env.set("KWART_FAKE_EXIT", "3");
  int pid = -1;
  ASSERT_EQ(start_process(dir, {std::string(fake_plot)}, {}, pid), 0);
  ready.close_write();
  wait_unreaped(pid);
  EXPECT_EQ(poll_process(pid), ProcessStatus::ended);
  // Reaped: no zombie is left, and a second look (no such child) still counts as ended.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(poll_process(pid), ProcessStatus::ended);
  // The parent is alive, yet it counts as ended: poll_process can judge only children of the
  // calling process.
  EXPECT_EQ(poll_process(static_cast<int>(::getppid())), ProcessStatus::ended) << "not a child";
}

TEST_F(ProcessTest, PollTellsHowTheProcessEnded) {
  struct Row {
    std::string_view name;
    Words words;
    ProcessExit exit;
  };
  // A process keeps only the low 8 bits of its exit status, so 256 arrives as 0 and counts as
  // success. Death by a signal is a failure whatever the signal.
  const std::array rows = {
      Row{"exit status 0", {"/bin/sh", "-c", "exit 0"}, ProcessExit::success},
      Row{"exit status 3", {"/bin/sh", "-c", "exit 3"}, ProcessExit::failure},
      Row{"exit status 256 wraps to 0", {"/bin/sh", "-c", "exit 256"}, ProcessExit::success},
      Row{"killed by a signal", {"/bin/sh", "-c", "kill -9 $$"}, ProcessExit::failure},
      Row{"ended by SIGTERM", {"/bin/sh", "-c", "kill -TERM $$"}, ProcessExit::failure},
  };
  for (const auto& row : rows) {
    int pid = -1;
    ASSERT_EQ(start_process(dir, row.words, {}, pid), 0) << row.name;
    wait_unreaped(pid);
    ProcessExit exit = ProcessExit::unknown;
    EXPECT_EQ(poll_process(pid, &exit), ProcessStatus::ended) << row.name;
    EXPECT_EQ(exit, row.exit) << row.name;
    // Reaped already: a second look cannot know how it ended.
    EXPECT_EQ(poll_process(pid, &exit), ProcessStatus::ended) << row.name;
    EXPECT_EQ(exit, ProcessExit::unknown) << row.name;
  }
}

TEST_F(ProcessTest, TerminateKillsTheWholeProcessGroup) {
  InheritedPipe ready;
  env.set("KWART_FAKE_READY_FD", std::to_string(ready.write_end));
  env.set("KWART_FAKE_CHILD", "1");
  env.set("KWART_FAKE_WAIT", "1");
  int pid = -1;
  ASSERT_EQ(start_process(dir, {std::string(fake_plot)}, {}, pid), 0);
  // Without this the test would hold the pipe open itself and read_to_end would wait forever. The
  // byte read next shows that the command is up before it is polled and killed.
  ready.close_write();
  char byte = 0;
  ASSERT_EQ(ready.read_some(&byte, 1), 1);
  EXPECT_EQ(poll_process(pid), ProcessStatus::running);

  terminate_process(pid);
  // Both the command and its child hold the pipe: its end means both are gone.
  EXPECT_EQ(ready.read_to_end(), "");
  wait_unreaped(pid);
  EXPECT_EQ(poll_process(pid), ProcessStatus::ended);
}

TEST_F(ProcessTest, DetachedScriptRunsInTheSpoolDirectoryUnwaitedAndLeavesNoChild) {
  InheritedPipe out;
  InheritedPipe release;
  const std::string w = std::to_string(out.write_end);
  const std::string r = std::to_string(release.read_end);
  ::fcntl(release.read_end, F_SETFD, 0);
  ::fcntl(release.write_end, F_SETFD, FD_CLOEXEC);
  // The script reports its directory, then waits until the test lets it go: the call below
  // could not return if it waited for the script.
  spool.write("FRAME.BAT",
              "pwd -P >&" + w + "\nread line <&" + r + "\necho \"$line\" >&" + w + "\n");

  // The file was written as FRAME.BAT, so the name is found without regard to case.
  ASSERT_TRUE(start_detached_script(dir, "frame.bat"));
  ::fcntl(release.read_end, F_SETFD, FD_CLOEXEC);
  out.close_write();

  char buffer[4096];
  const ssize_t got = out.read_some(buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), dir.path() + "\n");
  ASSERT_EQ(::write(release.write_end, "go\n", 3), 3);
  release.close_write();
  EXPECT_EQ(out.read_to_end(), "go\n");
  errno = 0;
  // With WNOHANG a child still running would give 0 and an ended one its pid; only -1 with ECHILD
  // means that there is no child at all. The server therefore has nothing to reap after a detached
  // start.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left to the server";
  EXPECT_EQ(errno, ECHILD);

  EXPECT_FALSE(start_detached_script(dir, "missing.bat"));
}

}  // namespace
}  // namespace kwart
