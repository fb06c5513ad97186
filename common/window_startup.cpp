#include "common/window_startup.h"

#include "common/control_ids.h"
#include "common/version.h"

namespace kwart {

std::string window_title(std::string_view suffix, std::string_view name) {
  std::string title = window_caption;
  title += suffix;
  if (!name.empty()) {
    title += ' ';
    title += name;
  }
  return title;
}

void init_settings_controls(Window& w, const SpoolDir& dir, Settings& settings) {
  settings.command_text = std::string(default_command);
  load_settings(dir, settings);
  w.show(ctl::command_text, settings.show_command);
  w.show(ctl::edit_command, settings.show_command);
  w.set_text(ctl::command_text, settings.command_text);
  w.set_read_only(ctl::command_text, true);
  w.set_check(ctl::plotting_active, settings.plotting_active);
  w.set_check(ctl::hide_output, settings.hide_output);
  w.set_check(ctl::analyse, settings.analyse);
  w.set_check(ctl::run_idle, settings.run_idle);
}

bool start_poll_timer(Window& w, TimerService& timers, Prompter& prompter,
                      const Settings& settings) {
  if (timers.set_timer(timer_id::poll, static_cast<std::uint32_t>(settings.poll_period_ms))) {
    return true;
  }
  MessageBox box{"Error E1", "Timer konnte nicht aktiviert werden.", MbButtons::ok, MbIcon::error};
  box.owned = false;
  prompter.message_box(box);
  w.end(0);
  return false;
}

}  // namespace kwart
