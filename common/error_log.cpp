#include "common/error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace kwart {

std::string loggable(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

ErrorLog::~ErrorLog() {
  close();
}

bool ErrorLog::open(int dir_fd, const char* name) {
  close();
  // Never through a link, and never a pipe or device: opening a pipe would block until
  // someone read it. O_NONBLOCK has no effect on the regular file that remains.
  UniqueFd fd(::openat(dir_fd, name,
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fd_ = std::move(fd);
  return true;
}

void ErrorLog::close() {
  fd_.reset();
}

void ErrorLog::write_line(std::string_view text) {
  std::string line(text);
  lines_.push_back(line);
  line.push_back('\n');
  if (fd_) {
    // O_APPEND makes the single write atomic with respect to other appenders.
    [[maybe_unused]] auto written = ::write(fd_.get(), line.data(), line.size());
  }
  if (echo_) {
    const std::string echoed = echo_prefix_ + line;
    std::fwrite(echoed.data(), 1, echoed.size(), stderr);
  }
}

}  // namespace kwart
