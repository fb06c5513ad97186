#include "server/change_applier.h"

#include <string>

#include "common/change_request.h"
#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/job_deletion.h"
#include "server/window_commands.h"

namespace kwart {

void apply_change_requests(Server& s) {
  // A delete confirmation may hold this pass open while later poll ticks run inside it.
  if (s.state.applying_change_requests) return;
  auto lines = take_change_requests(s.dir(), s.env.pause);
  if (!lines) return;
  s.state.applying_change_requests = true;
  ListBox& list = s.window().list(ctl::queue_list);
  const int remembered_selection = list.selection();
  const int remembered_top = list.top_index();

  for (const std::string& line : *lines) {
    ChangeRequest request = parse_change_request(line);
    const std::string& code = request.code;
    int index = LB_ERR;
    if (code.rfind("AT", 0) != 0) {
      index = list.find_exact(request.entry);
      if (index == LB_ERR) continue;
    }
    // A moved entry keeps the text (and case) that the server's list holds.
    auto reinsert = [&](int to) {
      std::string text = *list.text(index);
      list.remove(index);
      list.insert(to, text);
    };
    if (code == "DEL") {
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
    } else if (code == "UP ") {
      if (index > 0) reinsert(index - 1);
    } else if (code == "DWN") {
      if (index + 1 < list.count()) reinsert(index + 1);
    } else if (code == "TOP") {
      reinsert(0);
    } else if (code == "BRK") {
      list.insert(index, stop_marker);
    } else if (code == "AT1" || code == "AT0") {
      s.window().set_check(ctl::plotting_active, code == "AT1" ? BST_CHECKED : BST_UNCHECKED);
      on_server_command(s, ctl::plotting_active, 0);
    }
  }

  list.select(remembered_selection);
  list.set_top_index(remembered_top);
  s.state.applying_change_requests = false;
}

}  // namespace kwart
