// Enumerating the entries of the spool directory, and looking up single files in it.
//
// Two enumerators: `dir_list` delivers entries as the sorted listing needs them (attributes,
// 32-bit size, packed date/time, long name, short name field), `file_scan` one name at a time
// with an attribute mask and full calendar fields. Each search state (DirSearch, FileSearch)
// is owned by the caller and holds at most one open search; it closes it when destroyed.
//
// Modes: start (1) opens a search for the pattern (closing an open one first) and delivers
// the first entry; next (2) delivers the next entry; end (3) closes the search. Statuses:
// 0 an entry was delivered (or the search is closed); 1 no more entries; 2 the search did not
// start (volume not usable, bad pattern, nothing matches); 3 a later failure, next on a
// search that is not open (dir_list), or an unknown mode; 4 next on a search that is not open
// (file_scan). A start or next that gives anything but 0 leaves the search closed; an unknown
// mode leaves it as it was. Callers treat every status but 0 as the end of the listing.
//
// Patterns are names in the spool directory, never paths (a "/" or "\" fails to start).
// "*" matches any run of characters and "?" exactly one, without regard to ASCII case; a
// pattern ending in ".*" also matches names without a "." (so "*.*" matches every name) and
// one ending in "." matches names without a ".". A pattern without "*" or "?" names a single
// entry, resolved as SpoolDir::resolve does (exact name, else the first other-case match).
// A pattern longer than 259 characters is cut to 259.
//
// Delivered are regular files and directories only: symbolic links, devices, pipes and
// sockets never are, nor a name that fails is_safe_name (so "." and ".." never appear).
// Attributes: 0x10 directory, 0x20 (archive) for files, 0x02 hidden for a name beginning with
// ".". Which time an entry has: a directory its birth time where the file system gives one,
// every other entry its last-write time; in local time.
#pragma once

#include <dirent.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/spool_dir.h"

namespace kwart {

namespace file_attr {
inline constexpr std::uint32_t hidden = 0x02;
inline constexpr std::uint32_t system = 0x04;
inline constexpr std::uint32_t directory = 0x10;
inline constexpr std::uint32_t archive = 0x20;
}  // namespace file_attr

enum class FindMode : int { start = 1, next = 2, end = 3 };
enum class FindStatus : int {
  delivered = 0,
  no_more = 1,
  not_started = 2,
  failed = 3,
  invalid_handle = 4,
};

// Drive types as volume_ready gives them; 0 means the volume is not usable.
namespace drive_type {
inline constexpr int unknown = 0;
inline constexpr int no_root_dir = 1;  // a relative path: passes
inline constexpr int removable = 2;
inline constexpr int fixed = 3;
inline constexpr int remote = 4;
inline constexpr int cdrom = 5;
inline constexpr int ramdisk = 6;
}  // namespace drive_type

// Years since 1980 (mod 256), month, day, hour, minute, second; local time. Compared byte by
// byte the values sort chronologically. Six zero bytes: the time was not available.
using PackedTime = std::array<std::uint8_t, 6>;
// Upper case, blank-padded; with an extension the name part stands in 1-8, "." in 9 and the
// extension in 10-12.
using ShortNameField = std::array<char, 12>;

// What the directory says of one entry.
struct FindRecord {
  std::string name;
  std::uint32_t attributes = 0;
  std::int64_t size = 0;
  std::int64_t birth_time = 0;  // seconds since the epoch; 0 when the file system has none
  std::int64_t write_time = 0;
  std::int64_t write_time_nsec = 0;  // the nanoseconds of the last-write time
};

// The packed local time of the record: a directory's birth time when it is not 0, else the
// last-write time. Six zero bytes (and a diag_sys report) when the conversion fails. A time
// before 1980 packs as 1980-01-01 00:00:00 and one after 2235 as 2235-12-31 23:59:59, the
// first and last moments the packed form holds, so it neither wraps nor sorts out of place.
[[nodiscard]] PackedTime pack_file_time(const FindRecord& record);

// The drive type of a volume, or 0 when it is not usable. An absolute root is asked with
// statvfs; an empty or relative root gives no_root_dir (1), which passes.
[[nodiscard]] int volume_ready(std::string_view root);
// The same for the volume that holds the spool directory (0 when it cannot be asked).
[[nodiscard]] int volume_ready(const SpoolDir& dir);

// One open search; used through dir_list or file_scan only.
class FindState {
 public:
  FindState() = default;
  ~FindState();
  FindState(FindState&& other) noexcept;
  FindState& operator=(FindState&& other) noexcept;
  FindState(const FindState&) = delete;
  FindState& operator=(const FindState&) = delete;

