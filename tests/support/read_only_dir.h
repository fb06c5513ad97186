// A directory made read-only for this thread for as long as the scope lives: its mode is
// 0555, and a thread that runs as root also gives up overriding file permissions (its
// effective capabilities), so that creating and deleting files in it fail as they would for
// an ordinary user. Everything is restored when the scope ends.
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace kwart::test {

class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) mode_ = st.st_mode & 07777;
    ::chmod(path_.c_str(), 0555);
    if (::syscall(SYS_capget, &header_, saved_) == 0) {
      __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
      reduced[0].effective &=
          ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
      dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
  }
  ~ReadOnlyDir() { restore(); }
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

  void restore() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    dropped_ = false;
    ::chmod(path_.c_str(), mode_);
  }

 private:
  std::string path_;
  mode_t mode_ = 0755;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace kwart::test
