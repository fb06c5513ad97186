// An owned file descriptor and whole-buffer reads and writes on one.
//
// UniqueFd closes its descriptor when it goes; it moves but does not copy. read_all and
// write_all retry interrupted and short calls until the whole buffer is done, so a caller
// never sees a partial transfer as success.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kwart {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data`; false on the first failed write, with errno set (EIO when the
// descriptor took nothing).
[[nodiscard]] bool write_all(int fd, std::string_view data);

// Reads from the descriptor's position to its end; nullopt on a read error (errno set).
// More than `limit` bytes are not read: the text then holds the first `limit`.
[[nodiscard]] std::optional<std::string> read_all(int fd, std::size_t limit = std::string::npos);

}  // namespace kwart
