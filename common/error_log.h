// The diagnostic log "errors.log" of a program, opened for appending at start-up and kept
// open for the life of the program. Every write is one whole line, appended in one call so
// that lines of several processes never interleave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"

namespace kwart {

// `text` with its control characters (below 0x20, and 0x7F) and backslashes written as
// "\xHH", so that a hostile file name stays one line of the log.
[[nodiscard]] std::string loggable(std::string_view text);

class ErrorLog {
 public:
  ErrorLog() = default;
  ~ErrorLog();
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Opens (creates) the log for appending, relative to the directory `dir_fd`. Gives false
  // when it cannot be opened or is no regular file (a link, a pipe); writes are then only
  // kept in memory.
  bool open(int dir_fd, const char* name = "errors.log");
  void close();
  [[nodiscard]] bool is_open() const { return fd_.valid(); }

  // Appends `text` and a line feed.
  void write_line(std::string_view text);

  // The lines written during this run, for tests and the headless front end's echo.
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  // Also copy every line to standard error (headless).
  void set_echo(bool echo) { echo_ = echo; }
  [[nodiscard]] bool echoes() const { return echo_; }
  // Put before each echoed line (a syslog priority such as "<4>" for the journal).
  void set_echo_prefix(std::string_view prefix) { echo_prefix_ = std::string(prefix); }

 private:
  UniqueFd fd_;
  bool echo_ = false;
  std::string echo_prefix_;
  std::vector<std::string> lines_;
};

}  // namespace kwart
