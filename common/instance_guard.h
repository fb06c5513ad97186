// The single-instance guard: one program per window title on this machine and user.
//
// An exclusive flock on a lock file in $XDG_RUNTIME_DIR (else the temporary directory)
// whose name is derived from the title; held for as long as the guard lives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwart {

class InstanceGuard {
 public:
  // The guard for `title`, or nullopt when another program holds it. When no lock file can
  // be made the guard is empty and the program runs unguarded.
  [[nodiscard]] static std::optional<InstanceGuard> acquire(std::string_view title);
  // The lock file that stands for `title`.
  [[nodiscard]] static std::string lock_path(std::string_view title);

  InstanceGuard(InstanceGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard();

 private:
  explicit InstanceGuard(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kwart
