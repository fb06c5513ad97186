#include "server/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace kwart {

std::optional<FileIdentity> file_identity(const SpoolDir& dir, std::string_view name) {
  const std::optional<std::string> resolved = dir.resolve(name);
  if (!resolved) return std::nullopt;
  const std::optional<struct stat> found = dir.lstat_exact(*resolved);
  if (!found || !S_ISREG(found->st_mode)) return std::nullopt;
  const struct stat& st = *found;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.write_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.write_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return id;
}

}  // namespace kwart
