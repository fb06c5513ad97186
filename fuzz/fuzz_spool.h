// What the fuzz targets share: a spool directory of their own for the whole run, and the
// splitting of one input into several fields.
//
// The directory is made under $TMPDIR (else /tmp) on first use and removed with everything
// in it when the fuzzer exits normally; a crashing run leaves it behind for a look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"

namespace kwart::fuzz {

class FuzzSpool {
 public:
  // The one directory of this process.
  static FuzzSpool& instance();

  [[nodiscard]] const SpoolDir& dir() const { return dir_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Writes (replaces) a file of the directory.
  void write(std::string_view name, std::string_view content) const;
  // Removes every entry of the directory (directories with what they hold).
  void clear() const;

  FuzzSpool(const FuzzSpool&) = delete;
  FuzzSpool& operator=(const FuzzSpool&) = delete;

 private:
  FuzzSpool();
  ~FuzzSpool();

  std::string path_;
  SpoolDir dir_;
};

[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The fields of `text` between `separator` bytes, at most `max_fields` (the last one keeps
// the rest, separators included).
[[nodiscard]] std::vector<std::string_view> split_fields(std::string_view text, char separator,
                                                         std::size_t max_fields);

}  // namespace kwart::fuzz
