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
// This module holds the file as a value (PublishedStatus) and nothing of a window: the
// server's window maps into the value in server/queue_cycle.cpp, the client's window shows
// it through client/client_status_display.h.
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
#include "common/write_health.h"

namespace kwart {

inline constexpr std::string_view status_file_name = "status.log";
inline constexpr int exchange_open_attempts = 11;
inline constexpr int exchange_retry_ms = 1000;

// The server state as line 1 carries it. The underlying int holds any number a file may
// say; a number that is none of these counts as normal wherever it is shown.
enum class ServerState : int { normal = 0, stopped = 1, retrying = 2, overdue = 3 };

// What the file says: the one value the writer takes and the reader gives.
struct PublishedStatus {
  ServerState state = ServerState::normal;
  // The queue entry being plotted, without trailing blanks and zero bytes when read; empty:
  // nothing is plotted. The writer puts at most 255 characters into the file.
  std::string job;
  std::int32_t remaining = 0;  // seconds; negative after an overrun; 0 without a job

  friend bool operator==(const PublishedStatus&, const PublishedStatus&) = default;
};

// The file's content for `status` (the remaining seconds are written as 0 without a job).
[[nodiscard]] std::string status_file_text(const PublishedStatus& status);

// Estimate minus the whole seconds elapsed from start_tick to now_tick (32-bit tick
// arithmetic with wrap-around, truncation toward zero); negative after an overrun.
[[nodiscard]] std::int32_t remaining_seconds(std::int32_t estimate_seconds,
                                             std::uint32_t start_tick, std::uint32_t now_tick);

// Server: replaces the file with `status`. With `report`, a failure is noted there, and
// after a failed write the next is tried once, without pause.
void write_status_file(const SpoolDir& dir, const PublishedStatus& status, const Pause& pause,
                       WriteReport* report = nullptr);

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

}  // namespace kwart
