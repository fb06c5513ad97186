#include "client/client.h"

#include <optional>
#include <string>

#include "client/change_request_window.h"
#include "client/client_status_display.h"
#include "common/change_request.h"
#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/ini_file.h"
#include "common/job_deletion.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "common/status_file.h"
#include "common/window_startup.h"

namespace kwart {

namespace {

constexpr std::string_view main_caption = "KESTAL - Kurvenwart";

ListBox& queue(Client& c) {
  return c.window().list(ctl::queue_list);
}

// Appends the request of `control`. False, and the user is told, when it cannot be written:
// the edit must then not be shown as done.
bool send_request(Client& c, int control) {
  if (append_window_request(c.window(), c.dir(), control, c.env.pause)) return true;
  c.env.prompter.message_box({std::string(main_caption), std::string(request_not_written_text),
                              MbButtons::ok, MbIcon::error});
  return false;
}

// Sends the request of a queue command for the selected entry. False when the edit must not
// be mirrored: nothing is selected, the entry does not fit a request line or the request
// cannot be written (the user has been told of these two).
bool request_for_selection(Client& c, int control) {
  const ListBox& list = queue(c);
  if (list.selection() == LB_ERR) return false;
  if (list.text(list.selection())->size() > max_request_entry) {
    c.env.prompter.message_box({std::string(main_caption), std::string(entry_too_long_text),
                                MbButtons::ok, MbIcon::warning});
    return false;
  }
  return send_request(c, control);
}

void move_selected(Client& c, int control, int step) {
  if (!request_for_selection(c, control)) return;
  ListBox& list = queue(c);
  const int selected = list.selection();
  if (selected == LB_ERR) return;
  if (step < 0 && selected == 0) return;
  if (step > 0 && selected + 1 >= list.count()) return;
  const std::string text = *list.text(selected);
  list.remove(selected);
  list.insert(selected + step, text);
  list.select(selected + step);
}

void move_selected_to_head(Client& c) {
  if (!request_for_selection(c, ctl::move_to_head)) return;
  ListBox& list = queue(c);
  const int selected = list.selection();
  if (selected == LB_ERR) return;
  const std::string text = *list.text(selected);
  list.remove(selected);
  list.insert(0, text);
  list.select(0);
}

void insert_stop_before_selected(Client& c) {
  if (!request_for_selection(c, ctl::insert_stop)) return;
  ListBox& list = queue(c);
  const int selected = list.selection();
  // At the head the server inserts the marker, but the client does not mirror it.
  if (selected == LB_ERR || selected == 0) return;
  list.insert(selected, stop_marker);
}

void delete_selected(Client& c) {
  ListBox& list = queue(c);
  if (list.selection() == LB_ERR) return;
  const std::string noted = *list.text(list.selection());
  // Refused before the question: without its request the server would keep the entry.
  if (noted.size() > max_request_entry) {
    c.env.prompter.message_box({std::string(main_caption), std::string(entry_too_long_text),
                                MbButtons::ok, MbIcon::warning});
    return;
  }
  if (c.env.prompter.message_box({std::string(main_caption), "Plotbild wirklich löschen?",
                                  MbButtons::yes_no, MbIcon::question}) != IDYES) {
    return;
  }
  // Refresh ticks ran while the question was open: look the entry up again, never by
  // position, so that no other job's files are deleted.
  const int index = list.find_exact(noted);
  if (index == LB_ERR) return;
  list.select(index);
  const std::string text = *list.text(index);
  // Without its request the server would keep the entry: then no file is touched either.
  if (!send_request(c, ctl::delete_job)) return;

  Window& w = c.window();
  w.enable(ctl::delete_job, false);
  list.remove(index);
  if (!is_stop_marker(text)) delete_job_files(c.dir(), text);
  w.enable(ctl::delete_job, true);
  list.select(index < list.count() ? index : index - 1);
}

void end_client(Client& c) {
  c.env.timers.kill_timer(timer_id::poll);
  c.window().end(0);
}

}  // namespace

std::string client_title(std::string_view name) {
  return window_title(" (Client)", name);
}

bool Client::on_init() {
  Window& w = window();
  init_settings_controls(w, dir(), settings);

  show_queue_entries(queue(*this), read_content_file(dir(), /*drop_unsafe_entries=*/false));

  if (!start_poll_timer(w, env.timers, env.prompter, settings)) return false;

  // The output machinery is the server's.
  for (int id : {ctl::hide_output, ctl::analyse, ctl::run_idle, ctl::plot_now, ctl::cancel_plot}) {
    w.show(id, false);
  }
  w.set_title(client_title(read_server_name(dir())));
  return true;
}

void refresh_tick(Client& c) {
  read_plot_statistics(c.dir(), c.settings);
  const Liveness liveness{c.env.clock.epoch_seconds(), c.settings.poll_period_ms};
  // Pending requests: the mirrored edits stay on screen until the server has applied them,
  // but not for ever: requests that no server took for as long as makes status.log stale
  // mean the server is gone, and the view shows its last published state again.
  bool requests_not_taken = false;
  if (std::optional<FileStat> pending = c.dir().stat(changes_file_name)) {
    if (!is_stale(pending->write_time, liveness.now_seconds, liveness.poll_period_ms)) return;
    requests_not_taken = true;
  }

  Window& w = c.window();
  const std::int64_t active = ini_read_int(c.dir(), settings_file, settings_section, "ACTIVE", 0);
  w.set_check(ctl::plotting_active, active != 0 ? BST_CHECKED : BST_UNCHECKED);

  show_queue_entries(queue(c), read_content_file(c.dir(), /*drop_unsafe_entries=*/false));

  if (c.env.busy_cursor) c.env.busy_cursor(true);
  show_queue_totals(w, c.dir(), c.settings);
  if (c.env.busy_cursor) c.env.busy_cursor(false);

  read_status_file(w, c.dir(), c.shown_state, c.env.pause, liveness, requests_not_taken);
}

bool Client::on_timer(int id) {
  if (id != timer_id::poll) return false;
  refresh_tick(*this);
  return true;
}

bool Client::on_command(int id, int notification) {
  if (id == ctl::queue_list) {
    if (notification != notify::selection_change) return false;
    show_job_details(window(), dir(), settings);
    return true;
  }
  if (notification != 0) return false;
  switch (id) {
    case ctl::cancel:  // Escape and the close box end the client
    case ctl::close:
      end_client(*this);
      return true;
    case ctl::plotting_active:
      // The box keeps the state the click gave it until a refresh reads ACTIVE again; a
      // request that cannot be written takes the click back.
      if (!send_request(*this, ctl::plotting_active)) {
        const bool checked = window().check(ctl::plotting_active) == BST_CHECKED;
        window().set_check(ctl::plotting_active, checked ? BST_UNCHECKED : BST_CHECKED);
      }
      return true;
    case ctl::move_up:
      move_selected(*this, ctl::move_up, -1);
      return true;
    case ctl::move_down:
      move_selected(*this, ctl::move_down, +1);
      return true;
    case ctl::move_to_head:
      move_selected_to_head(*this);
      return true;
    case ctl::insert_stop:
      insert_stop_before_selected(*this);
      return true;
    case ctl::delete_job:
      delete_selected(*this);
      return true;
    default:
      return false;
  }
}

}  // namespace kwart
