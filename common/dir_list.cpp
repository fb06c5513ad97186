#include "common/dir_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <span>

#include "common/alt_name.h"
#include "common/text_utils.h"

namespace kwart {
namespace {

constexpr std::size_t max_pattern_length = 259;

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// '*' and '?' over the whole name, ASCII case folded; backtracks to the last '*' only, which
// keeps it linear in practice.
bool glob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool has_wildcards(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

std::optional<std::tm> local_time(std::int64_t seconds) {
  std::tm tm{};
  auto t = static_cast<std::time_t>(seconds);
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::int64_t chosen_time(const FindRecord& record) {
  bool directory = (record.attributes & file_attr::directory) != 0;
  return (directory && record.birth_time != 0) ? record.birth_time : record.write_time;
}

// The record of one entry; false for an entry that is never delivered or cannot be asked.
bool load_record(int dir_fd, const char* name, FindRecord& record) {
  struct statx stx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &stx) != 0) {
    return false;
  }
  if (S_ISREG(stx.stx_mode)) {
    record.attributes = file_attr::archive;
  } else if (S_ISDIR(stx.stx_mode)) {
    record.attributes = file_attr::directory;
  } else {
    return false;
  }
  if (name[0] == '.') record.attributes |= file_attr::hidden;
  record.name.assign(name);
  record.size = static_cast<std::int64_t>(stx.stx_size);
  record.write_time = stx.stx_mtime.tv_sec;
  record.write_time_nsec = stx.stx_mtime.tv_nsec;
  record.birth_time = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : 0;
  return true;
}

// The packed form of local calendar fields. The year byte counts from 1980 and holds 256
// years: times outside them are held at the first or last moment, never wrapped (a file of
// 1970 would otherwise show 2226 and sort last).
PackedTime pack_calendar(int year, int month, int day, int hour, int minute, int second) {
  constexpr int first_year = 1980;
  constexpr int last_year = first_year + 255;
  if (year < first_year) return {0, 1, 1, 0, 0, 0};
  if (year > last_year) return {255, 12, 31, 23, 59, 59};
  return {static_cast<std::uint8_t>(year - first_year),
          static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(day),
          static_cast<std::uint8_t>(hour),
          static_cast<std::uint8_t>(minute),
          static_cast<std::uint8_t>(second)};
}

std::int32_t low_32_bits(std::int64_t size) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(size)));
}

int drive_type_of(int statfs_result, const struct statfs& fs) {
  if (statfs_result != 0) return drive_type::fixed;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x6969u:      // NFS
    case 0x517bu:      // SMB
    case 0xff534d42u:  // CIFS
    case 0xfe534d42u:  // SMB2
    case 0x73757245u:  // Coda
    case 0x5346414fu:  // AFS
    case 0x00c36400u:  // Ceph
    case 0x01021997u:  // 9P
      return drive_type::remote;
    case 0x9660u:      // ISO 9660
    case 0x15013346u:  // UDF
      return drive_type::cdrom;
    case 0x01021994u:  // tmpfs
    case 0x858458f6u:  // ramfs
      return drive_type::ramdisk;
    default:
      return drive_type::fixed;
  }
}

}  // namespace

// The find machinery shared by both enumerators.
struct FindAccess {
  static void close(FindState& s) {
    if (s.stream_) ::closedir(s.stream_);
    s.stream_ = nullptr;
    s.open_ = false;
    s.single_ = false;
  }

