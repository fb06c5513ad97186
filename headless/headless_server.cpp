#include "headless/headless_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/control_ids.h"
#include "common/instance_guard.h"
#include "common/settings.h"
#include "headless/event_journal.h"
#include "headless/headless_output_ui.h"
#include "headless/headless_prompter.h"
#include "headless/service_notify.h"
#include "server/server.h"
#include "server/stop_signals.h"

namespace kwart {

int run_headless_server(const HeadlessOptions& options) {
  auto dir = SpoolDir::open(options.directory);
  if (!dir) {
    std::fprintf(stderr, "kwart: %s: not a directory that can be opened\n",
                 options.directory.c_str());
    return 1;
  }
  ErrorLog errors;
  errors.open(dir->fd());
  // Every diagnostic also reaches standard error (a service's journal), so that it is seen
  // where errors.log cannot be written (a full disk, a read-only directory).
  errors.set_echo(true);
  // Under the systemd journal the diagnostics are warnings, the events carry their own.
  const bool journal = stderr_is_journal(std::getenv("JOURNAL_STREAM"));
  if (journal) errors.set_echo_prefix("<4>");
  HeadlessPrompter prompter(errors);

  std::string title = server_title(read_server_name(*dir));
  auto guard = InstanceGuard::acquire(title, *dir);
  SpoolLock spool_lock = SpoolLock::acquire(*dir);
  if (!guard || spool_lock.outcome() == SpoolLock::Outcome::refused) {
    if (guard) {
      std::fprintf(stderr, "kwart: %s is served by another kwart already\n", dir->path().c_str());
    }
    prompter.message_box(
        {"Kurvenwart", "Programm bereits aktiv!", MbButtons::ok, MbIcon::error, false});
    // A service manager sees the refusal.
    return 1;
  }
  if (spool_lock.outcome() == SpoolLock::Outcome::unguarded) {
    const std::string line = "kwart: no lock file " + std::string(spool_lock_name) +
                             " in the spool directory (" + std::strerror(spool_lock.error()) +
                             "); a second server there is not kept out";
    errors.write_line(line);
  }
  if (!StopSignals::install()) {
    std::fprintf(stderr, "kwart: cannot install signal handlers\n");
    return 1;
  }

  SystemClock clock;
  TimerQueue timers(clock);
  Window window;
  HeadlessOutputUi output_ui(timers);
  ServerEnv env{window, *dir, clock, timers, prompter, errors, &output_ui, stop_aware_pause};
  Server server(env);
  timers.set_handler([&server](int id) { server.on_timer(id); });
  output_ui.set_on_abort([&server] { server.state.cancel_request = true; });
  output_ui.set_on_open([&prompter] { prompter.new_transfer(); });

  server.on_event = [&clock, journal](const ServerEvent& e) {
    write_journal_line(e, clock, journal);
  };
  server.on_init();
  std::fprintf(stderr, "kwart: serving %s as \"%s\"\n", dir->path().c_str(),
               window.title().c_str());
  service_notify_ready();

  bool output_aborted = false;
  while (!window.ended()) {
    int wait_ms =
        static_cast<int>(std::min<std::uint32_t>(timers.time_to_next().value_or(1000), 1000));
    pollfd fds{StopSignals::fd(), POLLIN, 0};
    ::poll(&fds, 1, wait_ms);
    // Before the timers and after them: a tick may hold for a while (a transfer, retried
    // opens), and a signal that came meanwhile is acted on before the next tick starts.
    for (int pass = 0; pass < 2 && !window.ended(); ++pass) {
      if (pass == 1) timers.deliver_due();
      service_notify_alive();
      output_aborted = output_aborted || output_ui.aborted_by_signal();
      switch (next_stop_step(server, StopSignals::count(), false, output_aborted)) {
        case StopStep::go_on:
        case StopStep::abort_output:  // the transfer's pump has seen it already
          break;
        case StopStep::close:
          service_notify_stopping();
          server.on_command(ctl::close);
          if (!window.ended()) window.end(1);  // refused: should not happen once no job runs
          break;
        case StopStep::end_now:
          std::fprintf(stderr, "kwart: second signal, ending at once\n");
          return 1;
      }
    }
  }
  std::fprintf(stderr, "kwart: ended\n");
  return window.end_result() == 0 ? 0 : 1;
}

}  // namespace kwart
