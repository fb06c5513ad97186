// The server's events (a job started, plotted, failed, cancelled; a retry; the retries
// given up; the queue become empty; a client's request applied) and the hooks of section
// [HOOKS] of kwart.ini that a site runs on them, to send a mail or a chat message.
//
// A hook is a command run without a shell, split and started as COMMAND is ("%d" stands
// for the entry), in the spool directory, with its input and output on /dev/null and the
// event's facts in its environment: KWART_EVENT, KWART_ENTRY, KWART_USER, KWART_SECONDS,
// KWART_ESTIMATE, KWART_PAPER_M, KWART_ERROR and KWART_DIR. A hook never holds up the
// queue: it runs beside the server, at most one per event kind at a time (an event whose
// hook still runs starts none, and errors.log says so), and is killed after TIMEOUT seconds
// of [HOOKS] (default 60). [HOOKS] is read at each event, so a changed hook counts at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_log.h"
#include "common/spool_dir.h"

namespace kwart {

enum class ServerEventKind {
  started,
  plotted,
  failed,
  cancelled,
  retry,
  gave_up,
  queue_empty,
  request
};

struct ServerEvent {
  ServerEventKind kind = ServerEventKind::started;
  std::string entry;
  std::string user;            // creator from the job file; "" when not known
  std::int64_t seconds = -1;   // how long the plot ran; < 0: not known
  std::int64_t estimate = -1;  // the estimate in seconds; < 0: none
  double paper_m = -1;         // paper length in metres; < 0: not known
  std::string error;           // why it failed
  std::string text;            // a request: what the client asked and what was done
  int retry = 0;               // the retry's number
};

// "ON_START", "ON_DONE", "ON_FAIL", "ON_GIVEUP", "ON_EMPTY"; nullopt for the events
// without a hook (a cancel, a retry, a request).
[[nodiscard]] std::optional<std::string_view> hook_key(ServerEventKind kind);
// "start", "done", "fail", "giveup", "empty", "cancel", "retry", "request".
[[nodiscard]] std::string_view event_name(ServerEventKind kind);
// The environment entries ("NAME=value") a hook of `event` gets beside the server's own.
[[nodiscard]] std::vector<std::string> hook_environment(const ServerEvent& event,
                                                        std::string_view spool_path);

inline constexpr std::string_view hooks_section = "HOOKS";
inline constexpr std::int64_t hook_timeout_default_s = 60;

class EventHooks {
 public:
  EventHooks() = default;
  EventHooks(const EventHooks&) = delete;
  EventHooks& operator=(const EventHooks&) = delete;
  // Kills the hooks still running: a server that ends leaves none behind.
  ~EventHooks();

  // Starts the hook of `event`'s kind when [HOOKS] names one and none of its kind runs.
  // Gives the hook's pid, or nullopt when none was started.
  std::optional<int> run(const SpoolDir& dir, std::uint32_t now_ms, const ServerEvent& event,
                         ErrorLog& errors);
  // Reaps the hooks that ended and kills those past their time; called from the ticks.
  void reap(std::uint32_t now_ms, ErrorLog& errors);
  // The pid of the hook of `kind` that runs now.
  [[nodiscard]] std::optional<int> running(ServerEventKind kind) const;

  // The queue's emptiness as seen at the last tick: an empty queue fires once per change.
  bool queue_was_empty = true;

 private:
  struct Running {
    int pid = -1;
    std::uint32_t started_ms = 0;
    std::uint32_t timeout_ms = 0;
    bool killed = false;
  };
  static constexpr std::size_t kinds = 5;
  std::array<std::optional<Running>, kinds> running_;
};

}  // namespace kwart
