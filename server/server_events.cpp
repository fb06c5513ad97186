#include "server/server_events.h"

#include <string>

#include "common/control_ids.h"
#include "common/job_file.h"

namespace kwart {

namespace {

// The facts of the job in the current-job fields, as the runner filled them.
ServerEvent job_event(Server& s, ServerEventKind kind, std::string_view entry) {
  ServerEvent event;
  event.kind = kind;
  event.entry = std::string(entry);
  event.user = read_job_data(s.dir(), entry).user;
  if (s.job.estimate_known) event.estimate = s.job.estimate_seconds;
  if (s.window().text(ctl::current_length) != "?" &&
      !s.window().text(ctl::current_length).empty()) {
    event.paper_m = s.job.length_m;
  }
  return event;
}

void report(Server& s, const ServerEvent& event) {
  s.hooks.run(s.dir(), s.env.clock.tick_ms(), event, s.env.errors);
  if (s.on_event) s.on_event(event);
}

}  // namespace

void report_job_started(Server& s, std::string_view entry) {
  report(s, job_event(s, ServerEventKind::started, entry));
}

void report_job_done(Server& s, std::string_view entry, std::int64_t seconds) {
  ServerEvent event = job_event(s, ServerEventKind::plotted, entry);
  event.seconds = seconds;
  report(s, event);
}

void report_job_failed(Server& s, std::string_view entry, std::int64_t seconds, bool marker_found,
                       bool output_failed) {
  ServerEvent event = job_event(s, ServerEventKind::failed, entry);
  event.seconds = seconds;
  if (marker_found) {
    event.error = "the plot command left error.log behind";
  } else if (output_failed) {
    event.error = s.settings.output.builtin()
                      ? "the output to " + s.settings.output.device + " failed"
                      : "the plot command failed or could not start";
  } else {
    event.error = "ended after " + std::to_string(seconds) + " s, before MINSECONDS (" +
                  std::to_string(s.settings.min_seconds) + " s)";
  }
  report(s, event);
}

void report_job_cancelled(Server& s, std::string_view entry) {
  ServerEvent event = job_event(s, ServerEventKind::cancelled, entry);
  report(s, event);
}

void report_retry(Server& s) {
  ServerEvent event;
  event.kind = ServerEventKind::retry;
  event.retry = s.state.retry_count;
  report(s, event);
}

void report_gave_up(Server& s) {
  ServerEvent event;
  event.kind = ServerEventKind::gave_up;
  event.retry = s.state.retry_count;
  event.error = "plotting failed " + std::to_string(s.state.retry_count + 1) +
                " times; switched off until it is switched on again";
  report(s, event);
}

void reap_hooks(Server& s) {
  s.hooks.reap(s.env.clock.tick_ms(), s.env.errors);
}

void report_queue_tick(Server& s) {
  reap_hooks(s);
  const bool empty = s.window().list(ctl::queue_list).count() == 0 && !s.state.plot_process &&
                     !s.state.runner_busy && s.window().text(ctl::current_job).empty();
  const bool became_empty = empty && !s.hooks.queue_was_empty;
  s.hooks.queue_was_empty = empty;
  if (!became_empty) return;
  ServerEvent event;
  event.kind = ServerEventKind::queue_empty;
  report(s, event);
}

void report_request(Server& s, const ChangeRequest& request, bool found) {
  ServerEvent event;
  event.kind = ServerEventKind::request;
  event.entry = request.entry;
  const bool in_queue = s.window().list(ctl::queue_list).find_exact(request.entry) != LB_ERR;
  std::string asked;
  std::string done = found ? "done" : "not in the queue";
  switch (request.kind) {
    case RequestKind::delete_job:
      asked = "delete " + request.entry;
      if (found) done = in_queue ? "kept" : "deleted";
      break;
    case RequestKind::move_up:
      asked = "move " + request.entry + " up";
      if (found) done = "moved";
      break;
    case RequestKind::move_down:
      asked = "move " + request.entry + " down";
      if (found) done = "moved";
      break;
    case RequestKind::move_to_head:
      asked = "move " + request.entry + " to the head";
      if (found) done = "moved";
      break;
    case RequestKind::insert_stop:
      asked = "stop before " + request.entry;
      if (found) done = "stop inserted";
      break;
    case RequestKind::plotting_on:
    case RequestKind::plotting_off:
      event.entry.clear();
      asked =
          request.kind == RequestKind::plotting_on ? "switch plotting on" : "switch plotting off";
      done = s.settings.plotting_active == 1 ? "plotting on" : "plotting off";
      break;
  }
  event.text = "client asked to " + asked + ": " + done;
  report(s, event);
}

}  // namespace kwart
