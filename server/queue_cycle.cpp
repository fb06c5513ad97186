#include "server/queue_cycle.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/change_request.h"
#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/dir_list.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "common/settings.h"
#include "common/status_display.h"
#include "common/status_file.h"
#include "common/text_utils.h"
#include "server/change_applier.h"
#include "server/dir_records.h"
#include "server/drawing_learning.h"
#include "server/job_completion.h"
#include "server/job_runner.h"
#include "server/listing_cache.h"
#include "server/process.h"
#include "server/refused_names.h"
#include "server/running_plot.h"
#include "server/server_events.h"

namespace kwart {

namespace {

constexpr std::string_view notice_caption = "KESTAL - Kurvenwart";

ListBox& queue(Server& s) {
  return s.window().list(ctl::queue_list);
}

void set_plotting_active(Server& s, bool on) {
  s.settings.plotting_active = on ? 1 : 0;
  s.window().set_check(ctl::plotting_active, on ? BST_CHECKED : BST_UNCHECKED);
  write_setting_number(s.dir(), settings_section, "ACTIVE", on ? 1 : 0);
}

// Room for `capacity` listing records and their facts.
struct ListingRoom {
  std::unique_ptr<char[]> records;
  std::unique_ptr<RecordFacts[]> facts;
  std::unique_ptr<std::uint32_t[]> order;  // record indices, oldest first
  std::size_t capacity = 0;

