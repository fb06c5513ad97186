// "content.log": the server's queue list, one entry per line ("\n"; a reader also accepts
// "\r\n"), head first, stop markers included. The file exists only while the queue holds an
// entry; it is replaced atomically, and neither side retries a failed open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"
#include "common/write_health.h"

namespace kwart {

inline constexpr std::string_view content_file_name = "content.log";
inline constexpr std::string_view stop_marker = "--------- Stop";

// Every entry that begins with seven hyphens is a stop marker.
[[nodiscard]] bool is_stop_marker(std::string_view entry);

// What the server last wrote to the file and how the file stood right after, so that a
// tick that would write the same again can leave the file alone.
struct ContentMemo {
  bool valid = false;
  std::string text;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
};

// The file's text for `entries` ("" for none, which has no file): each entry (at most its
// first 255 characters) and "\n".
[[nodiscard]] std::string content_file_text(std::span<const std::string> entries);
// Server: writes `entries`, or deletes the file when there are none. The write is tried
// once. False when the file could not be replaced or deleted (the previous one stays); with
// `report`, the failure is noted there. With `memo`, the file is written only when its text
// changed, or when the file is no longer the one written last (missing, replaced, or changed
// since); the memo is kept up to date.
bool write_content_file(std::span<const std::string> entries, const SpoolDir& dir,
                        WriteReport* report = nullptr, ContentMemo* memo = nullptr);

enum class ContentRead {
  read,        // the file was read (it may have been empty)
  missing,     // no file: the server's queue is empty
  unreadable,  // something stands under the name but cannot be read
};

struct ContentEntries {
  ContentRead read = ContentRead::missing;
  std::vector<std::string> entries;  // none unless read
  std::vector<std::string> dropped;  // the unsafe lines skipped, empty ones aside
};

// The lines of the file, head first (each read as at most 256 characters, trailing blanks
// and zero bytes dropped). With `drop_unsafe_entries` (the server, whose entries become
// plotted and deleted files) a line that is no stop marker and is no safe name of the spool
// directory, or names a symbolic link there, is skipped and kept in `dropped` instead.
[[nodiscard]] ContentEntries read_content_file(const SpoolDir& dir, bool drop_unsafe_entries);

}  // namespace kwart
