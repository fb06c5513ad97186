#include "server/dir_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/berlin_time.h"
#include "support/env_scope.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

std::vector<char> record_array(std::size_t records, char fill = ' ') {
  return std::vector<char>(records * dir_record_length, fill);
}

std::span<char> record_at(std::vector<char>& records, std::size_t number) {
  return std::span<char>(records).subspan((number - 1) * dir_record_length, dir_record_length);
}

std::string columns(std::span<char> record, std::size_t first, std::size_t last) {
  return std::string(record.data() + first - 1, last - first + 1);
}

// A listing record as list_dir_records writes it, for the sort tests, where the order of
// delivery must be under the test's control.
void put_record(std::vector<char>& records, std::size_t number, std::string_view name,
                PackedTime packed) {
  DirEntry entry;
  entry.attributes = file_attr::archive;
  entry.size = 1;
  entry.packed = packed;
  entry.long_name = std::string(name);
  entry.short_name = short_name_field(name, false);
  write_dir_record(entry, record_at(records, number));
}

std::string names_of(std::vector<char>& records, std::size_t count) {
  std::string names;
  for (std::size_t k = 1; k <= count; ++k) {
    if (k > 1) names += " ";
    names += record_long_name(record_at(records, k));
  }
  return names;
}

void make_sparse(const test::TempDir& temp, std::string_view name, off_t size) {
  int fd = ::open(temp.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(ListDirRecords, RecordLayoutOfAFile) {
  test::TempDir temp;
  temp.write("Plot1.plt", std::string(1234, 'x'));
  temp.set_mtime("Plot1.plt", 2024, 3, 5, 9, 7, 30);
  auto records = record_array(1);
  ASSERT_EQ(list_dir_records(temp.spool(), 0, "*.*", records), 1u);
  auto record = record_at(records, 1);
  EXPECT_EQ(columns(record, 1, 12), "PLOT1   .PLT");
  EXPECT_EQ(columns(record, 13, 13), " ");
  EXPECT_EQ(columns(record, 14, 23), "      1234");
  EXPECT_EQ(columns(record, 24, 24), " ");
  EXPECT_EQ(columns(record, 25, 38), "05.03.24 09:07");
  EXPECT_EQ(columns(record, 39, 44), std::string("\x2c\x03\x05\x09\x07\x1e", 6));
  EXPECT_EQ(columns(record, 45, 53), "Plot1.plt");
  EXPECT_EQ(columns(record, 54, 300), std::string(247, '\0'));
  EXPECT_EQ(record_long_name(record), "Plot1.plt");
  EXPECT_EQ(record_short_name(record), "PLOT1   .PLT");
  EXPECT_EQ(record_packed_time(record), (PackedTime{44, 3, 5, 9, 7, 30}));
}

TEST(ListDirRecords, SizeColumn) {
  test::TempDir temp;
  ASSERT_EQ(::mkdir(temp.file("Sub").c_str(), 0755), 0);
  make_sparse(temp, "big.plt", off_t{3} << 30);
  temp.write("empty.plt", "");
  struct Row {
    std::string_view name;
    int option;
    std::string_view column;
  };
  static constexpr std::array rows = {
      Row{"Sub", 1, "  <DIR>   "},
      Row{"big.plt", 0, "> 2.1 GB  "},
      Row{"empty.plt", 0, "         0"},
  };
  SpoolDir dir = temp.spool();
  for (const auto& [name, option, column] : rows) {
    auto records = record_array(1);
    ASSERT_EQ(list_dir_records(dir, option, name, records), 1u) << name;
    EXPECT_EQ(columns(record_at(records, 1), 14, 23), column) << name;
  }
}

TEST(ListDirRecords, SizesOfFourGigabytesAndMoreShowTheirTextAndKeepTheirFullSize) {
  test::TempDir temp;
  struct Row {
    std::string_view name;
    std::int64_t size;
    std::string_view column;
  };
  static constexpr std::array rows = {
      Row{"four.plt", (std::int64_t{4} << 30) + 5, "> 2.1 GB  "},  // low 32 bits: 5
      Row{"twoish.plt", (std::int64_t{2} << 30) - 1, "2147483647"},
      Row{"six.plt", (std::int64_t{6} << 30), "> 2.1 GB  "},  // low 32 bits: 2 GiB
  };
  SpoolDir dir = temp.spool();
  for (const auto& [name, size, column] : rows) {
    make_sparse(temp, name, static_cast<off_t>(size));
    auto records = record_array(1);
    std::vector<RecordFacts> facts(1);
    ASSERT_EQ(list_dir_records(dir, 0, name, records, facts), 1u) << name;
    EXPECT_EQ(columns(record_at(records, 1), 14, 23), column) << name;
    EXPECT_EQ(facts[0].size, size) << name;
  }
}

TEST(ListDirRecords, OptionSelectsFilesOrDirectories) {
  test::TempDir temp;
  ASSERT_EQ(::mkdir(temp.file("Sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp.file(".cache").c_str(), 0755), 0);
  SpoolDir dir = temp.spool();
  auto records = record_array(10);
  EXPECT_EQ(list_dir_records(dir, 0, "*.*", records), 0u) << "only directories";
  EXPECT_EQ(list_dir_records(dir, 2, "*.*", records), 0u) << "only directories";

  temp.write("T1.PLT", "x");
  temp.write(".hidden", "x");
  ASSERT_EQ(::symlink(temp.file("T1.PLT").c_str(), temp.file("LINK.PLT").c_str()), 0);
  struct Row {
    int option;
    std::set<std::string> names;
  };
  const std::array rows = {
      Row{0, {"T1.PLT", ".hidden"}},
      Row{1, {"Sub", ".cache"}},  // hidden but not system: listed
      Row{-1, {"Sub", ".cache"}},
  };
  for (const auto& [option, names] : rows) {
    auto count = list_dir_records(dir, option, "*.*", records);
    std::set<std::string> got;
    for (std::size_t k = 1; k <= count; ++k) {
      got.insert(std::string(record_long_name(record_at(records, k))));
    }
    EXPECT_EQ(got, names) << option;
  }
}

TEST(ListDirRecords, CountsBeyondTheCapacityButWritesOnlyTheCapacity) {
  test::TempDir temp;
  std::set<std::string> created;
  for (int k = 0; k < 250; ++k) {
    std::string name = "F" + std::to_string(k) + ".PLT";
    temp.write(name, "x");
    created.insert(name);
  }
  auto records = record_array(201, '#');
  std::span<char> first_200 = std::span<char>(records).first(200 * dir_record_length);
  EXPECT_EQ(list_dir_records(temp.spool(), 0, "*.*", first_200), 250u);
  std::set<std::string> written;
  for (std::size_t k = 1; k <= 200; ++k) {
    written.insert(std::string(record_long_name(record_at(records, k))));
  }
  EXPECT_EQ(written.size(), 200u);
  EXPECT_TRUE(std::includes(created.begin(), created.end(), written.begin(), written.end()));
  EXPECT_EQ(columns(record_at(records, 201), 1, 300), std::string(300, '#'));
  EXPECT_EQ(list_dir_records(temp.spool(), 0, "*.*", {}), 250u) << "no room at all";
}

TEST(ListDirRecords, EmptyListingWhenTheSearchDoesNotStart) {
  test::TempDir temp;
  auto records = record_array(1, '#');
  EXPECT_EQ(list_dir_records(temp.spool(), 0, "*.*", records), 0u);
  EXPECT_EQ(list_dir_records(SpoolDir{}, 0, "*.*", records), 0u);
  EXPECT_EQ(columns(record_at(records, 1), 1, 300), std::string(300, '#'));
}

TEST(SortDirRecords, EqualDatesComeOutInTheQuicksortOrder) {
  const PackedTime same{44, 3, 5, 9, 7, 30};
  struct Row {
    std::vector<std::string_view> delivered;
    std::string_view sorted;
  };
  const std::array rows = {
      Row{{"A", "B"}, "B A"},
      Row{{"A", "B", "C"}, "C B A"},
      Row{{"A", "B", "C", "D"}, "C D A B"},
  };
  for (const auto& [delivered, sorted] : rows) {
    auto records = record_array(delivered.size());
    for (std::size_t k = 0; k < delivered.size(); ++k)
      put_record(records, k + 1, delivered[k], same);
    sort_dir_records(records, delivered.size(), dir_sort_key::date, 0, 0);
    EXPECT_EQ(names_of(records, delivered.size()), sorted) << delivered.size();
  }
}

TEST(SortDirRecords, ListedFilesSortOldestFirstDownToTheSecond) {
  test::TempDir temp;
  struct Row {
    std::string_view name;
    int month;
    int second;
  };
  static constexpr std::array rows = {
      Row{"C.PLT", 3, 31},
      Row{"A.PLT", 3, 29},
      Row{"D.PLT", 4, 0},
      Row{"B.PLT", 3, 30},
  };
  for (const auto& [name, month, second] : rows) {
    temp.write(name, "x");
    temp.set_mtime(name, 2024, month, 5, 9, 7, second);
  }
  auto records = record_array(10);
  auto count = list_dir_records(temp.spool(), 0, "*.*", records);
  ASSERT_EQ(count, rows.size());
  sort_dir_records(records, count, dir_sort_key::date, 0, 0);
  EXPECT_EQ(names_of(records, count), "A.PLT B.PLT C.PLT D.PLT");
  sort_dir_records(records, count, dir_sort_key::date, 1, 0);
  EXPECT_EQ(names_of(records, count), "D.PLT C.PLT B.PLT A.PLT");
  sort_dir_records(records, count, dir_sort_key::date, -1, 0);
  EXPECT_EQ(names_of(records, count), "D.PLT C.PLT B.PLT A.PLT") << "sorted, then reversed";
}

// Records with the times of `times` (seconds since the epoch), named A, B, C, ... in that
// order, and their facts.
std::vector<RecordFacts> put_timed_records(std::vector<char>& records,
                                           const std::vector<std::int64_t>& times) {
  std::vector<RecordFacts> facts;
  for (std::size_t k = 0; k < times.size(); ++k) {
    const std::string name(1, static_cast<char>('A' + k));
    put_record(records, k + 1, name, PackedTime{44, 3, 5, 9, 7, 30});
    facts.push_back(RecordFacts{times[k], static_cast<std::int64_t>(k), 0, 0});
  }
  return facts;
}

TEST(SortDirRecordsByAge, EqualTimesComeOutInTheQuicksortOrderWithTheirFacts) {
  struct Row {
    std::vector<std::int64_t> times;
    std::string_view sorted;
  };
  const std::array rows = {
      Row{{5, 5}, "B A"},
      Row{{5, 5, 5}, "C B A"},
      Row{{5, 5, 5, 5}, "C D A B"},
      Row{{30, -10, 20, 0}, "B D C A"},  // before 1970 first
      Row{{7}, "A"},
  };
  for (const auto& [times, sorted] : rows) {
    auto records = record_array(times.size());
    std::vector<RecordFacts> facts = put_timed_records(records, times);
    sort_dir_records_by_age(records, facts, times.size());
    EXPECT_EQ(names_of(records, times.size()), sorted) << times.size();
    for (std::size_t k = 0; k < times.size(); ++k) {
      // Each record's facts moved with it: the size holds the record's first index.
      const auto name = record_long_name(record_at(records, k + 1));
      EXPECT_EQ(facts[k].size, name[0] - 'A') << sorted;
      EXPECT_EQ(facts[k].time, times[static_cast<std::size_t>(name[0] - 'A')]) << sorted;
    }
  }
}

TEST(SortDirRecordsByAge, GivesTheOrderOfTheDateSortWhereLocalTimeDoesNotRepeat) {
  // Many equal keys among 300 records: the permutation must be the date sort's, record for
  // record.
  constexpr std::size_t count = 300;
  std::vector<std::int64_t> times;
  auto by_date = record_array(count);
  auto by_age = record_array(count);
  std::vector<RecordFacts> facts;
  unsigned seed = 12345;
  for (std::size_t k = 0; k < count; ++k) {
    seed = seed * 1103515245u + 12345u;
    const std::uint8_t minute = static_cast<std::uint8_t>((seed >> 16) % 7);
    const std::string name = "F" + std::to_string(k);
    put_record(by_date, k + 1, name, PackedTime{44, 3, 5, 9, minute, 0});
    put_record(by_age, k + 1, name, PackedTime{44, 3, 5, 9, minute, 0});
    facts.push_back(RecordFacts{1700000000 + 60 * std::int64_t{minute}, 0, 0, 0});
  }
  sort_dir_records(by_date, count, dir_sort_key::date, 0, 0);
  sort_dir_records_by_age(by_age, facts, count);
  EXPECT_EQ(names_of(by_age, count), names_of(by_date, count));
}

TEST(SortDirRecordsByAge, ListedFilesAcrossTheAutumnClockChangeSortByTheirRealAge) {
  test::BerlinTime berlin;
  test::TempDir temp;
  // 2026-10-25, 02:30 summer time, then 40 minutes later 02:10 winter time; and one of 1970.
  temp.write("LATER.PLT", "x");
  temp.set_mtime_epoch("LATER.PLT", 1792888200 + 2400);
  temp.write("EARLIER.PLT", "x");
  temp.set_mtime_epoch("EARLIER.PLT", 1792888200);
  temp.write("OLD.PLT", "x");
  temp.set_mtime_epoch("OLD.PLT", 15000000);
  auto records = record_array(10);
  std::vector<RecordFacts> facts(10);
  auto count = list_dir_records(temp.spool(), 0, "*.*", records, facts);
  ASSERT_EQ(count, 3u);
  sort_dir_records_by_age(records, facts, count);
  EXPECT_EQ(names_of(records, count), "OLD.PLT EARLIER.PLT LATER.PLT");
  // The dates shown stay local; 1970 has no packed form and shows the first moment of 1980.
  EXPECT_EQ(columns(record_at(records, 1), 25, 38), "01.01.80 00:00");
  EXPECT_EQ(columns(record_at(records, 2), 25, 38), "25.10.26 02:30");
  EXPECT_EQ(columns(record_at(records, 3), 25, 38), "25.10.26 02:10");
}

TEST(SortDirRecordsByAge, TooFewRecordsOrFactsSortNothing) {
  auto records = record_array(3);
  std::vector<RecordFacts> facts = put_timed_records(records, {3, 2, 1});
  sort_dir_records_by_age(std::span<char>(records).first(2 * dir_record_length), facts, 3);
  EXPECT_EQ(names_of(records, 3), "A B C");
  sort_dir_records_by_age(records, std::span<RecordFacts>(facts).first(2), 3);
  EXPECT_EQ(names_of(records, 3), "A B C");
}

TEST(SortDirRecords, ExtensionAndSizeKeys) {
  test::TempDir temp;
  temp.write("b.TXT", std::string(10, 'x'));
  temp.write("a.PLT", std::string(1234, 'x'));
  temp.write("c.JOB", std::string(5, 'x'));
  auto records = record_array(3);
  ASSERT_EQ(list_dir_records(temp.spool(), 0, "*.*", records), 3u);
  sort_dir_records(records, 3, dir_sort_key::extension, 0, 0);
  EXPECT_EQ(names_of(records, 3), "c.JOB a.PLT b.TXT");
  sort_dir_records(records, 3, dir_sort_key::size, 0, 0);
  EXPECT_EQ(names_of(records, 3), "c.JOB b.TXT a.PLT");
}

TEST(SortDirRecords, FoldedNameKeyIgnoresCaseAndRestoresTheRecords) {
  const PackedTime stamp{44, 3, 5, 9, 7, 30};
  auto records = record_array(2);
  put_record(records, 1, "abc", stamp);
  put_record(records, 2, "ABD", stamp);
  const std::string abc = columns(record_at(records, 1), 1, 300);
  const std::string abd = columns(record_at(records, 2), 1, 300);

  sort_dir_records(records, 2, dir_sort_key::long_name, 0, 0);
  EXPECT_EQ(names_of(records, 2), "ABD abc") << "byte order";
  sort_dir_records(records, 2, dir_sort_key::long_name, 0, 1);
  EXPECT_EQ(names_of(records, 2), "abc ABD") << "folded";
  EXPECT_EQ(columns(record_at(records, 1), 1, 300), abc);
  EXPECT_EQ(columns(record_at(records, 2), 1, 300), abd);
  EXPECT_EQ(columns(record_at(records, 1), 25, 38), "05.03.24 09:07");
  sort_dir_records(records, 2, dir_sort_key::long_name, 1, 3);
  EXPECT_EQ(names_of(records, 2), "ABD abc") << "folded, then reversed";
}

TEST(SortDirRecords, FewRecordsOrAnotherKeyLeaveTheArrayUnchanged) {
  const std::array<PackedTime, 3> stamps = {PackedTime{44, 3, 5, 9, 7, 31},
                                            PackedTime{44, 3, 5, 9, 7, 30},
                                            PackedTime{40, 1, 1, 0, 0, 0}};
  auto records = record_array(3);
  put_record(records, 1, "B", stamps[0]);
  put_record(records, 2, "A", stamps[1]);
  put_record(records, 3, "C", stamps[2]);
  const auto before = records;
  struct Row {
    std::string_view what;
    std::size_t count;
    int key;
  };
  static constexpr std::array rows = {
      Row{"no records", 0, dir_sort_key::date},
      Row{"one record", 1, dir_sort_key::date},
      Row{"one record folded", 1, 1},
      Row{"key 0", 3, 0},
      Row{"key 5", 3, 5},
      Row{"more than the array holds", 4, 4},
  };
  for (const auto& [what, count, key] : rows) {
    sort_dir_records(records, count, key, 0, 1);
    EXPECT_EQ(records, before) << what;
  }
}

// The same quicksort in its recursive form: the explicit stack must partition the ranges in
// exactly this order, so that equal keys come out alike.
void recursive_sort(char* base, std::size_t length, std::int64_t count, std::size_t key_length,
                    std::int64_t left, std::int64_t right) {
  auto record = [&](std::int64_t k) { return base + (k - 1) * static_cast<std::int64_t>(length); };
  std::vector<char> pivot(record((left + right) / 2), record((left + right) / 2) + length);
  std::int64_t i = left, j = right;
  do {
    while (std::memcmp(record(i), pivot.data(), key_length) < 0 && i < count) ++i;
    while (std::memcmp(pivot.data(), record(j), key_length) < 0 && j > 1) --j;
    if (i <= j) {
      if (i != j) std::swap_ranges(record(i), record(i) + length, record(j));
      ++i;
      --j;
    }
  } while (i <= j);
  if (left < j) recursive_sort(base, length, count, key_length, left, j);
  if (i < right) recursive_sort(base, length, count, key_length, i, right);
}

// Records of 8 bytes: a 2-byte key from a fixed sequence, then the record's number.
std::vector<char> numbered_records(std::size_t count, unsigned distinct_keys) {
  std::vector<char> records(count * 8);
  std::uint32_t state = 12345;
  for (std::size_t k = 0; k < count; ++k) {
    state = state * 1103515245u + 12345u;
    unsigned key = (state >> 8) % distinct_keys;
    records[k * 8] = static_cast<char>(key >> 8);
    records[k * 8 + 1] = static_cast<char>(key & 0xff);
    auto number = static_cast<std::uint32_t>(k);
    std::memcpy(&records[k * 8 + 2], &number, sizeof number);
  }
  return records;
}

TEST(SortRecords, MatchesTheRecursiveOrderForAnyCount) {
  struct Row {
    std::size_t count;
    unsigned distinct_keys;
  };
  static constexpr std::array rows = {
      Row{2, 1},    Row{5, 1},      Row{17, 2},     Row{100, 3},
      Row{1000, 7}, Row{999, 1000}, Row{40000, 50}, Row{70000, 60000},  // beyond 16 bits
  };
  for (const auto& [count, distinct_keys] : rows) {
    auto records = numbered_records(count, distinct_keys);
    auto expected = records;
    recursive_sort(expected.data(), 8, static_cast<std::int64_t>(count), 2, 1,
                   static_cast<std::int64_t>(count));
    sort_records(records, 8, count, 1, 2);
    EXPECT_EQ(records, expected) << count;
    for (std::size_t k = 1; k < count; ++k) {
      ASSERT_LE(std::memcmp(&records[(k - 1) * 8], &records[k * 8], 2), 0) << count << " at " << k;
    }
  }
}

TEST(SortRecords, ArgumentsOutOfRangeSortNothing) {
  auto records = numbered_records(10, 10);
  const auto before = records;
  struct Row {
    std::string_view what;
    std::size_t span_bytes;
    std::size_t length;
    std::size_t count;
    std::size_t first;
    std::size_t last;
  };
  static constexpr std::array rows = {
      Row{"record length 0", 80, 0, 10, 1, 2},
      Row{"first column 0", 80, 8, 10, 0, 2},
      Row{"last column beyond the record", 80, 8, 10, 1, 9},
      Row{"first after last", 80, 8, 10, 2, 1},
      Row{"fewer records than the count", 72, 8, 10, 1, 2},
  };
  for (const auto& [what, span_bytes, length, count, first, last] : rows) {
    sort_records(std::span<char>(records).first(span_bytes), length, count, first, last);
    EXPECT_EQ(records, before) << what;
  }
  std::vector<char> wide(2 * 1025, 'b');
  wide[1025] = 'a';
  const auto wide_before = wide;
  sort_records(wide, 1025, 2, 1, 1);
  EXPECT_EQ(wide, wide_before) << "record length beyond 1,024";
}

}  // namespace
}  // namespace kwart