  explicit operator bool() const { return records && facts && order; }
  void reset() {
    records.reset();
    facts.reset();
    order.reset();
  }
  [[nodiscard]] std::span<char> record_span() const {
    return {records.get(), capacity * dir_record_length};
  }
  [[nodiscard]] std::span<RecordFacts> fact_span() const { return {facts.get(), capacity}; }
};

// Empty when the room cannot be had.
ListingRoom reserve_records(int capacity) {
  if (capacity < 1) capacity = 1;
  ListingRoom room;
  const auto records = static_cast<std::size_t>(capacity);
  if (records > SIZE_MAX / dir_record_length) return room;
  room.records.reset(new (std::nothrow) char[records * dir_record_length]);
  room.facts.reset(new (std::nothrow) RecordFacts[records]);
  room.order.reset(new (std::nothrow) std::uint32_t[records]);
  room.capacity = records;
  return room;
}

bool is_own_file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  // "jsonl": the job history; its short name field would read JSO and pass the filter.
  for (std::string_view own : {"job", "log", "ini", "jsonl"}) {
    if (equal_fold_ascii(extension, own)) return true;
  }
  return false;
}

// Removes the marked entries in one pass. The selection stays on its entry (none when that
// entry went) and the top index is kept where it still exists, as single removals leave them.
void remove_marked(ListBox& list, const std::vector<bool>& drop) {
  const int old_selection = list.selection();
  const int old_top = list.top_index();
  std::vector<std::string> kept;
  kept.reserve(list.items().size());
  int new_selection = LB_ERR;
  for (std::size_t i = 0; i < list.items().size(); ++i) {
    if (drop[i]) continue;
    if (static_cast<int>(i) == old_selection) new_selection = static_cast<int>(kept.size());
    kept.push_back(list.items()[i]);
  }
  list.reset();
  for (const std::string& entry : kept) list.add(entry);
  list.select(new_selection);
  const int count = list.count();
  list.set_top_index(old_top < count ? old_top : (count > 0 ? count - 1 : 0));
}

// The poll tick's pass over the spool directory: new jobs appended, vanished ones removed. False
// when the tick must end here (no room for the listing).
bool scan_spool_directory(Server& s) {
  ListBox& list = queue(s);
  ListingCache& cache = *s.state.listing_cache;
  const CycleState::SteadyScan& steady = s.state.steady_scan;
  if (steady.valid && cache.kept()) {
    // The changes the watch reported are taken in; the names are copied out only when they
    // are looked at.
    (void)list_files_cached(cache, s.dir(), {}, {});
    // A departure is a revision of the listing too, and the queue's revision is the one the
    // removal pass verified.
    if (cache.kept() && cache.revisions() == steady.listing_revisions &&
        list.revision() == s.state.verified_list_revision && s.job.plot_file == steady.plot_file &&
        s.settings.manager_mode == steady.manager_mode) {
      return true;
    }
  }
  s.state.steady_scan.valid = false;
  const std::uint64_t list_revision_before = list.revision();
  int capacity = s.state.listing_capacity;
  auto room = reserve_records(capacity);
  if (!room) {
    s.env.prompter.message_box(
        {"Error E2", "Speicher konnte nicht bereitgestellt werden.", MbButtons::ok, MbIcon::error});
    // The server ends here: the clients must see it stopped, not frozen at its last state.
    s.dir().remove(status_file_name);
    s.window().end(0);
    return false;
  }
  std::size_t count =
      list_files_cached(*s.state.listing_cache, s.dir(), room.record_span(), room.fact_span());
  if (count > static_cast<std::size_t>(capacity)) {
    room.reset();
    const std::size_t grown = count + 100;
    capacity = grown > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(grown);
    s.state.listing_capacity = capacity;
    room = reserve_records(capacity);
    if (!room) return false;  // the next tick tries again with the larger room
    count =
        list_files_cached(*s.state.listing_cache, s.dir(), room.record_span(), room.fact_span());
  }
  // Files added between the two listings: only the records written are used.
  const bool complete = count <= static_cast<std::size_t>(capacity);
  const std::size_t written = complete ? count : static_cast<std::size_t>(capacity);
  const std::span<char> records = room.record_span();
  const std::span<RecordFacts> facts = room.fact_span();
  auto record_at = [&](std::size_t index) {
    return std::span<const char>(records.subspan(index * dir_record_length, dir_record_length));
  };
  // The tests that need nothing but the name. The order of the listing matters only for the
  // files that pass them (they are appended oldest first); without any, no sort is needed.
  auto may_be_new = [&](std::string_view name, std::span<const char> record) {
    return is_job_file(name, record_short_name(record), s.settings.manager_mode) && !name.empty() &&
           (s.job.plot_file.empty() || name != s.job.plot_file) && !list.contains(name);
  };
  std::vector<bool> candidate(written, false);
  bool any_new = false;
  for (std::size_t k = 0; k < written; ++k) {
    candidate[k] = may_be_new(record_long_name(record_at(k)), record_at(k));
    any_new = any_new || candidate[k];
  }
  if (any_new) {
    // Oldest first by the UTC file time: the local time repeats an hour in autumn.
    const std::span<std::uint32_t> order(room.order.get(), written);
    if (!age_order(facts.first(written), order)) {
      for (std::size_t k = 0; k < written; ++k) order[k] = static_cast<std::uint32_t>(k);
    }
    const std::uint32_t now = s.env.clock.tick_ms();
    const auto settle_ms =
        static_cast<std::uint32_t>(std::max(s.settings.settle_seconds, 0)) * 1000u;
    for (std::size_t k = 0; k < written; ++k) {
      const std::size_t index = order[k];
      std::span<const char> record = record_at(index);
      std::string_view name = record_long_name(record);
      // An entry added in this loop may be the same name in other case.
      if (!candidate[index] || list.contains(name)) continue;
      if (kept_out_of_queue(s, name)) continue;
      const RecordFacts& file = facts[index];
      if (settle_ms > 0 &&
          !s.state.settling.settled(name, {file.size, file.write_time, file.write_time_nsec}, now,
                                    settle_ms)) {
        continue;  // still being written, or not yet watched long enough
      }
      list.add(name);
      s.state.queue_changed = true;
    }
  }
  s.state.settling.forget_others();

  // The names that exist, for the removal pass: one hash look-up per entry instead of one
  // directory search per entry. A kept listing knows its names already; the folded names are
  // made only for an entry in other case than its file.
  const ListingCache& listing = *s.state.listing_cache;
  std::unordered_set<std::string> existing;
  bool have_existing = false;
  auto exists_folded = [&](const std::string& entry) {
    if (!have_existing) {
      existing.reserve(written);
      for (std::size_t k = 0; k < written; ++k) {
        existing.insert(fold_ascii(record_long_name(record_at(k))));
      }
      have_existing = true;
    }
    return existing.count(fold_ascii(entry)) != 0;
  };

  // Only plain files count: the listing holds no directories, and the look-up agrees with it.
  auto file_exists = [&](const std::string& entry) {
    if (complete) return listing.has_file(entry) || exists_folded(entry);
    auto facts = s.dir().stat(entry);
    return facts && !facts->is_directory;
  };
  // Entries this scan appended have their files.
  const bool still_verified = complete && listing.kept() &&
                              listing.departures() == s.state.verified_departures &&
                              list_revision_before == s.state.verified_list_revision;
  std::vector<bool> drop(list.items().size(), false);
  bool any_dropped = false;
  for (int i = still_verified ? -1 : list.count() - 1; i >= 0; --i) {
    const std::string& entry = list.items()[static_cast<std::size_t>(i)];
    if (is_stop_marker(entry) || file_exists(entry)) continue;
    // A chained job that failed lives on in its plot order file until it is plotted.
    if (is_chained_entry(entry) && file_exists(plot_order_name(entry))) continue;
    drop[static_cast<std::size_t>(i)] = true;
    any_dropped = true;
  }
  room.reset();
  if (any_dropped) {
    remove_marked(list, drop);
    s.state.queue_changed = true;
  }
  const bool verified = complete && listing.kept();
  s.state.verified_list_revision = verified ? list.revision() : UINT64_MAX;
  s.state.verified_departures = verified ? listing.departures() : UINT64_MAX;
  s.state.steady_scan = {verified && !any_new, listing.revisions(), s.job.plot_file,
                         s.settings.manager_mode};
  return true;
}

}  // namespace

