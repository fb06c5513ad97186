#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kwart::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kwart-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(std::string_view name) const {
  struct stat st {};
  return ::lstat(file(name).c_str(), &st) == 0;
}

void TempDir::set_mtime(std::string_view name, int year, int month, int day, int hour, int minute,
                        int second) const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  set_mtime_epoch(name, static_cast<long long>(std::mktime(&tm)));
}

void TempDir::set_mtime_epoch(std::string_view name, long long epoch_seconds) const {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(epoch_seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, file(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

SpoolDir TempDir::spool() const {
  auto dir = SpoolDir::open(path_);
  if (!dir) throw std::runtime_error("cannot open temp dir");
  return std::move(*dir);
}

}  // namespace kwart::test
