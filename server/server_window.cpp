// The server window's procedure: initialisation, timer dispatch and command dispatch.
#include <string>

#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/settings.h"
#include "common/version.h"
#include "server/queue_cycle.h"
#include "server/server.h"
#include "server/window_commands.h"

namespace kwart {

std::string server_title(std::string_view name) {
  std::string title = window_caption;
  if (!name.empty()) {
    title += ' ';
    title += name;
  }
  return title;
}

bool Server::on_init() {
  Window& w = window();
  settings.command_text = std::string(default_command);
  load_settings(dir(), settings);

  // The command field and its button stay hidden unless SHOWCMD is set.
  w.show(ctl::command_text, settings.show_command);
  w.show(ctl::edit_command, settings.show_command);
  w.set_text(ctl::command_text, settings.command_text);
  w.set_read_only(ctl::command_text, true);

  // As loaded: 2 shows the indeterminate state of the three-state boxes.
  w.set_check(ctl::plotting_active, settings.plotting_active);
  w.set_check(ctl::hide_output, settings.hide_output);
  w.set_check(ctl::analyse, settings.analyse);
  w.set_check(ctl::run_idle, settings.run_idle);
  // Window mode and priority only concern an external plot command.
  w.enable(ctl::hide_output, !settings.builtin_output);
  w.enable(ctl::run_idle, !settings.builtin_output);

  // The queue as it was published last, before the first tick looks at the directory.
  read_content_file(w.list(ctl::queue_list), dir(), /*drop_unsafe_entries=*/true);
  set_state(*this, 0);

  if (!env.timers.set_timer(timer_id::poll, static_cast<std::uint32_t>(settings.poll_period_ms))) {
    MessageBox box{"Error E1", "Timer konnte nicht aktiviert werden.", MbButtons::ok,
                   MbIcon::error};
    box.owned = false;
    env.prompter.message_box(box);
    w.end(0);
    return false;
  }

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
