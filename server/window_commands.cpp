#include "server/window_commands.h"

#include <cerrno>
#include <cstring>

#include <string>
#include <utility>

#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "common/settings.h"
#include "common/status_file.h"
#include "server/printer_output.h"
#include "server/process.h"
#include "server/queue_cycle.h"

namespace kwart {

namespace {

constexpr std::string_view main_caption = "KESTAL - Kurvenwart";

bool yes(Server& s, std::string_view caption, std::string_view text) {
  return s.env.prompter.message_box({std::string(caption), std::string(text), MbButtons::yes_no,
                                     MbIcon::question}) == IDYES;
}

ListBox& queue(Server& s) {
  return s.window().list(ctl::queue_list);
}

// The checks of every queue edit: something selected, and no job start in progress.
bool queue_edit_refused(Server& s) {
  return queue(s).selection() == LB_ERR || s.state.runner_busy;
}

void keep_process_options_in_step(Server& s) {
  // The window mode and priority only concern an external plot command.
  s.window().enable(ctl::hide_output, !s.settings.output.builtin());
  s.window().enable(ctl::run_idle, !s.settings.output.builtin());
}

bool commit_command(Server& s) {
  Window& w = s.window();
  w.set_read_only(ctl::command_text, true);
  s.settings.command_text = w.text(ctl::command_text, command_max + 1);
  if (auto target = output_target_at_commit(s.settings.command_text)) {
    s.settings.output = std::move(*target);
  } else {
    s.settings.output.kind = OutputKind::command;  // the device stays as it was
  }
  const OutputKind kind = s.settings.output.kind;
  if (s.settings.output.builtin()) s.settings.show_command = true;
  // Every device that begins with "WINSPOOL:" settles the printer, a named one too.
  if (kind == OutputKind::spooler || kind == OutputKind::named_printer) {
    choose_printer(s.printer_output());
  }
  keep_process_options_in_step(s);
  return true;
}

bool edit_command(Server& s) {
  if (s.state.runner_busy || s.state.plot_process) return false;
  s.window().set_read_only(ctl::command_text, false);
  return true;
}

bool plotting_active_changed(Server& s) {
  bool checked = s.window().check(ctl::plotting_active) == BST_CHECKED;
  s.settings.plotting_active = s.window().check(ctl::plotting_active);
  write_setting_number(s.dir(), settings_section, "ACTIVE", checked ? 1 : 0);
  return true;
}

bool options_changed(Server& s) {
  s.settings.hide_output = s.window().check(ctl::hide_output);
  s.settings.analyse = s.window().check(ctl::analyse);
  s.settings.run_idle = s.window().check(ctl::run_idle);
  return true;
}

bool move_by(Server& s, int step) {
  if (queue_edit_refused(s)) return false;
  ListBox& list = queue(s);
  int selected = list.selection();
  if (step < 0 && selected == 0) return false;
  if (step > 0 && selected + 1 >= list.count()) return false;
  std::string text = *list.text(selected);
  list.remove(selected);
  list.insert(selected + step, text);
  list.select(selected + step);
  return true;
}

bool move_to_head(Server& s) {
  if (queue_edit_refused(s)) return false;
  ListBox& list = queue(s);
  int selected = list.selection();
  std::string text = *list.text(selected);
  list.remove(selected);
  list.insert(0, text);
  list.select(0);
  return true;
}

bool insert_stop_marker(Server& s) {
  if (queue_edit_refused(s) || queue(s).selection() == 0) return false;
  queue(s).insert(queue(s).selection(), stop_marker);
  return true;
}

bool delete_job(Server& s) {
  if (queue_edit_refused(s)) return false;
  ListBox& list = queue(s);
  std::string noted = *list.text(list.selection());
  if (!yes(s, main_caption, "Plotbild wirklich löschen?")) return false;
  Window& w = s.window();
  // "Auftrag plotten" gets back the state it had: a plot may have started meanwhile.
  bool plot_now_was_enabled = w.enabled(ctl::plot_now);
  w.enable(ctl::plot_now, false);
  w.enable(ctl::delete_job, false);
  // Timers ran while the question was open: look the entry up again, never by position.
  int index = list.find_exact(noted);
  bool removed = false;
  if (index != LB_ERR) {
    std::string text = *list.text(index);
    list.remove(index);
    removed = true;
    if (!is_stop_marker(text)) {
      delete_job_files(s.dir(), text);
      s.state.queue_changed = true;
    }
  }
  w.enable(ctl::plot_now, plot_now_was_enabled || !(s.state.runner_busy || s.state.plot_process));
  w.enable(ctl::delete_job, true);
  if (removed) list.select(index < list.count() ? index : index - 1);
  return true;
}

bool plot_now(Server& s) {
  if (queue_edit_refused(s) || s.state.plot_process || s.state.left_plot) return false;
  start_job(s, queue(s).selection(), false);
  s.window().set_text(ctl::created_at, "");
  return true;
}

bool cancel_plot(Server& s) {
  if (!s.state.plot_process) return false;
  int pid = *s.state.plot_process;
  int remembered = s.settings.plotting_active;
  const int box_before = s.window().check(ctl::plotting_active);
  s.settings.plotting_active = 0;  // no poll tick may start a job while the question is open
  bool confirmed = s.env.prompter.message_box({"Kurvenwart", "Plotten wirklich abbrechen?",
                                               MbButtons::yes_no, MbIcon::question}) == IDYES;
  // The plot may have ended while the question was open: nothing is left to cancel.
  if (!confirmed || s.state.plot_process != pid) {
    // Ticks inside the question that switched plotting themselves (a failed plot, a stop
    // marker at the head, a retry, a client's AT0/AT1) always set the box too; their
    // setting stands, or the memory would contradict the box and the settings file.
    if (s.window().check(ctl::plotting_active) == box_before) {
      s.settings.plotting_active = remembered;
    }
    return true;
  }
  if (s.state.retry_timer_running) {
    s.env.timers.kill_timer(timer_id::retry);
    s.state.retry_timer_running = false;
  }
  s.state.cancel_request = true;
  terminate_process(pid);
  s.settings.plotting_active = 0;
  s.window().set_check(ctl::plotting_active, BST_UNCHECKED);
  if (s.dir().exists("frame.bat")) {
    if (yes(s, main_caption,
            "Plotvorgang wurde abgebrochen. Soll ein Seitenvorschub ausgeführt werden?")) {
      start_detached_script(s.dir(), "frame.bat");
    }
  } else {
    s.env.prompter.message_box(
        {std::string(main_caption),
         "Plotvorgang wurde abgebrochen. Sie sollten manuell einen Seitenvorschub ausgeführen, "
         "damit beim nächsten Plot keine Überschneidungen auftreten.",
         MbButtons::ok, MbIcon::information});
  }
  write_setting_number(s.dir(), settings_section, "ACTIVE", 0);
  return true;
}

bool end_server(Server& s) {
  if (s.state.runner_busy || s.state.plot_process) {
    s.env.prompter.beep(Beep::simple);
    return false;
  }
  if (!save_settings(s.dir(), s.settings)) {
    // The file stays as it was; what changed in this run (options, command) is lost, and
    // the operator must hear of it (a full disk, a read-only directory).
    const int error = errno;
    s.env.errors.write_line(std::string(settings_file) + ": settings not saved (" +
                            std::strerror(error) + ")");
  }
  s.window().end(0);
  s.env.timers.kill_timer(timer_id::poll);
  s.dir().remove("status.log");
  s.dir().remove(status_details_file_name);
  return true;
}

}  // namespace

bool on_server_command(Server& s, int id, int notification) {
  if (id == ctl::command_text) {
    return notification == notify::kill_focus && commit_command(s);
  }
  if (id == ctl::queue_list) {
    if (notification != notify::selection_change) return false;
    show_job_details(s.window(), s.dir(), s.settings);
    return true;
  }
  if (notification != 0) return false;
  switch (id) {
    case ctl::ok:
      return commit_command(s);
    case ctl::cancel:
      s.window().minimise();
      return true;
    case ctl::edit_command:
      return edit_command(s);
    case ctl::plotting_active:
      return plotting_active_changed(s);
    case ctl::hide_output:
    case ctl::analyse:
    case ctl::run_idle:
      return options_changed(s);
    case ctl::move_up:
      return move_by(s, -1);
    case ctl::move_down:
      return move_by(s, +1);
    case ctl::move_to_head:
      return move_to_head(s);
    case ctl::insert_stop:
      return insert_stop_marker(s);
    case ctl::delete_job:
      return delete_job(s);
    case ctl::plot_now:
      return plot_now(s);
    case ctl::cancel_plot:
      return cancel_plot(s);
    case ctl::close:
      return end_server(s);
    default:
      return false;
  }
}

}  // namespace kwart
