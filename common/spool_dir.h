// The spool directory: the working directory of both programs, held as an open directory
// descriptor so that every file operation is relative to it and no code changes directory.
//
// Names in the spool directory are resolved case-insensitively (ASCII letters): the exact
// name when it exists, otherwise the first entry whose name equals it without regard to
// case. A name that is empty, "." or "..", holds a path separator ('/' or '\\') or a control
// character (below 0x20) is never resolved, opened, deleted or plotted. Only regular files
// and directories are entries: symbolic links, pipes, devices and sockets do not resolve and
// are never opened, and the open calls give only regular files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_write.h"
#include "common/file_descriptor.h"

namespace kwart {

// True for a name that may be a file of the spool directory (see above).
[[nodiscard]] bool is_safe_name(std::string_view name);

class DirWatch;
class SpoolDir;
// Removes the temporary files (common/atomic_write.h names them) that writers which are no
// longer running (a killed server) left in the spool directory. Gives how many were removed.
int remove_abandoned_temp_files(const SpoolDir& dir);

// What lstat says of a resolved entry.
struct FileStat {
  std::int64_t size = 0;
  bool is_directory = false;
  // Birth time where the file system gives it (directories), else last-write time; seconds
  // since the epoch.
  std::int64_t birth_or_write_time = 0;
  std::int64_t write_time = 0;
};

class SpoolDir {
 public:
  SpoolDir() = default;
  ~SpoolDir();
  SpoolDir(SpoolDir&& other) noexcept;
  SpoolDir& operator=(SpoolDir&& other) noexcept;
  SpoolDir(const SpoolDir&) = delete;
  SpoolDir& operator=(const SpoolDir&) = delete;

  // Opens `path` as the spool directory. Gives nullopt when it is no directory.
  [[nodiscard]] static std::optional<SpoolDir> open(const std::string& path);

  [[nodiscard]] int fd() const { return fd_; }
  // The absolute path of the directory (working directory of started plot commands).
  [[nodiscard]] const std::string& path() const { return path_; }

  // The name as it stands in the directory, or nullopt (missing, unsafe, a symbolic link).
  // A name in other case is looked up in an index of the directory's names, which is made
  // anew whenever the directory changed (its modification time) or changed so recently that
  // its time could not yet tell a later change; while a watch is followed (below) the index
  // is kept up to date by the names the watch reports instead.
  [[nodiscard]] std::optional<std::string> resolve(std::string_view name) const;
  // Keeps the index of names from now on by the changes of `watch`, a watch of this directory
  // (a server replaces its exchange files every few seconds, and each replacement would make
  // the index anew). Once the watch lost track the index is made anew once; once it died the
  // modification time decides again.
  void follow_changes(std::shared_ptr<DirWatch> watch) const;
  // Calls `visit` with each name of the directory that is no symbolic link and the type its
  // listing gives (DT_REG, DT_DIR, DT_UNKNOWN, ...), in directory order, from one listing that
  // look-ups in other case then use as well: a caller that resolves many names against a
  // listing of its own and the look-ups of absent names share one reading of the directory.
  // False when the directory cannot be read.
  bool for_each_listed_name(
      const std::function<void(std::string_view name, unsigned char type)>& visit) const;
  [[nodiscard]] bool exists(std::string_view name) const { return resolve(name).has_value(); }
  [[nodiscard]] std::optional<FileStat> stat(std::string_view name) const;
  // What stands under exactly `name`, not resolved and not followed (a symbolic link, a pipe
  // or a device is reported as what it is); nullopt when nothing does or the name is unsafe.
  // "." is the directory itself.
  [[nodiscard]] std::optional<struct ::stat> lstat_exact(std::string_view name) const;

  // Deletes the resolved file; false when it is missing, unsafe or cannot be deleted.
  bool remove(std::string_view name) const;
  // Opens the resolved regular file for reading (close-on-exec); an empty UniqueFd on failure.
  [[nodiscard]] UniqueFd open_read(std::string_view name) const;
  // Reads the whole resolved file; nullopt when it cannot be opened or read.
  [[nodiscard]] std::optional<std::string> read_file(std::string_view name) const;
  // Opens for writing under the resolved name, or under `name` itself when none exists;
  // `flags` are added to O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC. An empty UniqueFd on
  // failure and for anything but a regular file.
  [[nodiscard]] UniqueFd open_write(std::string_view name, int flags) const;
  // Replaces the file (resolved name, else `name`) with `content` atomically: a temporary
  // file in the directory, fsync, then rename. A reader never sees half a file, and an
  // interrupted write leaves the previous file intact; so does a failed one (full disk,
  // read-only directory), which gives false with errno set. The replacement keeps the
  // replaced file's permissions. Without `durable` the fsync is left out: the file then
  // survives the death of the program but not a power failure.
  bool write_atomic(std::string_view name, std::string_view content, bool durable = true) const;

 private:
  struct FoldIndex;
  struct FoldIndexDelete {
    void operator()(FoldIndex* index) const;
  };
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<FoldIndex, FoldIndexDelete> fold_index_;
};

}  // namespace kwart
