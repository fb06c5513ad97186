// Plot command processes, started without a shell.
//
// The command text is split into words first (blanks separate, double quotes group, as
// Windows splits a command line) and only then is the first "%d" replaced inside its word
// by the plot file's name, as plain text: a file name can never become a second argument
// or a shell command. The process gets its own process group and the spool directory as its
// working directory.
//
// A new process waits before it runs its program until its starter lets it go, so that the
// starter can put it on record first: a starter killed in between leaves no program running
// (the process sees its starter gone and ends without running anything).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"

namespace kwart {

// The words of `command_text` with the first "%d" replaced by `file_name`.
[[nodiscard]] std::vector<std::string> command_words(std::string_view command_text,
                                                     std::string_view file_name);
// The command line as text, for messages: the text before the first "%d", the file name,
// the text after it.
[[nodiscard]] std::string formed_command_line(std::string_view command_text,
                                              std::string_view file_name);

struct ProcessOptions {
  int hide_output = 1;  // 1: standard streams to /dev/null; other values: inherited
  int run_idle = 0;     // 1: SCHED_IDLE (else nice 19); 0: normal; other: nice -5 if permitted
  // "NAME=value" entries over the server's own environment (an entry replaces its name's).
  std::vector<std::string> environment;
  // A file of the spool directory that `before_run` writes to put the process on record, its
  // text beginning with the process id and a blank. A process that ends without running its
  // program removes the file while it names that process: no record may stand for a command
  // that never ran.
  std::string record_file;
};

// Called by start_process once the process exists and leads its own group (process group id
// = `pid`), while it still waits: its program runs only after this has returned.
using BeforeRun = std::function<void(int pid)>;

// Starts the process; gives 0 and the pid, or the error number (errno) of the failure (the
// process is then gone and reaped, and a record of it removed).
[[nodiscard]] int start_process(const SpoolDir& dir, const std::vector<std::string>& words,
                                const ProcessOptions& options, int& pid_out,
                                const BeforeRun& before_run = {});

enum class ProcessStatus { running, ended };
// How an ended process ended: exit status 0; a non-zero exit status or a signal; or not
// known, when the query failed (no such child, so someone else reaped it).
enum class ProcessExit { success, failure, unknown };
// Looks at the process without waiting; a process that ended is reaped and, when `exit` is
// given, how it ended is stored there. A query that fails counts as ended (exit unknown).
[[nodiscard]] ProcessStatus poll_process(int pid, ProcessExit* exit = nullptr);
// Kills the process's whole group (SIGKILL).
void terminate_process(int pid);
// Runs `/bin/sh script` in the spool directory, detached and not waited for.
bool start_detached_script(const SpoolDir& dir, std::string_view script);

}  // namespace kwart
