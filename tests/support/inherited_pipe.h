// A pipe whose write end the programs a test starts inherit (it is no close-on-exec); the
// read end stays with the test. Reading has a deadline that only keeps a broken build from
// hanging the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace kwart::test {

struct InheritedPipe {
  int read_end = -1;
  int write_end = -1;
  InheritedPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end = fds[0];
    write_end = fds[1];
    ::fcntl(write_end, F_SETFD, 0);
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // Reads up to `size` bytes; 0 at end of file. The deadline only keeps a broken build from
  // hanging the suite.
  ssize_t read_some(char* buffer, std::size_t size) const {
    pollfd p{read_end, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return -1;
    return ::read(read_end, buffer, size);
  }
  std::string read_to_end() const {
    std::string all;
    char buffer[256];
    ssize_t got;
    while ((got = read_some(buffer, sizeof buffer)) > 0) all.append(buffer, got);
    return got == 0 ? all : all + "<no end>";
  }
  ~InheritedPipe() {
    close_write();
    if (read_end >= 0) ::close(read_end);
  }
};

}  // namespace kwart::test