void publish_status(Server& s) {
  const std::uint32_t now = s.env.clock.tick_ms();
  // A job without an estimate is published with 0 seconds left, never with the estimate of
  // an earlier job.
  std::int32_t estimate = s.job.estimate_known ? s.job.estimate_seconds : 0;
  const std::uint32_t start = s.job.estimate_known ? s.job.start_tick : now;
  if (s.job.estimate_known && s.port_state.bytes_sent >= 0) {
    // The built-in output sends: the time left follows the bytes the device has taken. The
    // status file counts it from the start, so the elapsed seconds are added back.
    const std::int32_t remaining = job_remaining_seconds(s);
    estimate = remaining - remaining_seconds(0, start, now);
    show_duration(s.window(), ctl::remaining_time, remaining);
  }
  WriteReport status_report{s.state.exchange.status, s.env.errors};
  const PublishedStatus status{s.state.server_state, s.window().text(ctl::current_job, 256),
                               remaining_seconds(estimate, start, now)};
  write_status_file(s.dir(), status, s.env.pause, &status_report);
  WriteReport details_report{s.state.exchange.details, s.env.errors};
  write_status_details(
      s.dir(), StatusDetails{s.state.retry_count, s.settings.retry_endless ? 0 : retry_limit},
      &details_report);
}

void set_state(Server& s, ServerState state, StateIcon icon) {
  s.state.server_state = state;
  s.window().set_state_icon(icon);
}

void set_state(Server& s, ServerState state) {
  set_state(s, state, state_icon_for(state));
}

bool passes_job_filter(std::string_view field, bool manager_mode) {
  // Columns 10 to 12; a field shorter than that has blanks there.
  std::array<char, 3> ext{' ', ' ', ' '};
  for (std::size_t k = 0; k < 3 && 9 + k < field.size(); ++k) ext[k] = upper_1252(field[9 + k]);
  const std::string_view e(ext.data(), ext.size());
  static constexpr std::array<std::string_view, 12> excluded = {
      "JOB", "EXE", "ERR", "LOG", "BMP", "URM", "PIF", "INI", "SYS", "COM", "DLL", "LNK"};
  for (std::string_view x : excluded) {
    if (e == x) return false;
  }
  if (e.substr(1, 2) == "AT") return false;
  if (e.substr(0, 2) == "XL") return false;
  // Only the first sub-picture stands for a chained job; the others and the plot order file
  // are parts of it.
  if (!manager_mode && e[0] == '0' && e.substr(1, 2) != "01") return false;
  return true;
}

