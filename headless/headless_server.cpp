#include "headless/headless_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/control_ids.h"
#include "common/instance_guard.h"
#include "common/settings.h"
#include "headless/headless_output_ui.h"
#include "headless/headless_prompter.h"
#include "server/server.h"

namespace kwart {

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(signal_pipe[1], &byte, 1);
}

bool install_signal_handlers() {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return true;
}

int drain_signals() {
  int count = 0;
  char buffer[16];
  for (;;) {
    ssize_t got = ::read(signal_pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    count += static_cast<int>(got);
  }
  return count;
}

}  // namespace

int run_headless_server(const HeadlessOptions& options) {
  auto dir = SpoolDir::open(options.directory);
  if (!dir) {
    std::fprintf(stderr, "kwart: %s: not a directory that can be opened\n",
                 options.directory.c_str());
    return 1;
  }
  ErrorLog errors;
  errors.open(dir->fd());
  HeadlessPrompter prompter(errors);

  std::string title = server_title(read_server_name(*dir));
  auto guard = InstanceGuard::acquire(title);
  if (!guard) {
    prompter.message_box(
        {"Kurvenwart", "Programm bereits aktiv!", MbButtons::ok, MbIcon::error, false});
    return 0;
  }
  if (!install_signal_handlers()) {
    std::fprintf(stderr, "kwart: cannot install signal handlers\n");
    return 1;
  }

  SystemClock clock;
  TimerQueue timers(clock);
  Window window;
  HeadlessOutputUi output_ui(timers);
  ServerEnv env{
      window,     *dir,
      clock,      timers,
      prompter,   errors,
      &output_ui, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
  Server server(env);
  timers.set_handler([&server](int id) { server.on_timer(id); });

  server.on_init();
  std::fprintf(stderr, "kwart: serving %s as \"%s\"\n", dir->path().c_str(),
               window.title().c_str());

  int signals = 0;
  while (!window.ended()) {
    int wait_ms =
        static_cast<int>(std::min<std::uint32_t>(timers.time_to_next().value_or(1000), 1000));
    pollfd fds{signal_pipe[0], POLLIN, 0};
    int ready = ::poll(&fds, 1, wait_ms);
    if (ready > 0) signals += drain_signals();
    if (signals >= 2) {
      std::fprintf(stderr, "kwart: second signal, ending at once\n");
      return 1;
    }
    timers.deliver_due();
    if (signals == 1 && !server.state.runner_busy && !server.state.plot_process) {
      server.on_command(ctl::close);
      if (!window.ended()) break;  // refused: should not happen once no job runs
    }
  }
  std::fprintf(stderr, "kwart: ended\n");
  return window.end_result() == 0 ? 0 : 1;
}

}  // namespace kwart
