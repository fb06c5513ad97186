// The spool listing of the poll tick, kept from tick to tick: a large spool directory of
// which little changes is listed without asking the file system about every file again.
//
// list_files_cached gives exactly what list_dir_records(dir, 0, "*.*", records, facts) gives
// at that moment: the same records and facts in the same order (the directory's own order,
// on which the sort's order of files with equal times rests). The names come from the
// directory itself every time; the facts of a file are asked for only when the file is new,
// its directory entry changed (another inode under the name), or a watch on the directory
// reported a change under its name (written, touched, replaced). Where no such watch can be
// had (no inotify, a remote file system whose changes are not reported, the watch's queue
// overflowed) every file is asked, as list_dir_records does.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "common/spool_dir.h"
#include "server/dir_records.h"

namespace kwart {

class ListingCache {
 public:
  ListingCache();
  ~ListingCache();
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // The number of files that were asked for their facts by the last listing.
  [[nodiscard]] std::size_t last_asked() const;

 private:
  friend std::size_t list_files_cached(ListingCache& cache, const SpoolDir& dir,
                                       std::span<char> records, std::span<RecordFacts> facts);
  struct State;
  std::unique_ptr<State> state_;
};

// As list_dir_records(dir, 0, "*.*", records, facts) (see above).
[[nodiscard]] std::size_t list_files_cached(ListingCache& cache, const SpoolDir& dir,
                                            std::span<char> records, std::span<RecordFacts> facts);

}  // namespace kwart
