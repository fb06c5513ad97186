#include "common/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kwart {

std::string InstanceGuard::lock_path(std::string_view title) {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (base && *base) ? base : "";
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = (tmp && *tmp) ? tmp : "/tmp";
  }
  // A readable stem for the operator, and a hash so that titles differing only in
  // characters outside the stem's alphabet get different locks.
  std::string stem;
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : title) {
    hash = (hash ^ c) * 1099511628211ull;
    if (stem.size() < 40) stem.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%016llx.lock", static_cast<unsigned long long>(hash));
  return dir + "/kwart-" + stem + suffix;
}

std::optional<InstanceGuard> InstanceGuard::acquire(std::string_view title) {
  std::string path = lock_path(title);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a place for the lock the program runs unguarded rather than not at all.
  if (fd < 0) return InstanceGuard(-1);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return InstanceGuard(fd);
}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceGuard::~InstanceGuard() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kwart