bool is_job_file(std::string_view long_name, std::string_view field, bool manager_mode) {
  // Such a name would be taken for a stop marker: it would never plot, and switch plotting
  // off each time it reached the head.
  if (long_name.substr(0, 7) == "-------") return false;
  // The settings, job and log files are never jobs, even where the short name field lost
  // their extension.
  if (is_own_file_extension(long_name)) return false;
  return passes_job_filter(field, manager_mode);
}

bool is_job_file(std::string_view long_name, bool manager_mode) {
  const ShortNameField field = short_name_field(long_name, false);
  return is_job_file(long_name, std::string_view(field.data(), field.size()), manager_mode);
}

void drop_non_job_entries(ListBox& list, bool manager_mode, std::vector<std::string>* dropped) {
  std::vector<bool> drop(list.items().size(), false);
  bool any_dropped = false;
  for (std::size_t i = 0; i < list.items().size(); ++i) {
    const std::string& entry = list.items()[i];
    if (is_stop_marker(entry) || is_job_file(entry, manager_mode)) continue;
    if (dropped) dropped->push_back(entry);
    drop[i] = true;
    any_dropped = true;
  }
  if (any_dropped) remove_marked(list, drop);
}

void start_job(Server& s, int index, bool from_poll) {
  Window& w = s.window();
  w.enable(ctl::plot_now, false);
  w.enable(ctl::edit_command, false);
  w.enable(ctl::close, false);
  s.state.runner_busy = true;
  const bool taken = run_job(s, index);
  s.state.runner_busy = false;
  if (taken) {
    w.set_text(ctl::created_at, "");
  } else {
    w.enable(ctl::plot_now, true);
    w.enable(ctl::edit_command, true);
    w.enable(ctl::close, true);
  }
  if (from_poll) s.state.queue_changed = true;
  // Built-in output has ended when run_job returns, and a command that failed to start left
  // no process: either way the job is complete now.
  if (taken && !s.state.plot_process) finish_job(s);
}

bool poll_tick(Server& s) {
  // Inside a transfer (its pump delivers the ticks) the listing of a large spool directory
  // would hold every block up. Only what costs no listing goes on: the state is published
  // and the hooks are reaped (the process-watch tick watches the overrun meanwhile); the
  // tick that started the job goes on with the queue once the output has ended.
  if (s.port_state.transfer_running) {
    reap_hooks(s);
    publish_status(s);
    return true;
  }
  ListBox& list = queue(s);
  // A command an earlier server left running is the only plot until it ends.
  const bool left_plot = left_plot_running(s);
  std::optional<std::string> head = list.text(0);
  if (head && is_stop_marker(*head)) {
    // The marker stops the queue after the job that may be plotting now.
    list.remove(0);
    set_plotting_active(s, false);
  } else if (s.settings.plotting_active == 1 && list.count() > 0 && !s.state.runner_busy &&
             !s.state.plot_process && !left_plot && !s.state.stop_asked) {
    start_job(s, 0, true);
  }

  // Requests are answered by a fresh publication in this tick and the next, whatever they
  // changed: a client that sent them sees the queue published after them even when it
  // looked just as the request file went.
  if (s.dir().exists(changes_file_name)) s.state.content_publications_due = 2;
  apply_change_requests(s);

  if (!scan_spool_directory(s)) return true;
  const ListingCache& listing = *s.state.listing_cache;
  report_refused_names(s.dir(), s.settings.manager_mode, s.env.clock.epoch_seconds(),
                       s.state.refused_names, s.env.errors, listing.watch());

  if (s.state.queue_changed) {
    s.state.queue_changed = false;
    // The files as the listing of this tick found them, without listing them again.
    if (listing.kept()) {
      const ListedFileLookup listed = [&](std::string_view name) {
        return listing.find_file(s.dir(), name);
      };
      show_queue_totals(s.window(), s.dir(), s.settings, s.state.totals_cache, listed);
    } else {
      show_queue_totals(s.window(), s.dir(), s.settings, s.state.totals_cache);
    }
  }
  if (s.state.content_publications_due > 0) {
    --s.state.content_publications_due;
    s.state.content_written.valid = false;
  }
  publish_queue(s);
  publish_status(s);
  report_queue_tick(s);
  return true;
}

