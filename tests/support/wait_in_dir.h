// Waiting for what another process does to a directory: until a condition holds, woken by
// inotify as the directory changes, with a bound that is only a safety net.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace kwart::test {

// Waits, watching `dir` for changes, until `done` holds or `seconds` have passed.
inline bool wait_in_dir(const std::string& dir, const std::function<bool()>& done,
                        double seconds = 30) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0) {
    ::inotify_add_watch(watch, dir.c_str(),
                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE |
                            IN_MODIFY | IN_ATTRIB);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < end) {
    // A bounded wait also catches what inotify does not report (another process's state).
    pollfd p{watch, POLLIN, 0};
    ::poll(&p, 1, 100);
    char buffer[4096];
    while (watch >= 0 && ::read(watch, buffer, sizeof buffer) > 0) {
    }
    ok = done();
  }
  if (watch >= 0) ::close(watch);
  return ok;
}

}  // namespace kwart::test
