#include "common/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kwart {

std::string temp_file_name(std::string_view prefix, unsigned serial) {
  return std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(serial) + ".log";
}

std::optional<int> temp_file_owner(std::string_view name) {
  if (!name.starts_with("~kw") || !name.ends_with(".log")) return std::nullopt;
  name.remove_prefix(3);
  name.remove_suffix(4);
  if (name.starts_with("cp")) name.remove_prefix(2);
  const std::size_t underscore = name.find('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore > 9) {
    return std::nullopt;
  }
  const std::string_view serial = name.substr(underscore + 1);
  if (serial.empty() || serial.size() > 6) return std::nullopt;
  for (char c : serial) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int pid = 0;
  for (char c : name.substr(0, underscore)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

std::optional<TempFile> TempFile::create(int dir_fd, std::string_view prefix, mode_t mode,
                                         std::string_view folder) {
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name =
        std::string(folder) + temp_file_name(prefix, static_cast<unsigned>(random() % 1000000));
    UniqueFd fd(
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return TempFile(dir_fd, std::move(name), std::move(fd));
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      placed_(other.placed_) {
  other.placed_ = true;  // nothing left for the moved-from object to remove
}

TempFile::~TempFile() {
  discard();
}

void TempFile::discard() {
  if (placed_) return;
  const int saved = errno;
  fd_.reset();
  ::unlinkat(dir_fd_, name_.c_str(), 0);
  placed_ = true;
  errno = saved;
}

bool TempFile::close(bool durable) {
  int error = !durable || ::fsync(fd_.get()) == 0 ? 0 : errno;
  if (::close(fd_.release()) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

bool TempFile::rename_over(const std::string& target) {
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
    discard();
    return false;
  }
  placed_ = true;
  return true;
}

bool write_file_atomic(int dir_fd, const std::string& target, std::string_view content,
                       bool durable, std::optional<mode_t> mode) {
  std::optional<TempFile> temp = TempFile::create(dir_fd, "~kw", 0666);
  if (!temp) return false;
  if (!write_all(temp->fd(), content)) return false;
  if (mode) ::fchmod(temp->fd(), *mode);
  return temp->close(durable) && temp->rename_over(target);
}

}  // namespace kwart
