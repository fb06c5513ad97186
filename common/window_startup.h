// The initialisation steps that the server's and the client's windows share.
#pragma once

#include <string>
#include <string_view>

#include "common/prompter.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "common/timer_service.h"
#include "common/window_model.h"

namespace kwart {

// The window title, which is also the single-instance guard's: the caption, `suffix`
// (" (Client)" for the client), then one blank and NAME when NAME is not empty.
[[nodiscard]] std::string window_title(std::string_view suffix, std::string_view name);

// The default command and the settings loaded into `settings`; the command field and its
// button shown only with SHOWCMD, the command in the (read-only) field; the four check boxes
// from the loaded values as they are (2 is the indeterminate state of the three-state boxes).
void init_settings_controls(Window& window, const SpoolDir& dir, Settings& settings);

// Starts the poll timer. When it cannot be created: "Timer konnte nicht aktiviert werden."
// without an owner, and the window ends. Gives whether the timer runs.
bool start_poll_timer(Window& window, TimerService& timers, Prompter& prompter,
                      const Settings& settings);

}  // namespace kwart
