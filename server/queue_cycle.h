// The server's queue cycle: the three timer handlers and the common job start.
//
// poll_tick (timer 101) stops the queue at a stop marker or starts the head job, applies the
// clients' change requests, scans the spool directory for new and vanished jobs and publishes
// the queue and the server state; inside a built-in output's transfer it only publishes the
// state. process_tick (timer 103) counts a running plot command's remaining time down,
// raises the overdue alarm and completes the job once the process ended; while a built-in
// output sends it watches and publishes that job the same way. retry_tick (timer 104)
// switches plotting on again after a failed plot, at most ten times unless RETRYENDLESS is
// set; while a plot runs (a command, or a built-in output sending) it only publishes the
// state. Each handler gives what the window procedure returns.
//
// The handlers may run nested inside a question that another handler opened; the runner
// busy flag and the plot process are the guards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/server.h"

namespace kwart {

// Automatic re-activations after a failure before the retry tick gives up (unless
// RETRYENDLESS).
inline constexpr int retry_limit = 10;

[[nodiscard]] bool poll_tick(Server& server);
[[nodiscard]] bool process_tick(Server& server);
[[nodiscard]] bool retry_tick(Server& server);

// Starts the job at `index` of the queue list (0 from the poll tick, the selected index from
// "Auftrag plotten"). Completes it at once when the start left no plot process running.
void start_job(Server& server, int index, bool from_poll);

// Whether a listing record with this short name field (12 characters, extension in columns
// 10 to 12) becomes a job entry by its extension.
[[nodiscard]] bool passes_job_filter(std::string_view short_name_field, bool manager_mode);

// The whole job filter over a listed file: its short name field passes passes_job_filter, its
// long name does not begin with seven hyphens (it would be taken for a stop marker), and it
// does not end in ".job", ".log", ".ini" or ".jsonl" (the job, log, settings and history
// files, whatever the short name field made of them).
[[nodiscard]] bool is_job_file(std::string_view long_name, std::string_view short_name_field,
                               bool manager_mode);
// The same with the short name field that the listing gives `long_name`.
[[nodiscard]] bool is_job_file(std::string_view long_name, bool manager_mode);

// Removes the job entries that do not pass the job filter (stop markers stay): the queue
// restored from "content.log" at start-up holds only what a scan would have taken. With
// `dropped`, the removed entries are added to it.
void drop_non_job_entries(ListBox& queue, bool manager_mode,
                          std::vector<std::string>* dropped = nullptr);

// Writes status.log (state, current-job field, time left) and status.ini (the retries);
// failing writes are reported once in errors.log and then tried once per call.
void publish_status(Server& server);

// Sets the server state and shows its icon.
void set_state(Server& server, ServerState state);
// Sets the server state with an icon of the caller's choice.
void set_state(Server& server, ServerState state, StateIcon icon);

}  // namespace kwart
