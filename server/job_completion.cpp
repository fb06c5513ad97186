#include "server/job_completion.h"

#include <string>

#include "common/control_ids.h"
#include "common/number_format.h"
#include "common/plot_log.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "server/drawing_learning.h"
#include "server/file_identity.h"
#include "server/job_runner.h"
#include "server/queue_cycle.h"
#include "server/running_plot.h"
#include "server/server_events.h"

namespace kwart {

namespace {

constexpr std::string_view failure_marker = "error.log";

// The plot file's job file as the completion deletes it: only when the last "." stands among
// the last four characters (PLAN.HPGL keeps PLAN.job).
std::optional<std::string> completed_job_file(std::string_view plot_file) {
  const int dot = nsuche_H(plot_file, ".");
  if (dot < 1 || dot < static_cast<int>(plot_file.size()) - 3) return std::nullopt;
  return std::string(plot_file.substr(0, static_cast<std::size_t>(dot))) + "job";
}

void put_back_at_head(Server& s, const std::string& entry) {
  if (!entry.empty()) s.window().list(ctl::queue_list).insert(0, entry);
  s.state.queue_changed = true;
  s.job.plot_file.clear();
}

void add_to_statistics(Server& s, float seconds) {
  Settings& st = s.settings;
  // A size below 0 means none is known (a chained job's sub-pictures are gone): it must not
  // lower the byte total, while the job's seconds and metres still count.
  if (s.job.counted_bytes >= 0) st.plot_bytes += static_cast<float>(s.job.counted_bytes);
  st.plot_seconds += seconds;
  st.plot_metres += s.job.length_m;
  write_setting_number(s.dir(), settings_section, "PLOTBYTES", round_half_away(st.plot_bytes));
  write_setting_number(s.dir(), settings_section, "PLOTSECONDS", round_half_away(st.plot_seconds));
  write_setting_number(s.dir(), settings_section, "PLOTMMETER",
                       round_half_away(st.plot_metres * 1000.0f));
}

constexpr std::string_view notice_caption = "KESTAL - Kurvenwart";

// Deletes the plotted file and its job file, unless the plot file is no longer the file that
// was sent. Gives the notice for the operator when the plot file cannot be deleted.
std::optional<std::string> delete_plotted_files(Server& s, const std::string& file) {
  const SpoolDir& dir = s.dir();
  if (s.job.sent_identity && dir.exists(file) && file_identity(dir, file) != s.job.sent_identity) {
    // Written anew while it was plotted: the new drawing must not go unplotted.
    s.env.errors.write_line("finish_job: " + file + " changed while it was plotted; kept");
    return std::nullopt;
  }
  std::optional<std::string> notice;
  if (file_delete(dir, file) != 0) {
    // A file that is gone (the command may have moved it) needs nothing; one that stays
    // would be queued and plotted again at every cycle.
    if (const std::optional<FileIdentity> stays = file_identity(dir, file)) {
      s.state.undeletable_plots.emplace_back(file, *stays);
      s.env.errors.write_line("finish_job: " + file +
                              " cannot be deleted after its plot; kept out of the queue, "
                              "plotting switched off");
      switch_plotting_off(s);
      notice = "Die geplottete Datei kann nicht gelöscht werden: " + file +
               "\rSie wird nicht erneut geplottet. Die Ausgabe wurde angehalten.";
    }
  }
  if (auto job_file = completed_job_file(file)) file_delete(dir, *job_file);
  return notice;
}

std::optional<std::string> succeed(Server& s, float seconds) {
  add_to_statistics(s, seconds);
  if (s.state.retry_timer_running) {
    s.env.timers.kill_timer(timer_id::retry);
    s.state.retry_timer_running = false;
  }
  std::optional<std::string> notice;
  if (!s.job.plot_file.empty()) {
    notice = delete_plotted_files(s, s.job.plot_file);
    s.job.plot_file.clear();
  }
  if (s.state.server_state != ServerState::normal) set_state(s, ServerState::normal);
  return notice;
}

void fail(Server& s, const std::string& entry, bool marker_found) {
  put_back_at_head(s, entry);
  stop_after_failure(s);
  // The record of the command goes before error.log: a server killed in between leaves
  // error.log behind, so the next one judges the command it adopts as failed, never as
  // plotted (which would delete a job that was never sent).
  remove_running_plot_record(s.dir());
  if (marker_found) file_delete(s.dir(), failure_marker);
}

}  // namespace

void switch_plotting_off(Server& s) {
  s.settings.plotting_active = 0;
  write_setting_number(s.dir(), settings_section, "ACTIVE", 0);
  s.window().set_check(ctl::plotting_active, BST_UNCHECKED);
}

void stop_after_failure(Server& s) {
  switch_plotting_off(s);
  set_state(s, ServerState::stopped);
  if (!s.state.retry_timer_running) {
    if (s.env.timers.set_timer(timer_id::retry,
                               static_cast<std::uint32_t>(s.settings.retry_period_ms))) {
      s.state.retry_count = 0;
      s.state.retry_timer_running = true;
    }
  }
}

void cancel_after_abort(Server& s) {
  switch_plotting_off(s);
  if (s.state.retry_timer_running) {
    s.env.timers.kill_timer(timer_id::retry);
    s.state.retry_timer_running = false;
  }
  s.state.cancel_request = true;
}

bool kept_out_of_queue(Server& s, std::string_view name) {
  auto& kept = s.state.undeletable_plots;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!equal_fold_ascii(it->first, name)) continue;
    if (file_identity(s.dir(), name) == it->second) return true;
    kept.erase(it);  // gone or written anew: a job like any other
    return false;
  }
  return false;
}

