// The sorted listing of the spool directory: one 300-character text record per entry, in an
// array the caller owns, and the sorts over such arrays.
//
// Listing record (columns 1-based):
//   1-12   short name field (upper case; name part 1-8, "." in 9, extension 10-12)
//   13     blank
//   14-23  "  <DIR>" for a directory, "> 2.1 GB" for a size that reads negative or is 2 GiB
//          or more (both left-aligned), else the size in bytes right-aligned
//   24     blank
//   25-38  date and time "DD.MM.YY HH:MM" (year: packed year + 80, modulo 100)
//   39-44  packed date/time, raw bytes (seconds appear only here)
//   45-300 long name, cut to 256 characters, zero bytes after it
//
// A record array is a contiguous run of records; its capacity is its size divided by the
// record length. Nothing here throws or reports: a listing that cannot be made is empty, and
// a sort whose arguments do not fit, or whose working memory cannot be had, leaves the
// records as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/dir_list.h"
#include "common/spool_dir.h"

namespace kwart {

inline constexpr std::size_t dir_record_length = 300;

// Sort keys of sort_dir_records.
namespace dir_sort_key {
inline constexpr int long_name = 1;  // columns 45-300; upper case when folded
inline constexpr int extension = 2;  // columns 10-12
inline constexpr int size = 3;       // columns 14-23, as text
inline constexpr int date = 4;       // columns 39-44: chronological
}  // namespace dir_sort_key

// What a listing knows of a record beyond its text, from the entry it was written from.
struct RecordFacts {
  std::int64_t time = 0;             // the record's time, seconds since the epoch (UTC)
  std::int64_t size = 0;             // the full size in bytes
  std::int64_t write_time = 0;       // the last-write time, seconds since the epoch
  std::int64_t write_time_nsec = 0;  // and its nanoseconds
};

// Lists the entries of `dir` that match `pattern` (as dir_list matches it) into `records`.
// An even option lists files only (every entry that is not a directory, hidden ones
// included); an odd option lists directories only, without those that are both hidden and
// system. Gives the number of entries that passed the selection, even when it exceeds the
// capacity; only the first capacity many are written, in the order the directory gives them.
[[nodiscard]] std::size_t list_dir_records(const SpoolDir& dir, int option,
                                           std::string_view pattern, std::span<char> records);
// The same, and the facts of record k into facts[k] for every record written (`facts` holds
// at least as many elements as `records` holds records; else no facts are written).
[[nodiscard]] std::size_t list_dir_records(const SpoolDir& dir, int option,
                                           std::string_view pattern, std::span<char> records,
                                           std::span<RecordFacts> facts);

// Writes one listing record for `entry` into `record` (dir_record_length bytes).
void write_dir_record(const DirEntry& entry, std::span<char> record);

// Sorts the first `count` records in place by `key`, then reverses their order when
// `reverse` is odd (for any key). An odd `fold` sorts key 1 by the upper-case form of the
// names and leaves the names and date texts as they were. Another key sorts nothing. Nothing
// at all happens when `records` holds fewer than `count` records.
void sort_dir_records(std::span<char> records, std::size_t count, int key, int reverse, int fold);

// Sorts the first `count` records oldest first by the UTC time of their facts, moving each
// record's facts with it. The packed date/time of a record is local time, which repeats an
// hour when the clocks go back in autumn; the UTC time does not. The sort is that of
// sort_records, so records of equal time come out in the order it gives equal keys, the order
// sort_dir_records gives files of the same packed time. Does nothing when `records` or
// `facts` holds fewer than `count` elements, or when its working memory cannot be had.
void sort_dir_records_by_age(std::span<char> records, std::span<RecordFacts> facts,
                             std::size_t count);
// The same order without moving the records: order[k] is the index of the k-th oldest of the
// first order.size() facts. False (order unspecified) when `facts` is shorter or the working
// memory cannot be had.
[[nodiscard]] bool age_order(std::span<const RecordFacts> facts, std::span<std::uint32_t> order);

// Sorts the first `count` records of `record_length` bytes ascending by the bytes (unsigned)
// of columns `first_column` to `last_column`: a quicksort with the middle record as pivot,
// whose order of equal keys is fixed (two equal records come out reversed; A B C as C B A;
// A B C D as C D A B). Does nothing when count < 2, the record length is not within 1 to
// 1,024, a key column is not within 1 to the record length, first_column > last_column, or
// `records` holds fewer than `count` records. Any count is sorted.
void sort_records(std::span<char> records, std::size_t record_length, std::size_t count,
                  std::size_t first_column, std::size_t last_column);

// Fields of a listing record.
[[nodiscard]] std::string_view record_long_name(std::span<const char> record);
[[nodiscard]] std::string_view record_short_name(std::span<const char> record);
[[nodiscard]] PackedTime record_packed_time(std::span<const char> record);

}  // namespace kwart
