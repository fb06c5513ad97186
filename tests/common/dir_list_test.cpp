#include "common/dir_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace kwart {
namespace {

std::string field_text(const ShortNameField& field) {
  return std::string(field.data(), 12);
}

std::map<std::string, DirEntry> list_all(const SpoolDir& dir, std::string_view pattern) {
  std::map<std::string, DirEntry> entries;
  DirSearch search;
  DirEntry entry;
  FindStatus status = dir_list(search, FindMode::start, dir, pattern, entry);
  while (status == FindStatus::delivered) {
    entries[entry.long_name] = entry;
    status = dir_list(search, FindMode::next, dir, pattern, entry);
  }
  EXPECT_FALSE(search.state.is_open());
  return entries;
}

void make_sparse(const test::TempDir& temp, std::string_view name, off_t size) {
  int fd = ::open(temp.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

std::time_t local_epoch(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(DirList, ShortNameFieldsOfDeliveredEntries) {
  struct Row {
    std::string_view name;
    std::string_view field;
  };
  static constexpr std::array rows = {
      Row{"Plot1.plt", "PLOT1   .PLT"},
      Row{"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      Row{"README", "README      "},
      Row{"ab.c", "AB      .C  "},
      Row{"verylongname.job", "VERYLO~1.JOB"},  // 13 or more characters: the alternate name
      Row{"ABCDEFGHIJKLMN", "ABCDEF~1    "},
      Row{"Plotauftrag 1.plt", "PLOTAU~1.PLT"},  // a blank
      Row{"x.html", "X~1     .HTM"},
      Row{".profile", "PROFIL~1    "},  // a dot file
      Row{".ab", "        .AB "},       // a dot file that is a valid short name
      Row{"..job", "_~1     .JOB"},     // dots and an extension keep the extension
      Row{"...log", "_~1     .LOG"},
      Row{"M\xc3\xbcller.plt", "M_LLER~1.PLT"},
  };
  test::TempDir temp;
  for (const auto& row : rows) temp.write(row.name, "x");
  auto entries = list_all(temp.spool(), "*.*");
  ASSERT_EQ(entries.size(), rows.size());
  for (const auto& [name, field] : rows) {
    ASSERT_TRUE(entries.contains(std::string(name))) << name;
    EXPECT_EQ(field_text(entries[std::string(name)].short_name), field) << name;
  }
}

TEST(DirList, DotDirectoriesKeepTheirPlainShortForm) {
  EXPECT_EQ(field_text(short_name_field(".", true)), ".           ");
  EXPECT_EQ(field_text(short_name_field("..", true)), "..          ");
  EXPECT_EQ(field_text(short_name_field("..", false)), "        ..  ");
}

TEST(DirList, DeliversFilesAndDirectoriesButNeverLinksOrOddEntries) {
  test::TempDir temp;
  temp.write("T1.PLT", "plot");
  temp.write(".hidden", "");
  ASSERT_EQ(::mkdir(temp.file("Sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp.file(".cache").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/etc/passwd", temp.file("LINK.PLT").c_str()), 0);
  ASSERT_EQ(::symlink(temp.path().c_str(), temp.file("LINKDIR").c_str()), 0);
  ASSERT_EQ(::symlink("missing", temp.file("DANGLING.PLT").c_str()), 0);
  ASSERT_EQ(::mkfifo(temp.file("FIFO.PLT").c_str(), 0644), 0);
  temp.write("bad\x01name.plt", "x");  // a control character: never an entry

  struct Row {
    std::string_view name;
    std::uint32_t attributes;
  };
  static constexpr std::array rows = {
      Row{"T1.PLT", file_attr::archive},
      Row{".hidden", file_attr::archive | file_attr::hidden},
      Row{"Sub", file_attr::directory},
      Row{".cache", file_attr::directory | file_attr::hidden},
  };
  auto entries = list_all(temp.spool(), "*.*");
  EXPECT_EQ(entries.size(), rows.size());
  for (const auto& [name, attributes] : rows) {
    ASSERT_TRUE(entries.contains(std::string(name))) << name;
    EXPECT_EQ(entries[std::string(name)].attributes, attributes) << name;
  }
  // Named without wildcards, a link or a pipe is not found either.
  for (std::string_view name : {"LINK.PLT", "link.plt", "LINKDIR", "FIFO.PLT", "bad\x01name.plt"}) {
    EXPECT_TRUE(list_all(temp.spool(), name).empty()) << name;
  }
}

TEST(DirList, SizeIsTheLow32BitsAndFullSizeIsKept) {
  test::TempDir temp;
  temp.write("small.plt", std::string(1234, 'x'));
  make_sparse(temp, "big.plt", off_t{3} << 30);
  make_sparse(temp, "huge.plt", (off_t{4} << 30) + 5);
  auto entries = list_all(temp.spool(), "*.*");
  EXPECT_EQ(entries["small.plt"].size, 1234);
  EXPECT_EQ(entries["big.plt"].size, -1073741824);
  EXPECT_EQ(entries["big.plt"].size64, std::int64_t{3} << 30);
  EXPECT_EQ(entries["huge.plt"].size, 5);
  EXPECT_EQ(entries["huge.plt"].size64, (std::int64_t{4} << 30) + 5);
}

TEST(DirList, PackedTimeIsLocalLastWriteTime) {
  test::TempDir temp;
  temp.write("T1.PLT", "x");
  temp.set_mtime("T1.PLT", 2024, 3, 5, 9, 7, 30);
  auto entries = list_all(temp.spool(), "T1.PLT");
  EXPECT_EQ(entries["T1.PLT"].packed, (PackedTime{44, 3, 5, 9, 7, 30}));
}

TEST(DirList, PackFileTimeChoosesBirthTimeForDirectoriesOnly) {
  const std::int64_t written = local_epoch(2024, 3, 5, 9, 7, 30);
  const std::int64_t born = local_epoch(2001, 12, 31, 23, 59, 58);
  struct Row {
    std::string_view name;
    std::uint32_t attributes;
    std::int64_t birth;
    PackedTime packed;
  };
  const std::array rows = {
      Row{"directory with a birth time", file_attr::directory, born, {21, 12, 31, 23, 59, 58}},
      Row{"directory with a zero birth time", file_attr::directory, 0, {44, 3, 5, 9, 7, 30}},
      Row{"file with a birth time", file_attr::archive, born, {44, 3, 5, 9, 7, 30}},
  };
  for (const auto& [name, attributes, birth, packed] : rows) {
    FindRecord record;
    record.attributes = attributes;
    record.birth_time = birth;
    record.write_time = written;
    EXPECT_EQ(pack_file_time(record), packed) << name;
  }
  FindRecord early;
  early.write_time = local_epoch(1979, 6, 1, 12, 0, 0);
  EXPECT_EQ(pack_file_time(early), (PackedTime{0, 1, 1, 0, 0, 0}))
      << "years before 1980 are held at its first moment";
}

TEST(DirList, PatternsMatchWindowsStyleWithoutRegardToCase) {
  test::TempDir temp;
  for (std::string_view name : {"T1.PLT", "t2.plt", "T10.PLT", "T1.job", "README", "a.b.c"}) {
    temp.write(name, "x");
  }
  struct Row {
    std::string_view pattern;
    std::string_view names;  // delivered names, sorted, separated by blanks
  };
  static constexpr std::array rows = {
      Row{"*.*", "README T1.PLT T1.job T10.PLT a.b.c t2.plt"},
      Row{"*", "README T1.PLT T1.job T10.PLT a.b.c t2.plt"},
      Row{"*.plt", "T1.PLT T10.PLT t2.plt"},
      Row{"T?.PLT", "T1.PLT t2.plt"},
      Row{"t1.*", "T1.PLT T1.job"},
      Row{"README.*", "README"},
      Row{"*.", "README"},
      Row{"*.c", "a.b.c"},
      Row{"t1.plt", "T1.PLT"},  // no wildcards: the one entry, found in other case
      Row{"T1.JOB", "T1.job"},
      Row{"nothing.xyz", ""},
      Row{"*.xyz", ""},
  };
  SpoolDir dir = temp.spool();
  for (const auto& [pattern, names] : rows) {
    std::string got;
    for (const auto& [name, entry] : list_all(dir, pattern)) got += (got.empty() ? "" : " ") + name;
    EXPECT_EQ(got, names) << pattern;
  }
}

TEST(DirList, StartFailsWithStatus2) {
  test::TempDir temp;
  temp.write("T1.PLT", "x");
  SpoolDir dir = temp.spool();
  struct Row {
    std::string_view pattern;
  };
  static constexpr std::array rows = {
      Row{""},       Row{"nothing.xyz"}, Row{"*.xyz"},
      Row{"../*.*"}, Row{"sub/T1.PLT"},  Row{"..\\T1.PLT"},
  };
  for (const auto& [pattern] : rows) {
    DirSearch search;
    DirEntry entry;
    EXPECT_EQ(dir_list(search, FindMode::start, dir, pattern, entry), FindStatus::not_started)
        << pattern;
    EXPECT_FALSE(search.state.is_open()) << pattern;
  }
  test::TempDir empty;
  DirSearch search;
  DirEntry entry;
  EXPECT_EQ(dir_list(search, FindMode::start, empty.spool(), "*.*", entry),
            FindStatus::not_started);
  SpoolDir unopened;
  EXPECT_EQ(dir_list(search, FindMode::start, unopened, "*.*", entry), FindStatus::not_started);
}

TEST(DirList, ModesOpenDeliverAndClose) {
  test::TempDir temp;
  temp.write("A.PLT", "x");
  temp.write("B.PLT", "x");
  SpoolDir dir = temp.spool();
  DirSearch search;
  DirEntry entry;
  ASSERT_EQ(dir_list(search, FindMode::start, dir, "*.*", entry), FindStatus::delivered);
  EXPECT_TRUE(search.state.is_open());
  EXPECT_EQ(dir_list(search, static_cast<FindMode>(7), dir, "*.*", entry), FindStatus::failed);
  EXPECT_TRUE(search.state.is_open()) << "an unknown mode leaves the search";
  ASSERT_EQ(dir_list(search, FindMode::next, dir, "*.*", entry), FindStatus::delivered);
  EXPECT_EQ(dir_list(search, FindMode::next, dir, "*.*", entry), FindStatus::no_more);
  EXPECT_FALSE(search.state.is_open());
  EXPECT_EQ(dir_list(search, FindMode::next, dir, "*.*", entry), FindStatus::failed);
  EXPECT_EQ(dir_list(search, FindMode::end, dir, "*.*", entry), FindStatus::delivered);

  // A start closes the open search and begins anew.
  ASSERT_EQ(dir_list(search, FindMode::start, dir, "A.PLT", entry), FindStatus::delivered);
  ASSERT_EQ(dir_list(search, FindMode::start, dir, "B.PLT", entry), FindStatus::delivered);
  EXPECT_EQ(entry.long_name, "B.PLT");
  EXPECT_EQ(dir_list(search, FindMode::next, dir, "B.PLT", entry), FindStatus::no_more);
  ASSERT_EQ(dir_list(search, FindMode::start, dir, "*.*", entry), FindStatus::delivered);
  EXPECT_EQ(dir_list(search, FindMode::end, dir, "*.*", entry), FindStatus::delivered);
  EXPECT_FALSE(search.state.is_open());
}

TEST(FileScan, MaskSelectsByAttributes) {
  test::TempDir temp;
  temp.write("T1.PLT", "x");
  ASSERT_EQ(::mkdir(temp.file("Sub").c_str(), 0755), 0);
  SpoolDir dir = temp.spool();
  struct Row {
    std::uint32_t mask;
    std::string_view names;
    FindStatus start;
  };
  static constexpr std::array rows = {
      Row{0, "Sub T1.PLT", FindStatus::delivered},
      Row{file_attr::directory, "Sub", FindStatus::delivered},
      Row{file_attr::archive, "T1.PLT", FindStatus::delivered},
      Row{file_attr::hidden, "", FindStatus::no_more},  // ran out while skipping
  };
  for (const auto& [mask, names, start] : rows) {
    FileSearch search;
    ScanEntry entry;
    std::map<std::string, std::uint16_t> got;
    FindStatus status = file_scan(search, FindMode::start, dir, "*.*", mask, entry);
    EXPECT_EQ(status, start) << mask;
    while (status == FindStatus::delivered) {
      got[entry.name] = entry.attributes;
      status = file_scan(search, FindMode::next, dir, "", 0, entry);
    }
    EXPECT_EQ(status, FindStatus::no_more) << mask;
    std::string list;
    for (const auto& [name, attributes] : got) {
      list += (list.empty() ? "" : " ") + name;
      if (mask != 0) {
        EXPECT_NE(attributes & mask, 0u) << name;
      }
    }
    EXPECT_EQ(list, names) << mask;
    EXPECT_EQ(file_scan(search, FindMode::next, dir, "", 0, entry), FindStatus::invalid_handle);
  }
}

TEST(FileScan, GivesTheAlternateNameOfNamesThatAreNotShortNames) {
  struct Row {
    std::string_view name;
    std::string_view scanned;
  };
  static constexpr std::array rows = {
      Row{"Plotauftrag 1.plt", "PLOTAU~1.PLT"}, Row{"verylongname.job", "VERYLO~1.JOB"},
      Row{"Plot1.plt", "Plot1.plt"},
      Row{"M\xc3\xbcll.plt", "M\xc3\xbcll.plt"},  // non-ASCII but of short-name lengths
  };
  for (const auto& [name, scanned] : rows) {
    test::TempDir temp;
    temp.write(name, "12345");
    temp.set_mtime(name, 2024, 3, 5, 9, 7, 30);
    FileSearch search;
    ScanEntry entry;
    ASSERT_EQ(file_scan(search, FindMode::start, temp.spool(), name, 0, entry),
              FindStatus::delivered)
        << name;
    EXPECT_EQ(entry.name, scanned) << name;
    EXPECT_EQ(entry.info.size, 5) << name;
    const auto& i = entry.info;
    EXPECT_EQ((std::array{i.year, i.month, i.day, i.hour, i.minute, i.second}),
              (std::array<std::int16_t, 6>{2024, 3, 5, 9, 7, 30}))
        << name;
  }
}

TEST(FileInfo, LooksUpNamesOfTheSpoolDirectoryWithoutRegardToCase) {
  test::TempDir temp;
  temp.write("T1.PLT", std::string(1234, 'x'));
  temp.set_mtime("T1.PLT", 2024, 3, 5, 9, 7, 30);
  make_sparse(temp, "BIG.PLT", off_t{3} << 30);
  ASSERT_EQ(::symlink(temp.file("T1.PLT").c_str(), temp.file("LINK.PLT").c_str()), 0);
  SpoolDir dir = temp.spool();
  struct Row {
    std::string_view name;
    std::int32_t size;
    std::int64_t size64;
    bool found;
  };
  static constexpr std::array rows = {
      Row{"T1.PLT", 1234, 1234, true},
      Row{"t1.plt", 1234, 1234, true},
      Row{"BIG.PLT", -1073741824, std::int64_t{3} << 30, true},
      Row{"missing.plt", -1, -1, false},
      Row{"LINK.PLT", -1, -1, false},
      Row{"../T1.PLT", -1, -1, false},
  };
  for (const auto& [name, size, size64, found] : rows) {
    EXPECT_EQ(file_size(dir, name), size) << name;
    EXPECT_EQ(file_size64(dir, name), size64) << name;
    EXPECT_EQ(file_info(dir, name).has_value(), found) << name;
    EXPECT_EQ(file_datetime(dir, name).has_value(), found) << name;
  }
  EXPECT_EQ(file_datetime(dir, "t1.PLT"), (PackedTime{44, 3, 5, 9, 7, 30}));
  EXPECT_EQ(file_datetime(dir, "missing.plt").value_or(PackedTime{}), PackedTime{});
}

TEST(VolumeReady, RelativeRootsPassAndMissingVolumesFail) {
  EXPECT_NE(volume_ready("/"), drive_type::unknown);
  EXPECT_EQ(volume_ready("*.*"), drive_type::no_root_dir);
  EXPECT_EQ(volume_ready(""), drive_type::no_root_dir);
  EXPECT_EQ(volume_ready("/no/such/volume/here"), drive_type::unknown);
  test::TempDir temp;
  EXPECT_NE(volume_ready(temp.spool()), drive_type::unknown);
  EXPECT_EQ(volume_ready(SpoolDir{}), drive_type::unknown);
}

}  // namespace
}  // namespace kwart
