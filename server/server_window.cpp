// The server window's procedure: initialisation, timer dispatch and command dispatch.
#include <string>
#include <vector>

#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/job_display.h"
#include "common/settings.h"
#include "common/window_startup.h"
#include "server/drawing_learning.h"
#include "server/interrupted_jobs.h"
#include "server/job_runner.h"
#include "server/queue_cycle.h"
#include "server/running_plot.h"
#include "server/server.h"
#include "server/window_commands.h"

namespace kwart {

std::string server_title(std::string_view name) {
  return window_title("", name);
}

bool Server::on_init() {
  Window& w = window();
  // What a killed server left half-written is no file of anybody's now.
  remove_abandoned_temp_files(dir());
  remove_abandoned_temp_copies();
  init_settings_controls(w, dir(), settings);
  load_estimator(*this);
  // Window mode and priority only concern an external plot command.
  w.enable(ctl::hide_output, !settings.output.builtin());
  w.enable(ctl::run_idle, !settings.output.builtin());

  // The queue as it was published last, before the first tick looks at the directory.
  // Entries that could make the server plot or delete what is no job of the directory are
  // dropped, and said so once: the operator wonders where a job of the last run went.
  ContentEntries content = read_content_file(dir(), /*drop_unsafe_entries=*/true);
  show_queue_entries(w.list(ctl::queue_list), content);
  drop_non_job_entries(w.list(ctl::queue_list), settings.manager_mode, &content.dropped);
  for (const std::string& entry : content.dropped) {
    env.errors.write_line(std::string(content_file_name) + ": " + loggable(entry) +
                          ": dropped (no job of the spool directory)");
  }
  set_state(*this, ServerState::normal);
  // A killed server may have left a plot command running or a joined job out of the queue.
  adopt_left_plot(*this);
  requeue_joined_chained_jobs(*this);

  if (!start_poll_timer(w, env.timers, env.prompter, settings)) return false;

  w.show(ctl::analyse, !settings.manager_mode);
  w.set_title(server_title(read_server_name(dir())));
  return true;
}

bool Server::on_timer(int id) {
  switch (id) {
    case timer_id::poll:
      return poll_tick(*this);
    case timer_id::process_watch:
      return process_tick(*this);
    case timer_id::retry:
      return retry_tick(*this);
    default:
      return false;
  }
}

bool Server::on_command(int id, int notification) {
  return on_server_command(*this, id, notification);
}

}  // namespace kwart