  // The next entry that matches the pattern, into the state's record.
  static FindStatus next(FindState& s) {
    if (s.single_) {
      close(s);
      return FindStatus::no_more;
    }
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(s.stream_);
      if (!entry) {
        int error = errno;
        close(s);
        return error != 0 ? FindStatus::failed : FindStatus::no_more;
      }
      std::string_view name(entry->d_name);
      if (entry->d_type != DT_REG && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
        continue;
      }
      if (!is_safe_name(name) || !match_pattern(s.pattern_, name)) continue;
      if (!load_record(::dirfd(s.stream_), entry->d_name, s.record_)) continue;
      s.any_match_ = true;
      return FindStatus::delivered;
    }
  }

  static FindStatus start(FindState& s, const SpoolDir& dir, std::string_view pattern,
                          bool report_long_pattern) {
    close(s);
    if (pattern.size() > max_pattern_length) {
      if (report_long_pattern) diag_sys(static_cast<std::int64_t>(pattern.size()), "dir_list");
      pattern = pattern.substr(0, max_pattern_length);
    }
    s.pattern_.assign(pattern);
    s.any_match_ = false;
    if (volume_ready(dir) == drive_type::unknown) return FindStatus::not_started;
    if (pattern.empty() || pattern.find_first_of("/\\") != std::string_view::npos) {
      return FindStatus::not_started;
    }
    if (!has_wildcards(pattern)) {
      auto resolved = dir.resolve(pattern);
      if (!resolved || !load_record(dir.fd(), resolved->c_str(), s.record_)) {
        return FindStatus::not_started;
      }
      s.open_ = true;
      s.single_ = true;
      s.any_match_ = true;
      return FindStatus::delivered;
    }
    int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FindStatus::not_started;
    s.stream_ = ::fdopendir(fd);
    if (!s.stream_) {
      ::close(fd);
      return FindStatus::not_started;
    }
    s.open_ = true;
    if (next(s) != FindStatus::delivered) {
      close(s);
      return FindStatus::not_started;
    }
    return FindStatus::delivered;
  }

  static const FindRecord& record(const FindState& s) { return s.record_; }
  static bool is_open(const FindState& s) { return s.open_; }
};

FindState::~FindState() {
  FindAccess::close(*this);
}

FindState::FindState(FindState&& other) noexcept
    : stream_(other.stream_),
      pattern_(std::move(other.pattern_)),
      open_(other.open_),
      single_(other.single_),
      any_match_(other.any_match_),
      record_(std::move(other.record_)) {
  other.stream_ = nullptr;
  other.open_ = false;
  other.single_ = false;
}

FindState& FindState::operator=(FindState&& other) noexcept {
  if (this != &other) {
    FindAccess::close(*this);
    stream_ = other.stream_;
    pattern_ = std::move(other.pattern_);
    open_ = other.open_;
    single_ = other.single_;
    any_match_ = other.any_match_;
    record_ = std::move(other.record_);
    other.stream_ = nullptr;
    other.open_ = false;
    other.single_ = false;
  }
  return *this;
}

bool match_pattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (glob(pattern, name)) return true;
  if (name.find('.') != std::string_view::npos) return false;
  if (pattern.ends_with(".*")) return glob(pattern.substr(0, pattern.size() - 2), name);
  if (pattern.ends_with('.')) return glob(pattern.substr(0, pattern.size() - 1), name);
  return false;
}

PackedTime pack_file_time(const FindRecord& record) {
  auto tm = local_time(chosen_time(record));
  if (!tm) {
    diag_sys(errno, "pack_file_time");
    return PackedTime{};
  }
  return pack_calendar(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
                       tm->tm_sec);
}

int volume_ready(std::string_view root) {
  if (root.empty() || root.front() != '/') return drive_type::no_root_dir;
  std::string path(root);
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return drive_type::unknown;
  struct statfs fs {};
  return drive_type_of(::statfs(path.c_str(), &fs), fs);
}

int volume_ready(const SpoolDir& dir) {
  if (dir.fd() < 0) return drive_type::unknown;
  struct statvfs vfs {};
  if (::fstatvfs(dir.fd(), &vfs) != 0) return drive_type::unknown;
  struct statfs fs {};
  return drive_type_of(::fstatfs(dir.fd(), &fs), fs);
}

ShortNameField short_name_field(std::string_view long_name, bool is_directory) {
  ShortNameField field;
  field.fill(' ');
  if (auto alternate = alternate_name(long_name)) {
    alternate->copy(field.data(), std::min(alternate->size(), field.size()));
  } else if (!long_name.empty() && long_name.size() <= field.size()) {
    long_name.copy(field.data(), long_name.size());
    KleGro(field);
  }
  int dot = nsuche(std::string_view(field.data(), field.size()), ".");
  bool dot_directory = is_directory && (long_name == "." || long_name == "..");
  if (dot >= 1 && dot <= 8 && !dot_directory) {
    mem_move(4, field.data() + dot - 1, field.data() + 8);
    std::span<char> gap(field.data() + dot - 1, static_cast<std::size_t>(9 - dot));
    text_fill(gap, 9 - dot, ' ');
  }
  return field;
}

