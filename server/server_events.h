// The calls by which the queue cycle, the job runner and the completion report what
// happened: each builds the event's facts from the server's state, runs its hook of
// [HOOKS] (event_hooks.h) and tells the front end (ServerEnv::on_event). One line at each
// place where the event happens; none of them waits for anything.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/change_request.h"
#include "server/server.h"

namespace kwart {

// A plot has started (the command runs, or the built-in output begins to send).
void report_job_started(Server& s, std::string_view entry);
// A job ended as plotted, after `seconds`.
void report_job_done(Server& s, std::string_view entry, std::int64_t seconds);
// A job failed: the command left error.log behind (`marker_found`), the output failed
// (`output_failed`), or the plot was shorter than MINSECONDS.
void report_job_failed(Server& s, std::string_view entry, std::int64_t seconds, bool marker_found,
                       bool output_failed);
// The operator cancelled the plot; the job stays at the head.
void report_job_cancelled(Server& s, std::string_view entry);
// The retry timer switched plotting on again (the retry's number is in the state).
void report_retry(Server& s);
// The retries ran out: plotting stays off until someone switches it on.
void report_gave_up(Server& s);
// From the poll tick: reaps the hooks and notices the queue becoming empty.
void report_queue_tick(Server& s);
// Reaps the hooks that ended and kills those past their time; also from the ticks that run
// while a built-in output sends, so that a hook that hangs is killed on time then too.
void reap_hooks(Server& s);
// A client's change request has been acted on (`found`: its entry was in the queue);
// the event says what was asked and what was done.
void report_request(Server& s, const ChangeRequest& request, bool found);

}  // namespace kwart
