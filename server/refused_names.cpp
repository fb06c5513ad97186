/*
 * Sorts out spool entries that will never be queued and logs the reason for each one once. A
 * single decision per name gives a reason or nothing, and the set of reported names kept by the
 * caller suppresses repeats. With a usable watch only the changed names are decided; otherwise the
 * whole directory is listed and that set is rebuilt.
 */
#include "server/refused_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "common/dir_entries.h"
#include "server/queue_cycle.h"

namespace kwart {

namespace {

constexpr std::int64_t recent_seconds = 2;

// Why the entry is not queued, or nullopt for one that the listing takes or the filter drops.
std::optional<std::string_view> refusal(int dir_fd, std::string_view name, unsigned char type,
                                        bool manager_mode) {
  if (name == "." || name == "..") return std::nullopt;
  // Unsigned, because the bytes of a UTF-8 letter would be negative as signed char and pass for
  // control characters.
  for (const unsigned char c : name) {
    if (c < 0x20) return "control character in the name";
  }
  if (!is_safe_name(name) || !is_job_file(name, manager_mode)) return std::nullopt;
  // Names from the watch come without a type. A link is not followed, so it counts as a link even
  // when it points to a regular file.
  if (type == DT_UNKNOWN) {
    struct stat st {};
    const std::string path(name);
    if (::fstatat(dir_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    type = S_ISREG(st.st_mode)    ? DT_REG
           : S_ISDIR(st.st_mode)  ? DT_DIR
           : S_ISLNK(st.st_mode)  ? DT_LNK
           : S_ISFIFO(st.st_mode) ? DT_FIFO
           : S_ISSOCK(st.st_mode) ? DT_SOCK
                                  : DT_CHR;
  }
  switch (type) {
    case DT_REG:
      return std::nullopt;
    case DT_DIR:
      return "directory";
    case DT_LNK:
      return "symbolic link";
    case DT_FIFO:
      return "pipe";
    case DT_SOCK:
      return "socket";
    default:
      return "device";
  }
}

}  // namespace

void report_refused_names(const SpoolDir& dir, bool manager_mode, std::int64_t now_epoch,
                          RefusedNames& state, ErrorLog& log,
                          const std::shared_ptr<DirWatch>& watch) {
  if (!watch) {
    state.changes.reset();
  } else if (state.changes && state.changes->watch() == watch) {
    DirChanges changes = state.changes->take();
    if (!changes.lost) {
      for (const std::string& name : changes.names) {
        const std::optional<std::string_view> why =
            refusal(dir.fd(), name, DT_UNKNOWN, manager_mode);
        // Gone or acceptable now: forgotten, so that a later refusal is logged again.
        if (!why) {
          state.reported.erase(name);
        } else if (state.reported.insert(name).second) {
          log.write_line("poll_tick: " + loggable(name) + ": not queued (" + std::string(*why) +
                         ")");
        }
      }
      return;
    }
  } else {
    // Changes from now on; the whole directory is looked at below.
    state.changes = std::make_shared<DirWatchReader>(watch);
  }
  // Taken before the listing: a change made meanwhile leaves a newer time than the one stored.
  struct stat folder {};
  if (::fstat(dir.fd(), &folder) != 0) return;
  const std::int64_t mtime_ns =
      static_cast<std::int64_t>(folder.st_mtim.tv_sec) * 1'000'000'000 + folder.st_mtim.tv_nsec;
  if (!watch && mtime_ns == state.seen_mtime_ns) return;

  std::unordered_set<std::string> present;
  const bool listed = for_each_dir_entry(dir.fd(), [&](const dirent& entry) {
    const std::optional<std::string_view> why =
        refusal(dir.fd(), entry.d_name, entry.d_type, manager_mode);
    if (!why) return true;
    std::string name(entry.d_name);
    if (!state.reported.contains(name)) {
      log.write_line("poll_tick: " + loggable(name) + ": not queued (" + std::string(*why) + ")");
    }
    present.insert(std::move(name));
    return true;
  });
  // The old set stays, since a partial one would repeat reports.
  if (!listed) {
    state.changes.reset();  // looked at as a whole again next time
    return;
  }
  state.reported = std::move(present);
  // With the clock at 1000, a time of 998 stores -1 and forces another look; 997 is kept.
  const bool recent = folder.st_mtim.tv_sec >= now_epoch - recent_seconds;
  state.seen_mtime_ns = recent ? -1 : mtime_ns;
}

}  // namespace kwart
