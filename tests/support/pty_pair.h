// A pseudo-terminal standing in for a serial or parallel port: the slave's path goes into
// [PORTS] as the device, and the test reads the master, which is the far side of the line.
//
// The pair keeps a descriptor of the slave open for the test's own tcgetattr/tcsetattr, so
// the line keeps its settings between opens. Reads wait with poll and a bound, never sleep.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <future>
#include <string>

namespace kwart::test {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    std::array<char, 128> name{};
    if (::ptsname_r(master_, name.data(), name.size()) != 0) return;
    slave_path_ = name.data();
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PtyPair() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  [[nodiscard]] bool ok() const { return master_ >= 0 && slave_ >= 0; }
  [[nodiscard]] const std::string& slave_path() const { return slave_path_; }
  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] int slave() const { return slave_; }

  [[nodiscard]] termios slave_termios() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  void set_slave_termios(const termios& t) const { ::tcsetattr(slave_, TCSANOW, &t); }

  // The device holds the line, as a plotter that sent XOFF does: from now on the line takes
  // not a byte, whatever room the kernel's buffers have or make later, until release_output.
  // (A line that is only full is not still: the kernel moves its bytes on in its own time,
  // and the room that makes comes at moments a test cannot know.)
  [[nodiscard]] bool hold_output() const { return ::tcflow(slave_, TCOOFF) == 0; }
  [[nodiscard]] bool release_output() const { return ::tcflow(slave_, TCOON) == 0; }

  // Reads the master until `count` bytes have come or `idle_ms` pass without a byte.
  [[nodiscard]] std::string read(std::size_t count, int idle_ms = 10000) const {
    return read_from(master_, count, idle_ms);
  }
  // The same in a thread of its own, for transfers larger than the line's buffer.
  [[nodiscard]] std::future<std::string> read_in_background(std::size_t count,
                                                            int idle_ms = 10000) const {
    const int fd = master_;
    return std::async(std::launch::async,
                      [fd, count, idle_ms] { return read_from(fd, count, idle_ms); });
  }

  static std::string read_from(int fd, std::size_t count, int idle_ms) {
    std::string got;
    std::array<char, 65536> buffer{};
    while (got.size() < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, idle_ms) <= 0) break;
      const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), count - got.size()));
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace kwart::test
