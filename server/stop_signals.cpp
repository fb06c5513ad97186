#include "server/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kwart {

namespace {

int signal_pipe[2] = {-1, -1};
int signals_seen = 0;

void on_stop_signal(int) {
  const int saved = errno;
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool StopSignals::install() {
  if (signal_pipe[0] >= 0) return true;
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  return true;
}

int StopSignals::fd() {
  return signal_pipe[0];
}

int StopSignals::count() {
  if (signal_pipe[0] < 0) return 0;
  char buffer[16];
  for (;;) {
    const ssize_t got = ::read(signal_pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    signals_seen += static_cast<int>(got);
  }
  return signals_seen;
}

void stop_aware_pause(int ms) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (StopSignals::count() < 2) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    // Without the pipe this is a plain sleep.
    pollfd p{StopSignals::fd(), POLLIN, 0};
    ::poll(&p, StopSignals::fd() >= 0 ? 1 : 0, static_cast<int>(left));
  }
}

StopStep next_stop_step(Server& s, int stop_count, bool transfer_open, bool& output_aborted) {
  if (stop_count <= 0) return StopStep::go_on;
  s.state.stop_asked = true;
  const bool job_runs = s.state.runner_busy || s.state.plot_process.has_value();
  if (stop_count >= 2 && transfer_open && !output_aborted) {
    output_aborted = true;
    return StopStep::abort_output;
  }
  if (!job_runs) return StopStep::close;
  // A job whose transfer was aborted ends by itself soon; a plot command may run for hours.
  if (stop_count >= 2 && !output_aborted) return StopStep::end_now;
  return StopStep::go_on;
}

}  // namespace kwart
