// "status.log": the server's state, the job being plotted and its remaining seconds, which
// the server publishes and every client shows.
//
// Three lines, each ended by "\n" (a reader also accepts "\r\n"):
//   1. the server state, right-aligned in 5 columns ("    0");
//   2. the current-job text, without trailing fill; a single blank when there is no job;
//   3. the remaining seconds, right-aligned in 20 columns; 0 when there is no job.
// The file is replaced atomically, so a reader never sees half of it. Opens are tried up to
// 11 times with pause(1000) after every failed attempt; giving up is silent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/pause.h"
#include "common/spool_dir.h"
#include "common/window_model.h"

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
// remaining seconds of the running job.
void write_status_file(const Window& window, const SpoolDir& dir, int server_state,
                       std::int32_t estimate_seconds, std::uint32_t start_tick,
                       std::uint32_t now_tick, const Pause& pause);

// Client: shows the file in the state icon, ctl::current_job and ctl::remaining_time.
// `shown_state` is the state whose icon is shown (starts at 0, the program icon); the icon
// is set only when the state read differs from it. A missing file shows state 1 (error
// icon) and leaves the fields alone; a file of fewer than three lines changes nothing.
void read_status_file(Window& window, const SpoolDir& dir, int& shown_state, const Pause& pause);

// The icon that stands for a server state: 1 error, 2 question, 3 warning, else program.
[[nodiscard]] StateIcon state_icon_for(int server_state);

}  // namespace kwart
