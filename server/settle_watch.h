// Which listed files have settled: a plot file that a workstation is still writing must not
// be plotted (and deleted) while the rest of it is on the way.
//
// A file has settled once its size and last-write time have stayed the same for the settle
// time, measured on the server's tick from the first listing that showed them so. The
// server's own observation decides, not the file's time against the server's clock: the
// clocks of a file server and of this machine need not agree, and some writers set the time
// of the source on a copy. So a file that was already there when the server started waits
// one settle time as well.
//
// The watch remembers one snapshot per name, case as listed. Each scan calls settled() for
// the names it would take as new jobs and then forget_others(), which drops every name not
// asked about since the previous forget_others(): names gone from the directory, taken into
// the queue, or no longer jobs. So the memory never holds more names than one listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kwart {

struct FileSnapshot {
  std::int64_t size = 0;
  std::int64_t write_time = 0;  // seconds since the epoch
  std::int64_t write_time_nsec = 0;

  bool operator==(const FileSnapshot&) const = default;
};

class SettleWatch {
 public:
  // Whether `name`, listed at tick `now` (milliseconds, wrapping) with `snapshot`, has shown
  // that snapshot for at least `settle_ms`. A name not seen before, or seen last with another
  // snapshot, starts its wait now and has not settled (unless `settle_ms` is 0). A name that
  // settled is forgotten at once: the caller takes it.
  [[nodiscard]] bool settled(std::string_view name, const FileSnapshot& snapshot, std::uint32_t now,
                             std::uint32_t settle_ms);
  // Forgets the names that settled() was not asked about since the last call.
  void forget_others();

  [[nodiscard]] std::size_t size() const { return watched_.size(); }

 private:
  struct Watched {
    FileSnapshot snapshot;
    std::uint32_t since = 0;  // tick of the first listing that showed the snapshot
    bool asked = false;
  };
  std::unordered_map<std::string, Watched> watched_;
};

}  // namespace kwart
