// The sorted listing of hostile names. Input: a flag byte, then names separated by "/" (the
// one byte no name can hold), the last field being a search pattern. Each name becomes a
// file, or a directory where its bit of the flag byte is set, in an empty spool directory;
// then the directory is listed, the records sorted by every key, and the names given
// alternate names and matched against the pattern. The listing bytes are also sorted as
// records of a length and key columns that the input chooses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/alt_name.h"
#include "common/dir_list.h"
#include "fuzz_spool.h"
#include "server/dir_records.h"

namespace {

constexpr std::size_t max_names = 12;
constexpr std::size_t name_max = 255;
constexpr std::size_t record_room = 16;

void list_and_sort(const kwart::SpoolDir& dir, int option, std::string_view pattern) {
  using namespace kwart;
  std::vector<char> records(record_room * dir_record_length);
  const std::size_t listed = list_dir_records(dir, option, pattern, records);
  const std::size_t count = listed < record_room ? listed : record_room;
  for (int key = 0; key <= 5; ++key) {
    for (int reverse = 0; reverse <= 1; ++reverse) {
      sort_dir_records(records, count, key, reverse, key & 1);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::span<const char> record(records.data() + i * dir_record_length, dir_record_length);
    (void)record_long_name(record);
    (void)record_short_name(record);
    (void)record_packed_time(record);
  }
  sort_dir_records(records, count + 1, dir_sort_key::long_name, 0, 0);  // more than it holds
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  if (size < 1) return 0;
  const unsigned flags = data[0];
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  const fuzz::FuzzSpool& spool = fuzz::FuzzSpool::instance();
  spool.clear();

  auto fields = fuzz::split_fields(text, '/', max_names + 1);
  const std::string pattern(fields.back());
  fields.pop_back();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string name(fields[i].substr(0, fields[i].find('\0')).substr(0, name_max));
    if (name.empty() || name == "." || name == "..") continue;
    if (flags & (1u << (i % 8))) {
      ::mkdirat(spool.dir().fd(), name.c_str(), 0755);
    } else {
      const int fd = ::openat(spool.dir().fd(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)::write(fd, name.data(), name.size());
        ::close(fd);
      }
    }
    names.push_back(std::move(name));
  }

  for (int option : {0, 1}) {
    list_and_sort(spool.dir(), option, "*.*");
    list_and_sort(spool.dir(), option, pattern);
  }
  FileSearch search;
  ScanEntry entry;
  FindStatus status = file_scan(search, FindMode::start, spool.dir(), pattern, flags, entry);
  for (int k = 0; status == FindStatus::delivered && k < 64; ++k) {
    status = file_scan(search, FindMode::next, spool.dir(), pattern, flags, entry);
  }
  (void)file_scan(search, FindMode::end, spool.dir(), pattern, flags, entry);

  for (const std::string& name : names) {
    (void)alternate_name(name);
    (void)short_path_name(name);
    (void)is_valid_8_3_name(name);
    (void)short_name_field(name, false);
    (void)match_pattern(pattern, name);
    (void)file_info(spool.dir(), name);
    (void)file_size64(spool.dir(), name);
  }
  (void)alternate_name(text);
  (void)match_pattern(text, pattern);

  // The generic record sort with any shape.
  if (size >= 5) {
    std::vector<char> bytes(text.begin(), text.end());
    const std::size_t record_length = 1 + data[1] % 40;
    const std::size_t first = data[2] % 42;
    const std::size_t last = data[3] % 42;
    const std::size_t count = bytes.size() / record_length + (data[4] & 1);
    sort_records(bytes, record_length, count, first, last);
  }
  return 0;
}
