// The client: the server's main window shown a second time, without the output machinery.
//
// It shows the queue that the server publishes in content.log, the server's state, current
// job and remaining time from status.log, and the totals and details of the jobs. Its
// user's edits become change requests in changes.log, and the client mirrors each edit in
// its own list once its request is written (a request that cannot be written is reported
// and the list stays as it was); the mirrored list stays until a refresh finds changes.log
// gone.
// The client never writes the settings file, status.log or content.log; the only files it
// changes are changes.log and, when its user deletes a job, that job's files.
//
// Everything runs on one thread. The delete question is modal and the prompter keeps
// timers firing meanwhile, so a refresh may replace the list while it is open.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/pause.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "common/timer_service.h"
#include "common/window_model.h"

namespace kwart {

// Collaborators of a client, owned by the front end and outliving the Client.
struct ClientEnv {
  Window& window;
  const SpoolDir& dir;
  Clock& clock;
  TimerService& timers;
  Prompter& prompter;
  ErrorLog& errors;
  // Waits between retried opens of the exchange files; tests pass one that only records.
  Pause pause;
  // Shows (true) and takes back (false) the busy cursor while the totals are computed;
  // may be empty.
  std::function<void(bool busy)> busy_cursor;
};

struct Client {
  explicit Client(const ClientEnv& environment) : env(environment) {}

  ClientEnv env;
  Settings settings;
  int shown_state = 0;  // the server state whose icon the state icon shows

  Window& window() { return env.window; }
  const SpoolDir& dir() { return env.dir; }

  // Window procedure entries. on_init gives false when the window had to end (no timer).
  bool on_init();
  bool on_timer(int id);
  // `notification` is the notification code of WM_COMMAND (notify::selection_change) or 0
  // for a click. Gives true when the command was handled.
  bool on_command(int id, int notification = 0);
};

// The client's window title, which is also the key of its single-instance guard: the
// caption, " (Client)", and " " + NAME when NAME is not empty.
[[nodiscard]] std::string client_title(std::string_view name);

// The refresh of poll timer 101: statistics anew, then, unless changes.log exists, plotting
// active, the published queue, the totals and the server's status. A changes.log that no
// server has taken for as long as makes status.log stale no longer holds the refresh back;
// the server is then shown as not responding. A status.log that is stale shows so too.
void refresh_tick(Client& client);

// The text of the notice shown instead of a request whose entry does not fit a request line.
inline constexpr std::string_view entry_too_long_text =
    "Der Name des Auftrags ist zu lang für eine Änderungsanforderung (höchstens 252 Zeichen).";
// The notice shown when a request cannot be appended to changes.log; the edit is not made.
inline constexpr std::string_view request_not_written_text =
    "Änderungsauftrag konnte nicht geschrieben werden.";

}  // namespace kwart
