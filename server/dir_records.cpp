#include "server/dir_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/text_utils.h"

namespace kwart {
namespace {

constexpr std::size_t max_record_length = 1024;
constexpr std::size_t name_offset = 44;
constexpr std::size_t name_length = 256;
constexpr std::size_t size_offset = 13;
constexpr std::size_t size_width = 10;
constexpr std::size_t date_offset = 24;
constexpr std::size_t packed_offset = 38;
constexpr std::size_t fold_index_offset = 32;  // columns 33-36: the hour of the date text
constexpr std::size_t packed_hour_offset = packed_offset + 3;

void put_two_digits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + (value / 10) % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

struct Range {
  std::int64_t left;
  std::int64_t right;
};

}  // namespace

void write_dir_record(const DirEntry& entry, std::span<char> record) {
  char* r = record.data();
  std::memset(r, ' ', dir_record_length);

  if (entry.attributes & file_attr::directory) {
    std::memcpy(r + size_offset, "  <DIR>", 7);
  } else if (entry.size < 0 || entry.size64 > INT32_MAX) {
    std::memcpy(r + size_offset, "> 2.1 GB", 8);
  } else {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, entry.size);
    (void)ec;  // a non-negative int32 always fits
    auto length = static_cast<std::size_t>(end - digits);
    std::memcpy(r + size_offset + size_width - length, digits, length);
  }

  const PackedTime& packed = entry.packed;
  char* date = r + date_offset;
  put_two_digits(date, packed[2]);
  date[2] = '.';
  put_two_digits(date + 3, packed[1]);
  date[5] = '.';
  put_two_digits(date + 6, (packed[0] + 80u) % 100u);
  date[8] = ' ';
  put_two_digits(date + 9, packed[3]);
  date[11] = ':';
  put_two_digits(date + 12, packed[4]);

  std::memset(r + name_offset, 0, name_length);
  std::memcpy(r + name_offset, entry.long_name.data(),
              std::min(entry.long_name.size(), name_length));
  std::memcpy(r + packed_offset, packed.data(), packed.size());
  std::memcpy(r, entry.short_name.data(), entry.short_name.size());
}

std::size_t list_dir_records(const SpoolDir& dir, int option, std::string_view pattern,
                             std::span<char> records) {
  return list_dir_records(dir, option, pattern, records, {});
}

std::size_t list_dir_records(const SpoolDir& dir, int option, std::string_view pattern,
                             std::span<char> records, std::span<RecordFacts> facts) {
  const std::size_t capacity = records.size() / dir_record_length;
  const bool with_facts = facts.size() >= capacity;
  constexpr std::uint32_t hidden_system = file_attr::hidden | file_attr::system;
  const bool directories = option % 2 != 0;
  std::size_t count = 0;
  DirSearch search;
  DirEntry entry;
  FindStatus status = dir_list(search, FindMode::start, dir, pattern, entry);
  while (status == FindStatus::delivered) {
    bool is_directory = (entry.attributes & file_attr::directory) != 0;
    bool take = directories ? is_directory && (entry.attributes & hidden_system) != hidden_system
                            : !is_directory;
    if (take) {
      ++count;
      if (count <= capacity) {
        write_dir_record(entry,
                         records.subspan((count - 1) * dir_record_length, dir_record_length));
        if (with_facts) {
          facts[count - 1] =
              RecordFacts{entry.time, entry.size64, entry.write_time, entry.write_time_nsec};
        }
      }
    }
    status = dir_list(search, FindMode::next, dir, pattern, entry);
  }
  (void)dir_list(search, FindMode::end, dir, pattern, entry);
  return count;
}

void sort_records(std::span<char> records, std::size_t record_length, std::size_t count,
                  std::size_t first_column, std::size_t last_column) {
  if (count < 2 || record_length < 1 || record_length > max_record_length) return;
  if (first_column < 1 || last_column < 1 || first_column > last_column) return;
  if (last_column > record_length) return;
  if (count > records.size() / record_length) return;

  // Pending ranges are disjoint and hold at least two records each, so count / 2 of them
  // is the most the stack ever holds.
  const std::size_t stack_capacity = count / 2 + 1;
  std::unique_ptr<Range[]> stack(new (std::nothrow) Range[stack_capacity]);
  if (!stack) return;

  char* base = records.data();
  const std::size_t key_offset = first_column - 1;
  const std::size_t key_length = last_column - first_column + 1;
  auto record = [&](std::int64_t number) {
    return base + static_cast<std::size_t>(number - 1) * record_length;
  };
  std::array<char, max_record_length> pivot;
  auto less_than_pivot = [&](std::int64_t number) {
    return std::memcmp(record(number) + key_offset, pivot.data() + key_offset, key_length) < 0;
  };
  auto pivot_less_than = [&](std::int64_t number) {
    return std::memcmp(pivot.data() + key_offset, record(number) + key_offset, key_length) < 0;
  };

  const auto last = static_cast<std::int64_t>(count);
  std::size_t pending = 0;
  stack[pending++] = Range{1, last};
  while (pending > 0) {
    const Range range = stack[--pending];
    std::memcpy(pivot.data(), record((range.left + range.right) / 2), record_length);
    std::int64_t i = range.left;
    std::int64_t j = range.right;
    do {
      while (less_than_pivot(i) && i < last) ++i;
      while (pivot_less_than(j) && j > 1) --j;
      if (i <= j) {
        if (i != j) taupp(static_cast<std::int64_t>(record_length), record(i), record(j));
        ++i;
        --j;
      }
    } while (i <= j);
    // The left part is partitioned before the right one, as the recursive form does: it
    // goes on top.
    if (i < range.right) stack[pending++] = Range{i, range.right};
    if (range.left < j) stack[pending++] = Range{range.left, j};
  }
}

