// Which change request a control of the client's window asks for: the pressed control, the
// check box ctl::plotting_active and the selected entry of ctl::queue_list.
#pragma once

#include <optional>
#include <string_view>

#include "common/change_request.h"
#include "common/pause.h"
#include "common/spool_dir.h"
#include "common/window_model.h"

namespace kwart {

// ctl::plotting_active asks for plotting_on when `box_checked` (the state the click gave
// the box), else plotting_off; ctl::delete_job, move_up, move_to_head, move_down and
// insert_stop ask for their kind with `entry`. nullopt for any other control.
[[nodiscard]] std::optional<ChangeRequest> request_for_control(int control, bool box_checked,
                                                               std::string_view entry);

// The request of `control` as the window stands; nullopt for another control, and for a
// queue command while nothing is selected.
[[nodiscard]] std::optional<ChangeRequest> window_change_request(const Window& window, int control);

// Appends the request of `control` (append_change_request). False when there is none or it
// cannot be formatted or written.
bool append_window_request(const Window& window, const SpoolDir& dir, int control,
                           const Pause& pause);

}  // namespace kwart
