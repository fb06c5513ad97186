// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

#include "common/spool_dir.h"

namespace kwart::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const;

  // Writes a file (relative name) with the given content, replacing it.
  void write(std::string_view name, std::string_view content) const;
  [[nodiscard]] std::string read(std::string_view name) const;
  [[nodiscard]] bool exists(std::string_view name) const;
  // Sets the last-write time of a file to local calendar time.
  void set_mtime(std::string_view name, int year, int month, int day, int hour, int minute,
                 int second) const;
  void set_mtime_epoch(std::string_view name, long long epoch_seconds) const;

  // The directory opened as a spool directory.
  [[nodiscard]] SpoolDir spool() const;

 private:
  std::string path_;
};

}  // namespace kwart::test