bool age_order(std::span<const RecordFacts> facts, std::span<std::uint32_t> order) {
  const std::size_t count = order.size();
  if (count > facts.size() || count > UINT32_MAX) return false;
  // Sort keys of 12 bytes: the time as a big-endian unsigned number (sign bit flipped, so
  // that byte order is time order, 1969 included) and the record's index. sort_records moves
  // them exactly as it would move the records themselves under the same key.
  constexpr std::size_t key_record = 12;
  constexpr std::size_t time_bytes = 8;
  std::unique_ptr<char[]> keys(
      new (std::nothrow) char[std::max<std::size_t>(count, 1) * key_record]);
  if (!keys) return false;
  for (std::size_t k = 0; k < count; ++k) {
    char* key = keys.get() + k * key_record;
    std::uint64_t biased = static_cast<std::uint64_t>(facts[k].time) ^ (std::uint64_t{1} << 63);
    for (std::size_t b = 0; b < time_bytes; ++b) {
      key[b] = static_cast<char>((biased >> (8 * (time_bytes - 1 - b))) & 0xff);
    }
    const auto index = static_cast<std::uint32_t>(k);
    std::memcpy(key + time_bytes, &index, sizeof index);
  }
  sort_records(std::span<char>(keys.get(), count * key_record), key_record, count, 1, time_bytes);
  for (std::size_t k = 0; k < count; ++k) {
    std::memcpy(&order[k], keys.get() + k * key_record + time_bytes, sizeof order[k]);
  }
  return true;
}

void sort_dir_records_by_age(std::span<char> records, std::span<RecordFacts> facts,
                             std::size_t count) {
  if (count < 2 || count > records.size() / dir_record_length || count > facts.size()) return;
  std::unique_ptr<std::uint32_t[]> order(new (std::nothrow) std::uint32_t[count]);
  std::unique_ptr<char[]> sorted(new (std::nothrow) char[count * dir_record_length]);
  std::unique_ptr<RecordFacts[]> sorted_facts(new (std::nothrow) RecordFacts[count]);
  if (!order || !sorted || !sorted_facts) return;
  if (!age_order(facts, std::span<std::uint32_t>(order.get(), count))) return;
  char* base = records.data();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t index = order[k];
    std::memcpy(sorted.get() + k * dir_record_length, base + index * dir_record_length,
                dir_record_length);
    sorted_facts[k] = facts[index];
  }
  std::memcpy(base, sorted.get(), count * dir_record_length);
  std::copy(sorted_facts.get(), sorted_facts.get() + count, facts.begin());
}

void sort_dir_records(std::span<char> records, std::size_t count, int key, int reverse, int fold) {
  if (count > records.size() / dir_record_length) return;
  char* base = records.data();
  switch (key) {
    case dir_sort_key::long_name:
      if (fold % 2 != 0) {
        std::unique_ptr<char[]> saved(new (std::nothrow) char[count * name_length]);
        if (!saved && count > 0) return;
        for (std::size_t k = 0; k < count; ++k) {
          char* r = base + k * dir_record_length;
          std::memcpy(saved.get() + k * name_length, r + name_offset, name_length);
          KleGro(std::span<char>(r + name_offset, name_length));
          auto index = static_cast<std::uint32_t>(k);
          std::memcpy(r + fold_index_offset, &index, sizeof index);
        }
        sort_records(records, dir_record_length, count, 45, 300);
        for (std::size_t k = 0; k < count; ++k) {
          char* r = base + k * dir_record_length;
          std::uint32_t index = 0;
          std::memcpy(&index, r + fold_index_offset, sizeof index);
          std::memcpy(r + name_offset, saved.get() + std::size_t{index} * name_length, name_length);
          // The index stood over " HH:" of the date text; the packed hour restores it.
          r[fold_index_offset] = ' ';
          put_two_digits(r + fold_index_offset + 1,
                         static_cast<unsigned char>(r[packed_hour_offset]));
          r[fold_index_offset + 3] = ':';
        }
      } else {
        sort_records(records, dir_record_length, count, 45, 300);
      }
      break;
    case dir_sort_key::extension:
      sort_records(records, dir_record_length, count, 10, 12);
      break;
    case dir_sort_key::size:
      sort_records(records, dir_record_length, count, 14, 23);
      break;
    case dir_sort_key::date:
      sort_records(records, dir_record_length, count, 39, 44);
      break;
    default:
      break;
  }
  if (reverse % 2 != 0) {
    rec_reverse(base, static_cast<std::int64_t>(dir_record_length),
                static_cast<std::int64_t>(count));
  }
}

std::string_view record_long_name(std::span<const char> record) {
  if (record.size() < dir_record_length) return {};
  std::string_view field(record.data() + name_offset, name_length);
  return field.substr(0, field.find('\0'));
}

std::string_view record_short_name(std::span<const char> record) {
  if (record.size() < dir_record_length) return {};
  return std::string_view(record.data(), 12);
}

PackedTime record_packed_time(std::span<const char> record) {
  PackedTime packed{};
  if (record.size() >= dir_record_length) {
    std::memcpy(packed.data(), record.data() + packed_offset, packed.size());
  }
  return packed;
}

}  // namespace kwart
