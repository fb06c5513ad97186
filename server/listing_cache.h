// The spool listing of the poll tick, kept from tick to tick: a large spool directory of
// which little changes is listed without asking the file system about every file again.
//
// list_files_cached gives what list_dir_records(dir, 0, "*.*", records, facts) gives at that
// moment: the same records and facts in the same order (the directory's own order, on which
// the sort's order of files with equal times rests). A watch on the directory (DirWatch)
// says which names changed since the last listing; only those files are asked for their
// facts. The directory itself is read again only when a name came or a file was replaced
// under its name: a file written or touched in place keeps its place, one that went leaves
// its place. One exception: the server's own exchange files (status.log, status.ini,
// content.log), which it replaces every tick, keep their place in the listing when replaced,
// with their new facts; their names are never jobs. Where no watch can be had (no inotify,
// a remote file system whose changes are not reported) or the watch lost track (its queue
// overflowed), the directory is read and every file asked, as list_dir_records does.
//
// The watch also keeps the index of names in other case of `dir` (SpoolDir::follow_changes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <optional>

#include "common/dir_watch.h"
#include "common/job_file.h"
#include "common/spool_dir.h"
#include "server/dir_records.h"

namespace kwart {

class ListingCache {
 public:
  ListingCache();
  ~ListingCache();
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // The number of files that were asked for their facts by the last listing (SIZE_MAX: all,
  // without a watch).
  [[nodiscard]] std::size_t last_asked() const;
  // Whether the last listing read the directory.
  [[nodiscard]] bool last_read_directory() const;
  // The watch of the directory; none while it is not watched.
  [[nodiscard]] std::shared_ptr<DirWatch> watch() const;
  // Whether the directory is watched.
  [[nodiscard]] bool watching() const;
  // Whether the last listing was a kept one (watched): then find_file answers from it.
  [[nodiscard]] bool kept() const;
  // Grows whenever a name may have left the listing (deleted, renamed away, no file any more,
  // or a listing without a watch).
  [[nodiscard]] std::uint64_t departures() const;
  // Grows whenever the listing may have changed in anything but the facts of the server's own
  // exchange files: a name came or went, a file changed, the directory was read, or it was
  // listed without a watch.
  [[nodiscard]] std::uint64_t revisions() const;
  // Whether `name` (exactly) is a file of the last kept listing.
  [[nodiscard]] bool has_file(std::string_view name) const;
  // A file of the last kept listing, looked up as `dir` resolves the name (the exact name,
  // else the first in other case); nullopt when that is no file of the listing.
  [[nodiscard]] std::optional<ListedFile> find_file(const SpoolDir& dir,
                                                    std::string_view name) const;

 private:
  friend std::size_t list_files_cached(ListingCache& cache, const SpoolDir& dir,
                                       std::span<char> records, std::span<RecordFacts> facts);
  struct State;
  std::unique_ptr<State> state_;
};

// The server's own exchange files and the temporary files of this process's atomic writes.
[[nodiscard]] bool is_own_exchange_file(std::string_view name);

// As list_dir_records(dir, 0, "*.*", records, facts) (see above).
[[nodiscard]] std::size_t list_files_cached(ListingCache& cache, const SpoolDir& dir,
                                            std::span<char> records, std::span<RecordFacts> facts);

}  // namespace kwart