namespace {

// The overrun watch of the job being plotted: the time left shown, the alarm once the plot
// overran its estimate by more than TIMEOUTSEC, then a beep a minute. The overrun is judged
// by the estimate and the clock alone; while a built-in output sends, the field shows the
// time left at the device's pace, which says when the plot will end, not how late it is.
void watch_overrun(Server& s) {
  if (!s.job.estimate_known) {
    // Without an estimate the field keeps its "?" and no overrun can be judged.
    if (s.state.server_state == ServerState::overdue) set_state(s, ServerState::normal);
    return;
  }
  show_duration(s.window(), ctl::remaining_time, job_remaining_seconds(s));
  const std::int32_t remaining =
      remaining_seconds(s.job.estimate_seconds, s.job.start_tick, s.env.clock.tick_ms());
  const int timeout = s.settings.timeout_seconds;
  const bool overdue = timeout > 0 && remaining < -timeout;
  if (overdue && s.state.server_state != ServerState::overdue) {
    s.window().restore_and_raise();
    s.env.prompter.beep(Beep::exclamation);
    set_state(s, ServerState::overdue);
  } else if (overdue) {
    if (std::llabs(static_cast<long long>(remaining)) % 60 == 0) {
      s.env.prompter.beep(Beep::exclamation);
    }
  } else if (s.state.server_state == ServerState::overdue) {
    set_state(s, ServerState::normal);
  }
}

}  // namespace

bool process_tick(Server& s) {
  if (!s.state.plot_process) {
    // A built-in output is watched as a plot command is: its pump delivers these ticks while
    // it sends, and nothing in them lists the directory.
    if (s.port_state.bytes_sent < 0) return false;
    watch_overrun(s);
    publish_status(s);
    return false;
  }
  ProcessExit exit = ProcessExit::unknown;
  if (poll_process(*s.state.plot_process, &exit) == ProcessStatus::ended) {
    // A command that failed says so by its exit status as much as by "error.log".
    s.job.output_failed = exit == ProcessExit::failure;
    finish_job(s);
    remove_running_plot_record(s.dir());
  } else {
    watch_overrun(s);
  }
  publish_status(s);
  return false;
}

bool retry_tick(Server& s) {
  // A retried job that a built-in output sends is running as a plot command would be: its
  // ticks only publish the state, or a long transfer would use up the retries and give up
  // in the middle of a plot that goes well.
  const bool builtin_sending = s.port_state.bytes_sent >= 0;
  if (!s.state.plot_process && !builtin_sending) {
    if (s.state.retry_count >= retry_limit && !s.settings.retry_endless) {
      // Stopped before the notice, so that no tick arrives while it is open.
      s.env.timers.kill_timer(timer_id::retry);
      s.state.retry_timer_running = false;
      report_gave_up(s);
      MessageBox box{std::string(notice_caption),
                     "Fehler beim Plotten! Der Plotvorgang wurde angehalten. Prüfen Sie den "
                     "Plotter und aktivieren Sie danach die Ausgabe wieder.",
                     MbButtons::ok, MbIcon::error};
      box.system_modal = true;
      s.env.prompter.message_box(box);
      set_state(s, ServerState::stopped, StateIcon::program);
    } else {
      set_plotting_active(s, true);
      ++s.state.retry_count;
      report_retry(s);
      set_state(s, ServerState::retrying);
    }
  }
  publish_status(s);
  return false;
}

}  // namespace kwart
