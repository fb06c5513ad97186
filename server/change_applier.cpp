#include "server/change_applier.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/change_request.h"
#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "common/job_deletion.h"
#include "common/spool_dir.h"
#include "server/server_events.h"
#include "server/window_commands.h"

namespace kwart {

namespace {

// A request of the seven kinds whose entry, where it names one, can stand in the queue.
std::optional<ChangeRequest> request_of_line(std::string_view line) {
  std::optional<ChangeRequest> request = parse_change_request(line);
  if (!request) return std::nullopt;
  if (names_an_entry(request->kind) && !is_stop_marker(request->entry) &&
      !is_safe_name(request->entry)) {
    return std::nullopt;
  }
  return request;
}

}  // namespace

void apply_change_requests(Server& s) {
  // A delete confirmation may hold this pass open while later poll ticks run inside it.
  if (s.state.applying_change_requests) return;
  std::vector<std::string> lines;
  if (!s.state.journal_open) {
    // Requests an earlier server took but did not see published: only those that had not
    // reached "content.log" are applied again.
    if (std::optional<ChangeJournal> left = read_change_journal(s.dir())) {
      s.state.journal_open = true;
      s.state.journal_applied = left->published;
      lines.assign(left->requests.begin() + static_cast<std::ptrdiff_t>(left->published),
                   left->requests.end());
    }
  }
  if (auto taken = take_change_requests(s.dir(), s.env.pause)) {
    s.state.journal_open = true;
    lines.insert(lines.end(), taken->begin(), taken->end());
  }
  if (lines.empty()) return;
  s.state.applying_change_requests = true;
  ListBox& list = s.window().list(ctl::queue_list);
  const int remembered_selection = list.selection();
  const int remembered_top = list.top_index();

  // Lines that no client writes (garbage, a path for an entry) are ignored like requests
  // whose entry is gone, but said once per pass: something is writing them.
  std::size_t ignored = 0;
  std::string first_ignored;
  auto apply = [&](const std::string& line) {
    const std::optional<ChangeRequest> request = request_of_line(line);
    if (!request) {
      if (!line.empty() && ignored++ == 0) first_ignored = line.substr(0, 60);
      return;
    }
    int index = LB_ERR;
    if (names_an_entry(request->kind)) {
      index = list.find_exact(request->entry);
      if (index == LB_ERR) return report_request(s, *request, false);
    }
    // A moved entry keeps the text (and case) that the server's list holds.
    auto reinsert = [&](int to) {
      std::string text = *list.text(index);
      list.remove(index);
      list.insert(to, text);
    };
    switch (request->kind) {
      case RequestKind::delete_job: {
        const std::string text = *list.text(index);
        if (!is_stop_marker(text) && !any_job_file_exists(s.dir(), text)) {
          // The client deleted the files already: a question could change nothing, and while
          // it is open no other request is applied and every client's view stands still.
          list.remove(index);
        } else {
          list.select(index);
          on_server_command(s, ctl::delete_job, 0);
        }
        s.state.queue_changed = true;
        break;
      }
      case RequestKind::move_up:
        if (index > 0) reinsert(index - 1);
        break;
      case RequestKind::move_down:
        if (index + 1 < list.count()) reinsert(index + 1);
        break;
      case RequestKind::move_to_head:
        reinsert(0);
        break;
      case RequestKind::insert_stop:
        list.insert(index, stop_marker);
        break;
      case RequestKind::plotting_on:
      case RequestKind::plotting_off:
        s.window().set_check(ctl::plotting_active, request->kind == RequestKind::plotting_on
                                                       ? BST_CHECKED
                                                       : BST_UNCHECKED);
        on_server_command(s, ctl::plotting_active, 0);
        break;
    }
    report_request(s, *request, true);
  };
  for (const std::string& line : lines) {
    apply(line);
    // Counted once it has acted: a publication inside its question does not hold it yet.
    ++s.state.journal_applied;
  }

  if (ignored > 0) {
    s.env.errors.write_line("apply_change_requests: " + std::to_string(ignored) +
                            " line(s) of changes.log ignored, no change request (first: \"" +
                            loggable(first_ignored) + "\")");
  }

  list.select(remembered_selection);
  list.set_top_index(remembered_top);
  s.state.applying_change_requests = false;
}

void publish_queue(Server& s) {
  const std::vector<std::string>& list = s.window().list(ctl::queue_list).items();
  WriteReport report{s.state.exchange.content, s.env.errors};
  if (!s.state.journal_open) {
    write_content_file(list, s.dir(), &report, &s.state.content_written);
    return;
  }
  mark_change_journal(s.dir(), s.state.journal_applied, content_file_text(list));
  const bool published = write_content_file(list, s.dir(), &report, &s.state.content_written);
  // A pass that waits for the operator has more requests to apply: the journal stays.
  if (published && !s.state.applying_change_requests) {
    drop_change_journal(s.dir());
    s.state.journal_open = false;
    s.state.journal_applied = 0;
  }
}

}  // namespace kwart
