#include "common/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "common/text_utils.h"

namespace kwart {

namespace {

// Entries are fetched into a text of 256 characters on the way out and read as 256 on the
// way in.
constexpr std::size_t max_entry_out = 255;
constexpr std::size_t max_line_in = 256;

bool is_symbolic_link(const SpoolDir& dir, std::string_view name) {
  const auto st = dir.lstat_exact(name);
  return st && S_ISLNK(st->st_mode);
}

// The server's entries become files that it plots and deletes: never a path, a control
// character or a link that points out of the spool directory.
bool may_be_queue_entry(const SpoolDir& dir, std::string_view entry) {
  if (is_stop_marker(entry)) return true;
  return is_safe_name(entry) && !is_symbolic_link(dir, entry);
}

// How the file stands now, for the memo; false when it is not a plain file.
bool file_stand(const SpoolDir& dir, ContentMemo& into) {
  const auto st = dir.lstat_exact(content_file_name);
  if (!st || !S_ISREG(st->st_mode)) return false;
  into.device = static_cast<std::uint64_t>(st->st_dev);
  into.inode = static_cast<std::uint64_t>(st->st_ino);
  into.size = static_cast<std::int64_t>(st->st_size);
  into.mtime_ns = static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
  return true;
}

bool still_as_written(const SpoolDir& dir, const ContentMemo& memo, std::string_view text) {
  if (!memo.valid || memo.text != text) return false;
  ContentMemo now;
  return file_stand(dir, now) && now.device == memo.device && now.inode == memo.inode &&
         now.size == memo.size && now.mtime_ns == memo.mtime_ns &&
         now.size == static_cast<std::int64_t>(text.size());
}

}  // namespace

bool is_stop_marker(std::string_view entry) {
  return entry.substr(0, 7) == "-------";
}

std::string content_file_text(std::span<const std::string> entries) {
  std::string text;
  for (const std::string& entry : entries) {
    text.append(entry, 0, max_entry_out);
    text += '\n';
  }
  return text;
}

bool write_content_file(std::span<const std::string> entries, const SpoolDir& dir,
                        WriteReport* report, ContentMemo* memo) {
  if (entries.empty()) {
    if (memo) memo->valid = false;
    // A file that cannot go would keep announcing a queue that is gone.
    const bool gone = dir.remove(content_file_name) || !dir.exists(content_file_name);
    const int error_number = errno;
    if (report) note_write(*report, content_file_name, gone, error_number);
    return gone;
  }
  std::string text = content_file_text(entries);
  // The same queue in the same file: nothing to publish, and no write or flush every tick.
  if (memo && still_as_written(dir, *memo, text)) {
    if (report) note_write(*report, content_file_name, true, 0);
    return true;
  }
  // A failure keeps the previous file; the next poll tick publishes again.
  const bool ok = dir.write_atomic(content_file_name, text);
  const int error_number = errno;
  if (report) note_write(*report, content_file_name, ok, error_number);
  if (memo) {
    memo->valid = ok && file_stand(dir, *memo);
    if (memo->valid) memo->text = std::move(text);
  }
  return ok;
}

ContentEntries read_content_file(const SpoolDir& dir, bool drop_unsafe_entries) {
  ContentEntries result;
  std::optional<std::string> content = dir.read_file(content_file_name);
  if (!content) {
    // Under the name may stand what the resolver does not give (a pipe, a link).
    const bool present =
        dir.exists(content_file_name) || dir.lstat_exact(content_file_name).has_value();
    result.read = present ? ContentRead::unreadable : ContentRead::missing;
    return result;
  }

  result.read = ContentRead::read;
  for (const std::string_view line : split_lines(*content)) {
    const std::string_view entry = trim_right(line.substr(0, max_line_in));
    if (drop_unsafe_entries && !may_be_queue_entry(dir, entry)) {
      if (!entry.empty()) result.dropped.emplace_back(entry);
      continue;
    }
    result.entries.emplace_back(entry);
  }
  return result;
}

}  // namespace kwart
