// Keeps SIGPIPE from ending the program while it writes to a device or a connection whose
// far side may be gone (a FIFO without reader, a spooler that went away): such a write
// then fails with EPIPE like any other. SIGPIPE stays blocked on the calling thread for the
// guard's life; one raised meanwhile is taken back before the old mask returns, unless it
// was pending already.
#pragma once

#include <signal.h>

#include <ctime>

namespace kwart {

class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!pending_before_) {
      sigset_t pending;
      sigemptyset(&pending);
      ::sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        ::sigtimedwait(&pipe_, nullptr, &no_wait);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool pending_before_ = false;
};

}  // namespace kwart
