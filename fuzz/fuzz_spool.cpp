#include "fuzz_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kwart::fuzz {

FuzzSpool& FuzzSpool::instance() {
  static FuzzSpool spool;
  return spool;
}

FuzzSpool::FuzzSpool() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kwart-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  auto opened = SpoolDir::open(path_);
  if (!opened) std::abort();
  dir_ = std::move(*opened);
}

FuzzSpool::~FuzzSpool() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void FuzzSpool::write(std::string_view name, std::string_view content) const {
  const std::string file(name);
  const int fd = ::openat(dir_.fd(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void FuzzSpool::clear() const {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::vector<std::string_view> split_fields(std::string_view text, char separator,
                                           std::size_t max_fields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max_fields) {
    const std::size_t end = text.find(separator);
    if (end == std::string_view::npos) break;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  fields.push_back(text);
  return fields;
}

}  // namespace kwart::fuzz
