#include "server/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace kwart {

std::optional<FileIdentity> file_identity(const SpoolDir& dir, std::string_view name) {
  const std::optional<std::string> resolved = dir.resolve(name);
  if (!resolved) return std::nullopt;
  struct stat st {};
  if (::fstatat(dir.fd(), resolved->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.write_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.write_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return id;
}

}  // namespace kwart
