#include "common/dir_entries.h"

#include <fcntl.h>
#include <unistd.h>

namespace kwart {

bool for_each_dir_entry(int dir_fd, const std::function<bool(const dirent&)>& visit) {
  // A descriptor of its own: the stream moves through the directory, and `dir_fd` must not.
  const int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return false;
  DIR* listing = ::fdopendir(scan_fd);
  if (!listing) {
    ::close(scan_fd);
    return false;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (!visit(*entry)) break;
  }
  ::closedir(listing);
  return true;
}

}  // namespace kwart
