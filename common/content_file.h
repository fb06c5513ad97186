// "content.log": the server's queue list, one entry per line ("\n"; a reader also accepts
// "\r\n"), head first, stop markers included. The file exists only while the queue holds an
// entry; it is replaced atomically, and neither side retries a failed open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"
#include "common/window_model.h"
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

// The file's text for `list` ("" for an empty list, which has no file).
[[nodiscard]] std::string content_file_text(const ListBox& list);
// Server: writes the entries of `list`, or deletes the file when the list is empty. The
// write is tried once. False when the file could not be replaced or deleted (the previous
// one stays); with `report`, the failure is noted there. With `memo`, the file is written
// only when its text changed, or when the file is no longer the one written last (missing,
// replaced, or changed since); the memo is kept up to date.
bool write_content_file(const ListBox& list, const SpoolDir& dir, WriteReport* report = nullptr,
                        ContentMemo* memo = nullptr);

enum class ContentRead {
  read,        // the file was read (it may have been empty)
  missing,     // no file: the server's queue is empty
  unreadable,  // something stands under the name but cannot be read
};

// Replaces the entries of `list` with the lines of the file (each read as at most 256
// characters, trailing blanks and zero bytes dropped). The selection and the top index are
// kept by position; nothing is notified. A missing file leaves the list empty, without
// selection. With `drop_unsafe_entries` (the server, whose entries become plotted and
// deleted files) a line that is no stop marker and is no safe name of the spool directory,
// or names a symbolic link there, is skipped; with `dropped`, such lines (empty ones aside)
// are added to it.
ContentRead read_content_file(ListBox& list, const SpoolDir& dir, bool drop_unsafe_entries,
                              std::vector<std::string>* dropped = nullptr);

}  // namespace kwart
