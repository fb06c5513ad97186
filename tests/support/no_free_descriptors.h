// While an instance lives, the process can open no further file: its descriptor limit is
// lowered to the lowest free descriptor, so every open fails with EMFILE, also for root,
// who passes every permission check. Descriptors already open stay usable. The old limit
// returns at the end of the scope. Single-threaded use only.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kwart::test {

class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    ::close(lowest_free);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    active_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoFreeDescriptors() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  [[nodiscard]] bool active() const { return active_; }

 private:
  rlimit old_{};
  bool active_ = false;
};

}  // namespace kwart::test
