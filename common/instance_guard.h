// The single-instance guards of the programs.
//
// InstanceGuard: one program per window title and spool directory on this machine and
// user. An exclusive flock on a lock file in $XDG_RUNTIME_DIR (else the temporary
// directory) whose name is derived from the title and the directory's identity (device and
// inode), so that servers with the default title for different directories run side by
// side; held for as long as the guard lives.
//
// SpoolLock: one server per spool directory, whoever starts it and wherever. An exclusive
// flock on "server.lock.log" in the spool directory itself (the ".log" extension keeps it
// out of the job filter, so it is never a queue entry); on a network share the lock reaches
// the other machines. The file stays when the server ends: deleting it would let a second
// server lock a new file while a third still holds the old one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/file_descriptor.h"

namespace kwart {

class SpoolDir;

// The name of the spool directory's lock file.
inline constexpr std::string_view spool_lock_name = "server.lock.log";

class InstanceGuard {
 public:
  // The guard for `title` on `dir`, or nullopt when another program holds it. When no lock
  // file can be made the guard is empty and the program runs unguarded.
  [[nodiscard]] static std::optional<InstanceGuard> acquire(std::string_view title,
                                                            const SpoolDir& dir);
  // The lock file that stands for `title` on the directory with identity `dir_key`.
  [[nodiscard]] static std::string lock_path(std::string_view title, std::string_view dir_key);
  // The identity of the directory: device and inode.
  [[nodiscard]] static std::string directory_key(const SpoolDir& dir);

  InstanceGuard(InstanceGuard&& other) noexcept = default;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept = default;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  ~InstanceGuard() = default;

 private:
  explicit InstanceGuard(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // the lock lasts as long as the descriptor
};

class SpoolLock {
 public:
  enum class Outcome {
    held,       // this program holds the lock
    refused,    // another server holds it
    unguarded,  // no lock file can be made or opened (a read-only directory): runs without
  };

  // Takes the lock of `dir`. `error` gets the errno of an unguarded outcome.
  [[nodiscard]] static SpoolLock acquire(const SpoolDir& dir);

  [[nodiscard]] Outcome outcome() const { return outcome_; }
  [[nodiscard]] int error() const { return error_; }

  SpoolLock(SpoolLock&& other) noexcept = default;
  SpoolLock& operator=(SpoolLock&&) = delete;
  SpoolLock(const SpoolLock&) = delete;
  SpoolLock& operator=(const SpoolLock&) = delete;
  ~SpoolLock() = default;

 private:
  SpoolLock(UniqueFd fd, Outcome outcome, int error)
      : fd_(std::move(fd)), outcome_(outcome), error_(error) {}
  UniqueFd fd_;
  Outcome outcome_ = Outcome::unguarded;
  int error_ = 0;
};

}  // namespace kwart