void finish_job(Server& s) {
  Window& w = s.window();
  const std::uint32_t end_tick = s.env.clock.tick_ms();
  s.env.timers.kill_timer(timer_id::process_watch);
  s.state.process_timer_running = false;

  const std::string entry = w.text(ctl::current_job, 512);
  const std::uint32_t elapsed_ms = end_tick - s.job.start_tick;
  write_plot_log(s.dir(), s.env.clock, entry, elapsed_ms, s.job.analysis, s.settings.analyse);

  const bool marker_found = s.dir().exists(failure_marker);
  // The operator's cancel ends the command by a signal: that is a cancel, not a failure.
  const bool output_failed = s.job.output_failed && !s.state.cancel_request;
  const float seconds = static_cast<float>(elapsed_ms) * 0.001f;
  const std::int64_t whole_seconds = round_half_away(seconds);

  std::optional<std::string> notice;
  AttemptEnd attempt{PlotOutcome::plotted, "", static_cast<double>(elapsed_ms) * 0.001};
  if (marker_found || output_failed || whole_seconds < s.settings.min_seconds) {
    attempt.outcome = s.job.start_failed ? PlotOutcome::start_failure : PlotOutcome::failed;
    attempt.error = marker_found    ? "error.log found"
                    : output_failed ? (s.job.start_failed ? "the plot command could not start"
                                                          : "the output failed")
                                    : "shorter than MINSECONDS";
    fail(s, entry, marker_found);
    // The retry tick gives up at its next turn: this was the last attempt.
    if (attempt.outcome == PlotOutcome::failed && !s.settings.retry_endless &&
        s.state.retry_count >= retry_limit) {
      attempt.outcome = PlotOutcome::given_up;
    }
    report_job_failed(s, entry, whole_seconds, marker_found, output_failed);
  } else if (s.state.cancel_request) {
    attempt.outcome = PlotOutcome::cancelled;
    // The job's files, the statistics, the state and plotting active stay as they are.
    put_back_at_head(s, entry);
    report_job_cancelled(s, entry);
  } else {
    learn_from_job(s, attempt.seconds);
    report_job_done(s, entry, whole_seconds);  // while the job file still tells its creator
    notice = succeed(s, seconds);
  }
  record_attempt(s, entry, attempt);

  w.enable(ctl::plot_now, true);
  w.enable(ctl::edit_command, true);
  w.enable(ctl::close, true);
  for (int id : {ctl::created_by, ctl::source, ctl::current_job, ctl::current_length,
                 ctl::remaining_time, ctl::job_time, ctl::scale, ctl::bundle}) {
    w.set_text(id, "");
  }
  w.list(ctl::chain_list).reset();
  s.state.plot_process.reset();
  s.state.cancel_request = false;
  // The runner fills these anew for each job; stale ones must never count for the next.
  s.job.counted_bytes = -1;
  s.job.output_failed = false;
  s.job.sent_identity.reset();
  s.job.drawing.reset();
  s.job.start_failed = false;
  s.job.user.clear();
  s.job.source.clear();
  s.job.start_time.clear();
  // Last, once plotting is off and the job is complete: ticks run while the box is open.
  if (notice) {
    s.env.prompter.message_box(
        {std::string(notice_caption), *notice, MbButtons::ok, MbIcon::error});
  }
}

}  // namespace kwart
