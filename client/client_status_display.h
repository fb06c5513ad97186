// The client's window from status.log: the state icon and its tooltip, the current-job
// field (ctl::current_job) and the remaining-time field (ctl::remaining_time).
#pragma once

#include <optional>

#include "common/pause.h"
#include "common/spool_dir.h"
#include "common/status_file.h"
#include "common/window_model.h"

namespace kwart {

// Reads status.log (with its retries) and shows it in `window`, with the state in words as
// the tooltip of ctl::state_icon (while retrying with the count from status.ini,
// "...: 3/10"). `shown_state` is the state whose icon is shown (starts at 0, the program
// icon); the icon is set only when the state read differs from it. A missing file, and a
// stale one (judged with `liveness`), show state 1 (error icon) and leave the fields alone;
// a file of fewer than three lines changes nothing. `force_not_responding` shows the server
// as not responding whatever the file says (its requests have not been taken for too long).
void read_status_file(Window& window, const SpoolDir& dir, int& shown_state, const Pause& pause,
                      std::optional<Liveness> liveness = std::nullopt,
                      bool force_not_responding = false);

}  // namespace kwart