FindStatus dir_list(DirSearch& search, FindMode mode, const SpoolDir& dir, std::string_view pattern,
                    DirEntry& entry) {
  FindStatus status;
  switch (mode) {
    case FindMode::start:
      status = FindAccess::start(search.state, dir, pattern, true);
      break;
    case FindMode::next:
      if (!FindAccess::is_open(search.state)) return FindStatus::failed;
      status = FindAccess::next(search.state);
      break;
    case FindMode::end:
      FindAccess::close(search.state);
      return FindStatus::delivered;
    default:
      return FindStatus::failed;
  }
  if (status != FindStatus::delivered) return status;
  const FindRecord& record = FindAccess::record(search.state);
  entry.attributes = record.attributes;
  entry.size64 = record.size;
  entry.size = low_32_bits(record.size);
  entry.packed = pack_file_time(record);
  entry.time = chosen_time(record);
  entry.write_time = record.write_time;
  entry.write_time_nsec = record.write_time_nsec;
  entry.long_name.assign(record.name);
  entry.short_name = short_name_field(record.name, (record.attributes & file_attr::directory) != 0);
  return status;
}

FindStatus file_scan(FileSearch& search, FindMode mode, const SpoolDir& dir,
                     std::string_view pattern, std::uint32_t mask, ScanEntry& entry) {
  FindStatus status;
  switch (mode) {
    case FindMode::start:
      search.mask = mask;
      status = FindAccess::start(search.state, dir, pattern, false);
      break;
    case FindMode::next:
      if (!FindAccess::is_open(search.state)) return FindStatus::invalid_handle;
      status = FindAccess::next(search.state);
      break;
    case FindMode::end:
      FindAccess::close(search.state);
      return FindStatus::delivered;
    default:
      return FindStatus::failed;
  }
  while (status == FindStatus::delivered && search.mask != 0 &&
         (FindAccess::record(search.state).attributes & search.mask) == 0) {
    status = FindAccess::next(search.state);
  }
  if (status != FindStatus::delivered) return status;
  const FindRecord& record = FindAccess::record(search.state);
  auto alternate = alternate_name(record.name);
  if (alternate && !is_valid_8_3_name(record.name)) {
    entry.name = std::move(*alternate);
  } else {
    entry.name.assign(record.name);
  }
  entry.attributes = static_cast<std::uint16_t>(record.attributes);
  entry.size64 = record.size;
  entry.info = FileInfoRecord{};
  entry.info.size = low_32_bits(record.size);
  if (auto tm = local_time(chosen_time(record))) {
    entry.info.year = static_cast<std::int16_t>(tm->tm_year + 1900);
    entry.info.month = static_cast<std::int16_t>(tm->tm_mon + 1);
    entry.info.day = static_cast<std::int16_t>(tm->tm_mday);
    entry.info.hour = static_cast<std::int16_t>(tm->tm_hour);
    entry.info.minute = static_cast<std::int16_t>(tm->tm_min);
    entry.info.second = static_cast<std::int16_t>(tm->tm_sec);
  } else {
    diag_sys(errno, "file_scan");
  }
  return status;
}

std::optional<FileFacts> file_info(const SpoolDir& dir, std::string_view name) {
  FileSearch search;
  ScanEntry entry;
  FindStatus status = file_scan(search, FindMode::start, dir, name, 0, entry);
  (void)file_scan(search, FindMode::end, dir, {}, 0, entry);
  if (status != FindStatus::delivered) return std::nullopt;
  FileFacts facts;
  facts.size = entry.info.size;
  facts.size64 = entry.size64;
  // A time that could not be converted stays six zero bytes rather than a made-up year.
  if (entry.info.month != 0) {
    facts.packed = pack_calendar(entry.info.year, entry.info.month, entry.info.day, entry.info.hour,
                                 entry.info.minute, entry.info.second);
  }
  return facts;
}

std::int32_t file_size(const SpoolDir& dir, std::string_view name) {
  auto facts = file_info(dir, name);
  return facts ? facts->size : -1;
}

std::int64_t file_size64(const SpoolDir& dir, std::string_view name) {
  auto facts = file_info(dir, name);
  return facts ? facts->size64 : -1;
}

std::optional<PackedTime> file_datetime(const SpoolDir& dir, std::string_view name) {
  auto facts = file_info(dir, name);
  if (!facts) return std::nullopt;
  return facts->packed;
}

}  // namespace kwart
