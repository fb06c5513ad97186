// "status.log": the server's state, the job being plotted and its remaining seconds, which
// the server publishes and every client shows.
//
// Three lines, each ended by "\n" (a reader also accepts "\r\n"):
//   1. the server state, right-aligned in 5 columns ("    0");
//   2. the current-job text, without trailing fill; a single blank when there is no job;
//   3. the remaining seconds, right-aligned in 20 columns; 0 when there is no job.
// The file is replaced atomically, so a reader never sees half of it. Opens are tried up to
// 11 times with pause(1000) after every failed attempt; giving up is silent, unless the
// writer is given a WriteReport: then a run of failures is logged once, and while it lasts
// each write is tried once.
//
// The server rewrites the file at the end of every poll tick, so its modification time says
// whether the server still works: a file older than three poll periods and a grace comes
// from a server that is gone or hung, which every reader shows as not responding.
//
// Beside it the server publishes "status.ini" (section [STATUS]): RETRY, the automatic
// re-activations since the failure that started the retry timer, and RETRYLIMIT, their
// limit (0: endless).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/pause.h"
#include "common/spool_dir.h"
#include "common/window_model.h"
#include "common/write_health.h"

namespace kwart {

inline constexpr std::string_view status_file_name = "status.log";
inline constexpr int exchange_open_attempts = 11;
inline constexpr int exchange_retry_ms = 1000;

// The file's content for a state, a job text as the current-job field holds it, and the
// remaining seconds (ignored when the job text is empty).
[[nodiscard]] std::string status_file_text(int server_state, std::string_view job_text,
                                           std::int32_t remaining_seconds);

// Estimate minus the whole seconds elapsed from start_tick to now_tick (32-bit tick
// arithmetic with wrap-around, truncation toward zero); negative after an overrun.
[[nodiscard]] std::int32_t remaining_seconds(std::int32_t estimate_seconds,
                                             std::uint32_t start_tick, std::uint32_t now_tick);

// Server: writes the state, the text of ctl::current_job (at most 255 characters) and the
// remaining seconds of the running job. With `report`, a failure is noted there, and after a
// failed write the next is tried once, without pause.
void write_status_file(const Window& window, const SpoolDir& dir, int server_state,
                       std::int32_t estimate_seconds, std::uint32_t start_tick,
                       std::uint32_t now_tick, const Pause& pause, WriteReport* report = nullptr);

// --- whether the server still answers -------------------------------------------------

inline constexpr int not_responding_poll_periods = 3;
inline constexpr int not_responding_grace_seconds = 5;

// The age in seconds beyond which status.log counts as left behind: three poll periods
// (PLOTTIMER, at least one second) and the grace.
[[nodiscard]] std::int64_t not_responding_after_seconds(int poll_period_ms);

// The one rule every reader applies: a file last written at `written_seconds` and looked at
// at `now_seconds` (both epoch seconds) is stale when it is older than
// not_responding_after_seconds. A time in the future (clocks of two machines apart) is fresh.
[[nodiscard]] bool is_stale(std::int64_t written_seconds, std::int64_t now_seconds,
                            int poll_period_ms);

// What a reader needs to judge the age of the file: the time now and the poll period.
struct Liveness {
  std::int64_t now_seconds = 0;
  int poll_period_ms = 10000;
};

// --- reading ------------------------------------------------------------------------------

struct PublishedStatus {
  int state = 0;
  std::string job;  // trailing blanks and zero bytes dropped; empty: nothing is plotted
  std::int32_t remaining = 0;
};

// The three lines of `content`; nullopt when there are fewer or a number does not read.
[[nodiscard]] std::optional<PublishedStatus> parse_status_text(std::string_view content);

enum class StatusCondition {
  running,         // fresh and readable
  not_responding,  // readable but stale: the server is gone or hung
  missing,         // no file: no server (it deletes the file when it ends)
  unreadable,      // cannot be opened after the retries, or caught incomplete
};

struct StatusReading {
  StatusCondition condition = StatusCondition::missing;
  PublishedStatus status;        // for running and not_responding
  std::int64_t age_seconds = 0;  // for running and not_responding, with a Liveness
};

// Reads the file with the retries above; without `liveness` no file counts as stale.
[[nodiscard]] StatusReading read_published_status(const SpoolDir& dir, const Pause& pause,
                                                  std::optional<Liveness> liveness);

// Client: shows the file in the state icon, ctl::current_job and ctl::remaining_time, and
// the state in words as the tooltip of ctl::state_icon (while retrying with the count from
// status.ini, "...: 3/10"). `shown_state` is the state whose
// icon is shown (starts at 0, the program icon); the icon is set only when the state read
// differs from it. A missing file, and a stale one (judged with `liveness`), show state 1
// (error icon) and leave the fields alone; a file of fewer than three lines changes nothing.
// `force_not_responding` shows the server as not responding whatever the file says (its
// requests have not been taken for too long).
void read_status_file(Window& window, const SpoolDir& dir, int& shown_state, const Pause& pause,
                      std::optional<Liveness> liveness = std::nullopt,
                      bool force_not_responding = false);

// The tooltips of the state icon.
inline constexpr std::string_view not_responding_text = "Server antwortet nicht";
inline constexpr std::string_view not_running_text = "Server nicht aktiv";
[[nodiscard]] std::string_view state_tooltip(int server_state);

// --- status.ini ---------------------------------------------------------------------------

inline constexpr std::string_view status_details_file_name = "status.ini";
inline constexpr std::string_view status_details_section = "STATUS";

struct StatusDetails {
  int retry_count = 0;
  int retry_limit = 10;  // 0: retried without limit
};

[[nodiscard]] std::string status_details_text(const StatusDetails& details);
// Server: replaces the file when its content would change (a read per call, no write).
void write_status_details(const SpoolDir& dir, const StatusDetails& details,
                          WriteReport* report = nullptr);
// nullopt when the file is missing (a server that does not publish it).
[[nodiscard]] std::optional<StatusDetails> read_status_details(const SpoolDir& dir);

// The icon that stands for a server state: 1 error, 2 question, 3 warning, else program.
[[nodiscard]] StateIcon state_icon_for(int server_state);

}  // namespace kwart
