// A watch on one directory (inotify): which names were created, deleted, renamed, written or
// touched since a reader last asked, so that what a reader keeps of the directory (a listing,
// a name index) can be brought up to date by those names alone instead of by reading the
// whole directory again.
//
// Several readers share one watch; each takes its own changes. The names come in no promised
// order and may repeat: a reader looks at each name's entry as it is now. When the watch
// lost track (the kernel's queue overflowed, a reader left its changes untaken too long) the
// changes say `lost`, and the reader must read the directory afresh; events that arrive
// while it does so come with its next changes. A watch whose directory went or was moved
// is dead: every reader is told `lost` once, and from then on `alive()` is false.
//
// Not every directory can be watched: without inotify, or on a remote file system (changes
// made on another machine are never reported), `open` gives none and the callers keep reading
// the directory. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

namespace kwart {

class SpoolDir;

struct DirChanges {
  bool lost = false;
  std::unordered_set<std::string> names;
};

class DirWatch {
 public:
  // A watch on the directory, or none when it cannot be watched (see above).
  [[nodiscard]] static std::shared_ptr<DirWatch> open(const SpoolDir& dir);

  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // A new reader; its first changes are those since now.
  [[nodiscard]] std::size_t add_reader();
  void remove_reader(std::size_t reader);
  // The reader's changes since its last take (or since it was added).
  [[nodiscard]] DirChanges take(std::size_t reader);
  [[nodiscard]] bool alive() const;
  // Whether this is the watch of `dir` (its descriptor, and the directory still under it).
  [[nodiscard]] bool watches(const SpoolDir& dir) const;

 private:
  DirWatch();
  struct State;
  std::unique_ptr<State> state_;
};

// One reader of a watch, removed again when it goes.
class DirWatchReader {
 public:
  explicit DirWatchReader(std::shared_ptr<DirWatch> watch)
      : watch_(std::move(watch)), reader_(watch_->add_reader()) {}
  ~DirWatchReader() { watch_->remove_reader(reader_); }
  DirWatchReader(const DirWatchReader&) = delete;
  DirWatchReader& operator=(const DirWatchReader&) = delete;

  [[nodiscard]] DirChanges take() { return watch_->take(reader_); }
  [[nodiscard]] const std::shared_ptr<DirWatch>& watch() const { return watch_; }

 private:
  std::shared_ptr<DirWatch> watch_;
  std::size_t reader_;
};

}  // namespace kwart
