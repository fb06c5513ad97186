// Which file a name of the spool directory stands for: device, inode, size and last-write
// time. Two identities are equal only when the name still leads to the same file, unchanged.
//
// The output records the identity of the plot file when it starts; the completion deletes
// the file only while it still has that identity, so a file that a workstation wrote anew
// during the plot is never lost, and a plotted file that cannot be deleted is recognised
// (and kept out of the queue) for as long as it stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/spool_dir.h"

namespace kwart {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t write_seconds = 0;
  std::int64_t write_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file that `name` resolves to; nullopt when there is none.
[[nodiscard]] std::optional<FileIdentity> file_identity(const SpoolDir& dir, std::string_view name);

}  // namespace kwart
