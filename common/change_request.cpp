#include "common/change_request.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>

#include "common/content_file.h"
#include "common/file_descriptor.h"
#include "common/status_file.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

constexpr std::size_t parsed_entry_length = 256;
// A writer whose file the server deleted between its open and its lock opens again; the
// server deletes at most once per poll tick, so a few rounds are plenty.
constexpr int max_reopen_rounds = 64;

struct KindCode {
  RequestKind kind;
  std::string_view code;  // columns 1 to 4
};
constexpr KindCode kind_codes[] = {
    {RequestKind::delete_job, "DEL "},   {RequestKind::move_up, "UP  "},
    {RequestKind::move_to_head, "TOP "}, {RequestKind::move_down, "DWN "},
    {RequestKind::insert_stop, "BRK "},  {RequestKind::plotting_on, "AT1 "},
    {RequestKind::plotting_off, "AT0 "},
};

std::string_view request_code(RequestKind kind) {
  for (const KindCode& row : kind_codes) {
    if (row.kind == kind) return row.code;
  }
  return {};
}

int lock_exclusive(int fd, bool wait) {
  int result;
  do {
    result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether `fd`, which we hold locked, is still the file that `name` names: the server
// unlinks the file under its lock, and a writer that opened the old file must not append
// to a file nobody will read again.
bool name_still_refers_to(const SpoolDir& dir, const std::string& name, int fd) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0) return false;
  if (::fstatat(dir.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens the change file (its resolved name, else changes.log itself) locked and checked;
// -1 when it cannot be opened. A writer (`create`: a missing file is made) waits for the
// lock, which the other side holds only for one read or write; the server does not wait
// but counts a held lock as a failed open, so a stuck client cannot hold up its poll tick.
int open_locked(const SpoolDir& dir, bool create, std::string& name_out) {
  for (int round = 0; round < max_reopen_rounds; ++round) {
    std::optional<std::string> resolved = dir.resolve(changes_file_name);
    if (!resolved && !create) {
      errno = ENOENT;
      return -1;
    }
    name_out = resolved.value_or(std::string(changes_file_name));
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
    const int flags = create ? (O_WRONLY | O_APPEND | O_CREAT) : O_RDWR;
    const int fd =
        ::openat(dir.fd(), name_out.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == ENOENT && !create) return -1;
      if (errno == ENOENT) continue;  // resolved name vanished: open again
      return -1;
    }
    if (!is_regular(fd) || lock_exclusive(fd, create) != 0) {
      ::close(fd);
      errno = EIO;
      return -1;
    }
    if (name_still_refers_to(dir, name_out, fd)) return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

bool append_line(const SpoolDir& dir, std::string_view line) {
  std::string name;
  const int fd = open_locked(dir, true, name);
  if (fd < 0) return false;
  struct stat before {};
  bool ok = ::fstat(fd, &before) == 0 && write_all(fd, line);
  // Never leave half a line behind: it would merge with the next request.
  if (!ok) (void)::ftruncate(fd, before.st_size);
  ok = (::close(fd) == 0) && ok;
  return ok;
}

// A journal line that is no request: "#kw APPLIED HASH".
constexpr std::string_view mark_prefix = "#kw ";

std::vector<std::string> owned_lines(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  return {lines.begin(), lines.end()};
}

// FNV-1a over the text, with its length: enough to tell published queues apart.
std::string content_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%016llx-%zu", static_cast<unsigned long long>(hash),
                text.size());
  return buffer;
}

// Appends `text` to the journal, on a line of its own, and makes it durable.
bool append_to_journal(const SpoolDir& dir, std::string_view text) {
  const std::string name(change_journal_name);
  const int fd = ::openat(dir.fd(), name.c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && st.st_size > 0) {
    char last = '\n';
    ok = ::pread(fd, &last, 1, st.st_size - 1) == 1;
    if (ok && last != '\n') ok = write_all(fd, "\n");
  }
  ok = ok && write_all(fd, text) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Moves the locked change file `name` (holding `content`) into the journal: renamed when
// there is none, else its content appended and the file removed.
bool into_journal(const SpoolDir& dir, const std::string& name, std::string_view content) {
  const std::string journal(change_journal_name);
  struct stat st {};
  if (::fstatat(dir.fd(), journal.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return ::renameat(dir.fd(), name.c_str(), dir.fd(), journal.c_str()) == 0;
  }
  if (!append_to_journal(dir, content)) return false;
  return ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
}

}  // namespace

bool names_an_entry(RequestKind kind) {
  return kind != RequestKind::plotting_on && kind != RequestKind::plotting_off;
}

std::optional<std::string> format_change_request(const ChangeRequest& request) {
  std::string line(request_code(request.kind));
  if (!names_an_entry(request.kind)) return line;
  // A longer entry would reach the server cut and could name another job; a line break
  // would smuggle in a second request.
  if (request.entry.size() > max_request_entry) return std::nullopt;
  if (request.entry.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  line += request.entry;
  return line;
}

std::optional<ChangeRequest> parse_change_request(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string code(line.substr(0, 3));
  code.resize(3, ' ');
  for (const KindCode& row : kind_codes) {
    if (row.code.substr(0, 3) != code) continue;
    ChangeRequest request{row.kind, {}};
    if (names_an_entry(row.kind) && line.size() > 4) {
      request.entry = std::string(trim_right(line.substr(4, parsed_entry_length)));
    }
    return request;
  }
  return std::nullopt;
}

bool append_change_request(const SpoolDir& dir, const ChangeRequest& request, const Pause& pause) {
  std::optional<std::string> line = format_change_request(request);
  if (!line) return false;
  *line += '\n';
  if (append_line(dir, *line)) return true;
  pause(exchange_retry_ms);
  return append_line(dir, *line);
}

std::optional<std::vector<std::string>> take_change_requests(const SpoolDir& dir,
                                                             const Pause& pause) {
  if (!dir.exists(changes_file_name)) return std::nullopt;
  std::string name;
  int fd = open_locked(dir, false, name);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    pause(exchange_retry_ms);
    fd = open_locked(dir, false, name);
    if (fd < 0) return std::nullopt;
  }

  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // a read error ends the pass like the end of the file
    content.append(buffer, static_cast<std::size_t>(got));
  }

  // Moved into the journal while still holding the lock, so no append can land between the
  // read and the take. Where that fails, deleting or emptying the file keeps the requests
  // from being applied twice; if nothing works they wait for a later pass.
  if (!into_journal(dir, name, content) && ::unlinkat(dir.fd(), name.c_str(), 0) != 0 &&
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);  // releases the lock
  return owned_lines(content);
}

std::optional<ChangeJournal> read_change_journal(const SpoolDir& dir) {
  const std::optional<std::string> text = dir.read_file(change_journal_name);
  if (!text) return std::nullopt;
  ChangeJournal journal;
  std::vector<std::pair<std::size_t, std::string>> marks;
  for (std::string& line : owned_lines(*text)) {
    if (line.starts_with(mark_prefix)) {
      std::istringstream fields(line.substr(mark_prefix.size()));
      std::size_t applied = 0;
      std::string hash;
      if (fields >> applied >> hash) marks.emplace_back(applied, hash);
    } else {
      journal.requests.push_back(std::move(line));
    }
  }
  const std::string published = content_hash(dir.read_file(content_file_name).value_or(""));
  for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
    if (mark->second != published) continue;
    journal.published = std::min(mark->first, journal.requests.size());
    break;
  }
  return journal;
}

bool mark_change_journal(const SpoolDir& dir, std::size_t applied, std::string_view content_text) {
  return append_to_journal(dir, std::string(mark_prefix) + std::to_string(applied) + " " +
                                    content_hash(content_text) + "\n");
}

void drop_change_journal(const SpoolDir& dir) {
  ::unlinkat(dir.fd(), std::string(change_journal_name).c_str(), 0);
}

}  // namespace kwart
