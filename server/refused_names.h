// Entries of the spool directory that look like jobs but are never queued, reported once.
//
// Never queued are a name that holds a control character (a line break would make it two
// lines of content.log and status.log, so such a name is no entry at all), and a symbolic
// link, pipe, socket, device or directory under a name that the job filter would take. The
// listing skips them without a word; this says in errors.log why a file the operator sees
// is not plotted: one line per name while it stays, again when it goes and comes back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "common/dir_watch.h"
#include "common/error_log.h"
#include "common/spool_dir.h"

namespace kwart {

struct RefusedNames {
  std::unordered_set<std::string> reported;  // names present and already reported
  // The directory's modification time at the last look that needs no repeat; the directory
  // is listed again only when it changed.
  std::int64_t seen_mtime_ns = -1;
  // While the directory is watched: the changes since the last look.
  std::shared_ptr<DirWatchReader> changes;
};

// Looks at the directory when it changed since the last call and reports the newly found
// refused names. `now_epoch` is the wall-clock time: a directory changed within the last
// seconds is looked at again at the next call, since changes that close together can share
// one modification time. With `watch` (a watch of the directory) only the entries whose names
// changed since the last call are looked at, once the whole directory was.
void report_refused_names(const SpoolDir& dir, bool manager_mode, std::int64_t now_epoch,
                          RefusedNames& state, ErrorLog& log,
                          const std::shared_ptr<DirWatch>& watch = nullptr);

}  // namespace kwart
