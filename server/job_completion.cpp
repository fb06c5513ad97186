#include "server/job_completion.h"

#include <string>

#include "common/control_ids.h"
#include "common/number_format.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "server/job_runner.h"
#include "server/plot_log.h"
#include "server/queue_cycle.h"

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

void succeed(Server& s, float seconds) {
  add_to_statistics(s, seconds);
  if (s.state.retry_timer_running) {
    s.env.timers.kill_timer(timer_id::retry);
    s.state.retry_timer_running = false;
  }
  if (!s.job.plot_file.empty()) {
    file_delete(s.dir(), s.job.plot_file);
    if (auto job_file = completed_job_file(s.job.plot_file)) file_delete(s.dir(), *job_file);
    s.job.plot_file.clear();
  }
  if (s.state.server_state != 0) set_state(s, 0);
}

void fail(Server& s, const std::string& entry, bool marker_found) {
  put_back_at_head(s, entry);
  s.settings.plotting_active = 0;
  write_setting_number(s.dir(), settings_section, "ACTIVE", 0);
  s.window().set_check(ctl::plotting_active, BST_UNCHECKED);
  set_state(s, 1);
  // A timer that already runs keeps its count: repeated failures of one job count against
  // the same limit.
  if (!s.state.retry_timer_running) {
    if (s.env.timers.set_timer(timer_id::retry,
                               static_cast<std::uint32_t>(s.settings.retry_period_ms))) {
      s.state.retry_count = 0;
      s.state.retry_timer_running = true;
    }
  }
  if (marker_found) file_delete(s.dir(), failure_marker);
}

}  // namespace

void finish_job(Server& s) {
  Window& w = s.window();
  const std::uint32_t end_tick = s.env.clock.tick_ms();
  s.env.timers.kill_timer(timer_id::process_watch);
  s.state.process_timer_running = false;

  const std::string entry = w.text(ctl::current_job, 512);
  const std::uint32_t elapsed_ms = end_tick - s.job.start_tick;
  write_plot_log(s.dir(), s.env.clock, entry, elapsed_ms, s.job.analysis, s.settings.analyse);

  const bool failed = s.dir().exists(failure_marker);
  const float seconds = static_cast<float>(elapsed_ms) * 0.001f;
  const std::int64_t whole_seconds = round_half_away(seconds);

  if (failed || whole_seconds < s.settings.min_seconds) {
    fail(s, entry, failed);
  } else if (s.state.cancel_request) {
    // The job's files, the statistics, the state and plotting active stay as they are.
    put_back_at_head(s, entry);
  } else {
    succeed(s, seconds);
  }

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
  // The runner fills the byte count anew for each job; a stale one must never count twice.
  s.job.counted_bytes = -1;
}

}  // namespace kwart
