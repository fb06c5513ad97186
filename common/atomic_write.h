// Files replaced whole: written under a temporary name beside the target, then renamed over
// it, so that a reader never sees half a file and a failed or interrupted write leaves the
// previous file as it was.
//
// Temporary names are PREFIX PID "_" SERIAL ".log": the pid tells a writer that is gone (a
// killed server) from one still writing, and the ".log" extension keeps a half-written file
// out of the job filter. Every temporary file of the programs is made here.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/file_descriptor.h"

namespace kwart {

// A temporary file name of this process; `temp_file_owner` gives the pid in such a name
// (prefixes "~kw" and "~kwcp"), nullopt for any other name.
[[nodiscard]] std::string temp_file_name(std::string_view prefix, unsigned serial);
[[nodiscard]] std::optional<int> temp_file_owner(std::string_view name);

// A new temporary file, removed when it goes unless it was renamed into place. Paths are
// relative to the directory descriptor given to `create`, which must outlive the object.
class TempFile {
 public:
  // Creates a file under a fresh name in `folder` ("" for the directory itself, else a path
  // ending in "/") with O_EXCL | O_NOFOLLOW and `mode`; up to 16 names are tried. nullopt
  // with errno set when none could be made.
  [[nodiscard]] static std::optional<TempFile> create(int dir_fd, std::string_view prefix,
                                                      mode_t mode, std::string_view folder = {});
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // The open descriptor to write to; -1 once closed.
  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& name() const { return name_; }
  // Flushes the data to the disk when `durable`, then closes. False with errno set: a write
  // that the file system refuses only on fsync or close (a network share, a full disk with
  // delayed allocation) is a failed write.
  [[nodiscard]] bool close(bool durable);
  // Renames the file over `target`. False with errno set; the temporary file then goes.
  [[nodiscard]] bool rename_over(const std::string& target);

 private:
  TempFile(int dir_fd, std::string name, UniqueFd fd)
      : dir_fd_(dir_fd), name_(std::move(name)), fd_(std::move(fd)) {}
  void discard();

  int dir_fd_ = -1;
  std::string name_;
  UniqueFd fd_;
  bool placed_ = false;
};

// Replaces `target` (relative to `dir_fd`) with `content`: a temporary file beside it, the
// content, then (with `mode`) that mode, fsync when `durable`, close and rename. False with
// errno set when any step fails; the target is then untouched and the temporary file gone.
[[nodiscard]] bool write_file_atomic(int dir_fd, const std::string& target,
                                     std::string_view content, bool durable,
                                     std::optional<mode_t> mode = std::nullopt);

}  // namespace kwart
