#include "client/change_request_window.h"

#include <string>

#include "common/control_ids.h"

namespace kwart {

namespace {

struct ControlKind {
  int control;
  RequestKind kind;
};
constexpr ControlKind queue_commands[] = {
    {ctl::delete_job, RequestKind::delete_job},     {ctl::move_up, RequestKind::move_up},
    {ctl::move_to_head, RequestKind::move_to_head}, {ctl::move_down, RequestKind::move_down},
    {ctl::insert_stop, RequestKind::insert_stop},
};

}  // namespace

std::optional<ChangeRequest> request_for_control(int control, bool box_checked,
                                                 std::string_view entry) {
  if (control == ctl::plotting_active) {
    return ChangeRequest{box_checked ? RequestKind::plotting_on : RequestKind::plotting_off, {}};
  }
  for (const ControlKind& row : queue_commands) {
    if (row.control == control) return ChangeRequest{row.kind, std::string(entry)};
  }
  return std::nullopt;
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
