#include "client/change_request_window.h"

#include <string>

#include "common/control_ids.h"

namespace kwart {

std::optional<ChangeRequest> request_for_control(int control, bool box_checked,
                                                 std::string_view entry) {
  RequestKind kind;
  switch (control) {
    case ctl::plotting_active:
      return ChangeRequest{box_checked ? RequestKind::plotting_on : RequestKind::plotting_off, {}};
    case ctl::delete_job:
      kind = RequestKind::delete_job;
      break;
    case ctl::move_up:
      kind = RequestKind::move_up;
      break;
    case ctl::move_to_head:
      kind = RequestKind::move_to_head;
      break;
    case ctl::move_down:
      kind = RequestKind::move_down;
      break;
    case ctl::insert_stop:
      kind = RequestKind::insert_stop;
      break;
    default:
      return std::nullopt;
  }
  return ChangeRequest{kind, std::string(entry)};
}

std::optional<ChangeRequest> window_change_request(const Window& window, int control) {
  if (control == ctl::plotting_active) {
    return request_for_control(control, window.check(ctl::plotting_active) == BST_CHECKED, {});
  }
  const ListBox* list = window.find_list(ctl::queue_list);
  if (!list || list->selection() == LB_ERR) return std::nullopt;
  std::optional<std::string> entry = list->text(list->selection());
  if (!entry) return std::nullopt;
  return request_for_control(control, false, *entry);
}

bool append_window_request(const Window& window, const SpoolDir& dir, int control,
                           const Pause& pause) {
  const std::optional<ChangeRequest> request = window_change_request(window, control);
  return request && append_change_request(dir, *request, pause);
}

}  // namespace kwart
