// The stop signals of a server process: SIGTERM, SIGINT and SIGHUP end the server as
// "Schließen" does once no job runs (settings saved, "status.log" deleted); a second signal
// ends it at once, and during built-in output aborts the transfer first, as "Abbruch"
// does, so that the job stays at the head of the queue for the next start.
//
// The handlers only write a byte into a pipe; the front ends watch its read end (the
// headless loop polls it, the window server has a socket notifier) and the output's wait
// loop asks through its pump, so a signal is seen even while a port takes nothing.
#pragma once

#include "server/server.h"

namespace kwart {

class StopSignals {
 public:
  // Installs the handlers (once per process); false when the pipe cannot be made.
  static bool install();
  // The pipe's read end, readable when a signal came; -1 before install.
  [[nodiscard]] static int fd();
  // The stop signals that came since install (reads what the pipe holds).
  [[nodiscard]] static int count();
};

// The wait between retried opens of the exchange files in a program: sleeps `ms`
// milliseconds, but returns as soon as a second stop signal has come, so that a tick that
// retries for seconds does not hold up the end the signal asks for.
void stop_aware_pause(int ms);

enum class StopStep {
  go_on,         // no signal, or a job runs: wait for its end
  close,         // as "Schließen"
  abort_output,  // abort the built-in transfer (the progress window's "Abbruch")
  end_now,       // end the process at once, without cleaning up
};

// What a front end does about `stop_count` stop signals. `transfer_open`: a built-in
// transfer's progress window is open. `output_aborted` is set when this gives
// abort_output; once set, the aborted job's end is waited for and then the server closes.
// From the first signal on no tick starts a job (`stop_asked`): a tick that came between
// the end of the running job and the close would start the next one, or the aborted one
// again, and the close would wait for it.
[[nodiscard]] StopStep next_stop_step(Server& s, int stop_count, bool transfer_open,
                                      bool& output_aborted);

}  // namespace kwart
