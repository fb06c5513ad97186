#include "common/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/spool_dir.h"

namespace kwart {

std::string InstanceGuard::directory_key(const SpoolDir& dir) {
  struct stat st {};
  if (::fstat(dir.fd(), &st) != 0) return dir.path();
  char key[48];
  std::snprintf(key, sizeof key, "%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return key;
}

std::string InstanceGuard::lock_path(std::string_view title, std::string_view dir_key) {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (base && *base) ? base : "";
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = (tmp && *tmp) ? tmp : "/tmp";
  }
  // A readable stem for the operator, and a hash so that titles differing only in
  // characters outside the stem's alphabet, or the same title on another directory, get
  // different locks.
  std::string stem;
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : title) {
    hash = (hash ^ c) * 1099511628211ull;
    if (stem.size() < 40) stem.push_back(std::isalnum(c) ? static_cast<char>(c) : '_');
  }
  hash = (hash ^ 0u) * 1099511628211ull;  // keeps "ab"+"c" apart from "a"+"bc"
  for (unsigned char c : dir_key) hash = (hash ^ c) * 1099511628211ull;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%016llx.lock", static_cast<unsigned long long>(hash));
  return dir + "/kwart-" + stem + suffix;
}

std::optional<InstanceGuard> InstanceGuard::acquire(std::string_view title, const SpoolDir& dir) {
  std::string path = lock_path(title, directory_key(dir));
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Without a place for the lock the program runs unguarded rather than not at all.
  if (!fd) return InstanceGuard(UniqueFd());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return InstanceGuard(std::move(fd));
}

SpoolLock SpoolLock::acquire(const SpoolDir& dir) {
  const std::string name(spool_lock_name);
  UniqueFd fd(::openat(dir.fd(), name.c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  // A read-only directory: an existing lock file still locks for reading.
  if (!fd)
    fd.reset(::openat(dir.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return SpoolLock(UniqueFd(), Outcome::unguarded, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return SpoolLock(UniqueFd(), Outcome::unguarded, EINVAL);
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    fd.reset();
    if (error == EWOULDBLOCK) return SpoolLock(UniqueFd(), Outcome::refused, 0);
    return SpoolLock(UniqueFd(), Outcome::unguarded, error);
  }
  return SpoolLock(std::move(fd), Outcome::held, 0);
}

}  // namespace kwart