  [[nodiscard]] bool is_open() const { return open_; }

 private:
  friend struct FindAccess;
  DIR* stream_ = nullptr;
  std::string pattern_;
  bool open_ = false;
  bool single_ = false;     // the pattern names one entry
  bool any_match_ = false;  // an entry matched the pattern since the start
  FindRecord record_;       // the last find record
};

struct DirSearch {
  FindState state;
};

struct FileSearch {
  FindState state;
  std::uint32_t mask = 0;  // set at start: 0 takes every entry
};

struct DirEntry {
  std::uint32_t attributes = 0;
  std::int32_t size = 0;  // the low 32 bits: 2 GiB or more reads negative or wrapped
  std::int64_t size64 = 0;
  PackedTime packed{};
  std::int64_t time = 0;             // the time that `packed` shows, seconds since the epoch (UTC)
  std::int64_t write_time = 0;       // last-write time, seconds since the epoch
  std::int64_t write_time_nsec = 0;  // and its nanoseconds
  std::string long_name;             // assigned in place, so a reused entry does not allocate
  ShortNameField short_name{};
};

// Calendar fields of file_scan; all six 0 when the time could not be converted.
struct FileInfoRecord {
  std::int32_t size = 0;  // the low 32 bits
  std::int16_t year = 0;  // full year, such as 2024
  std::int16_t month = 0;
  std::int16_t day = 0;
  std::int16_t hour = 0;
  std::int16_t minute = 0;
  std::int16_t second = 0;
};

struct ScanEntry {
  // The long name; the alternate name instead when the long name is not a valid 8.3 name.
  std::string name;
  std::uint16_t attributes = 0;
  FileInfoRecord info;
  std::int64_t size64 = 0;
};

// `dir` and `pattern` are read on start only. `entry` is written only when the status is 0.
[[nodiscard]] FindStatus dir_list(DirSearch& search, FindMode mode, const SpoolDir& dir,
                                  std::string_view pattern, DirEntry& entry);

// As dir_list; on start `mask` (0: every entry) is kept in the search and selects the entries
// whose attributes share a bit with it. When the directory runs out while skipping entries
// that the mask rejects, the status is 1.
[[nodiscard]] FindStatus file_scan(FileSearch& search, FindMode mode, const SpoolDir& dir,
                                   std::string_view pattern, std::uint32_t mask, ScanEntry& entry);

// The short name field of an entry as dir_list lays it out.
[[nodiscard]] ShortNameField short_name_field(std::string_view long_name, bool is_directory);

struct FileFacts {
  PackedTime packed{};
  std::int32_t size = 0;  // the low 32 bits
  std::int64_t size64 = 0;
};

// Single-file lookups of a name (or pattern) in the spool directory, found without regard to
// case. nullopt when no entry is found.
[[nodiscard]] std::optional<FileFacts> file_info(const SpoolDir& dir, std::string_view name);
// The low 32 bits of the size, or -1 when the file does not exist (a size of 4 GiB - 1 reads
// -1 as well, and 2 GiB or more negative: callers that must not wrap use file_size64).
[[nodiscard]] std::int32_t file_size(const SpoolDir& dir, std::string_view name);
// The full size, or -1 when the file does not exist.
[[nodiscard]] std::int64_t file_size64(const SpoolDir& dir, std::string_view name);
[[nodiscard]] std::optional<PackedTime> file_datetime(const SpoolDir& dir, std::string_view name);

// True when `name` matches the wildcard pattern as described above.
[[nodiscard]] bool match_pattern(std::string_view pattern, std::string_view name);

}  // namespace kwart
