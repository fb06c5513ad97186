#include "common/ini_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::TempDir;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::set<std::string> entries_of(const TempDir& temp) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// --- leading integer -------------------------------------------------------------------------

TEST(LeadingInteger, TakesSignAndDigitsAfterBlanks) {
  struct Case {
    std::string_view text;
    std::int64_t expected;
  };
  static constexpr std::array kCases{
      Case{"12abc", 12},
      Case{"abc", 0},
      Case{"", 0},
      Case{"-42", -42},
      Case{"+7", 7},
      Case{"  \t 15 20", 15},
      Case{"- 5", 0},
      Case{"--5", 0},
      Case{"007", 7},
      Case{"1e5", 1},
      Case{"9223372036854775807", kMax},
      Case{"9223372036854775808", kMax},
      Case{"99999999999999999999999", kMax},
      Case{"-9223372036854775808", kMin},
      Case{"-9223372036854775809", kMin},
      Case{"-99999999999999999999999", kMin},
  };
  for (const auto& [text, expected] : kCases) {
    EXPECT_EQ(leading_integer(text), expected) << "text: \"" << text << "\"";
  }
}

// --- reading ---------------------------------------------------------------------------------

constexpr std::string_view kReadFile =
    "; leading comment\n"
    "Name=outside any section\n"
    "[Kwart]\n"
    "Name = Plotter 1 \t\n"
    "Quoted=\"  spaced  \"\n"
    "HalfQuote=\"abc\n"
    "Scale='1:50'\n"
    "Mixed='abc\"\n"
    "Lone='\n"
    "Twice=''x''\n"
    "Number=12abc\n"
    "Text=abc\n"
    "Negative= -42\n"
    "Plus=+7\n"
    "Empty=\n"
    "Huge=99999999999999999999\n"
    "Tiny=-99999999999999999999\n"
    "Dup=first\n"
    "  Indented  =  yes\n"
    ";Commented=1\n"
    "Dup=second\n"
    "NoEquals\n"
    "\n"
    "[ other ]\n"
    "Only=1\n"
    "[KWART]\n"
    "Late=from the repeated header\n"
    "Name=shadowed\n";

TEST(IniRead, ValuesByTheProfileRules) {
  struct Case {
    std::string_view name;
    std::string_view section;
    std::string_view key;
    std::string_view fallback;
    std::size_t buffer;
    std::string_view text;
    std::int64_t integer;
  };
  static constexpr std::array kCases{
      Case{"names ignore case, value trimmed", "KWART", "NAME", "fb", 256, "Plotter 1", 0},
      Case{"quotes removed, inner blanks kept", "kwart", "quoted", "fb", 256, "  spaced  ", 0},
      Case{"a lone quote stays", "kwart", "halfquote", "fb", 256, "\"abc", 0},
      Case{"single quotes removed too", "kwart", "scale", "fb", 256, "1:50", 1},
      Case{"quotes of two kinds stay", "kwart", "mixed", "fb", 256, "'abc\"", 0},
      Case{"one single quote alone stays", "kwart", "lone", "fb", 256, "'", 0},
      Case{"only one pair removed", "kwart", "twice", "fb", 256, "'x'", 0},
      Case{"leading digits", "Kwart", "Number", "fb", 256, "12abc", 12},
      Case{"no digits read as 0", "Kwart", "Text", "fb", 256, "abc", 0},
      Case{"negative number", "Kwart", "Negative", "fb", 256, "-42", -42},
      Case{"plus sign", "Kwart", "Plus", "fb", 256, "+7", 7},
      Case{"empty value: empty text, default number", "Kwart", "Empty", "fb", 256, "", -1},
      Case{"saturates at the top", "Kwart", "Huge", "fb", 256, "99999999999999999999", kMax},
      Case{"saturates at the bottom", "Kwart", "Tiny", "fb", 256, "-99999999999999999999", kMin},
      Case{"first of two keys wins", "Kwart", "Dup", "fb", 256, "first", 0},
      Case{"blanks around the key", "Kwart", "Indented", "fb", 256, "yes", 0},
      Case{"commented key is missing", "Kwart", "Commented", "fb", 256, "fb", -1},
      Case{"line without '=' is no key", "Kwart", "NoEquals", "fb", 256, "fb", -1},
      Case{"missing key", "Kwart", "Nothing", "fb", 256, "fb", -1},
      Case{"missing section", "Nosuch", "Name", "fb", 256, "fb", -1},
      Case{"key of another section", "Kwart", "Only", "fb", 256, "fb", -1},
      Case{"section name trimmed", "OTHER", "only", "fb", 256, "1", 1},
      Case{"repeated section header adds keys", "kwart", "late", "fb", 256,
           "from the repeated header", 0},
      Case{"text cut to buffer size - 1", "Kwart", "Name", "fb", 4, "Plo", 0},
      Case{"buffer of one gives nothing", "Kwart", "Name", "fb", 1, "", 0},
      Case{"buffer of zero gives nothing", "Kwart", "Name", "fb", 0, "", 0},
      Case{"default cut to buffer size - 1", "Kwart", "Nothing", "default", 4, "def", -1},
      Case{"default loses trailing blanks", "Kwart", "Nothing", "a b  ", 256, "a b", -1},
  };
  TempDir temp;
  SpoolDir dir = temp.spool();
  // Both line-end styles must read alike.
  for (const std::string& content :
       {std::string(kReadFile), replace_all(std::string(kReadFile), "\n", "\r\n")}) {
    temp.write("kwart.ini", content);
    const bool crlf = content.find('\r') != std::string::npos;
    for (const auto& [name, section, key, fallback, buffer, text, integer] : kCases) {
      EXPECT_EQ(ini_read_string(dir, "kwart.ini", section, key, fallback, buffer), text)
          << name << (crlf ? " (CRLF)" : " (LF)");
      EXPECT_EQ(ini_read_int(dir, "KWART.INI", section, key, -1), integer)
          << name << (crlf ? " (CRLF)" : " (LF)");
    }
  }
}

TEST(IniRead, MissingFileGivesDefaults) {
  TempDir temp;
  SpoolDir dir = temp.spool();
  EXPECT_EQ(ini_read_string(dir, "kwart.ini", "KWART", "COMMAND", "c:\\command.com", 1024),
            "c:\\command.com");
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTTIMER", 10), 10);
  EXPECT_FALSE(IniDocument::load(dir, "kwart.ini").value("KWART", "COMMAND"));
}

TEST(IniRead, SymbolicLinkIsNoFile) {
  TempDir temp;
  temp.write("real.ini", "[KWART]\nACTIVE=1\n");
  ASSERT_EQ(::symlink("real.ini", temp.file("kwart.ini").c_str()), 0);
  SpoolDir dir = temp.spool();
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "ACTIVE", 7), 7);
  EXPECT_EQ(ini_read_int(dir, "real.ini", "KWART", "ACTIVE", 7), 1);
}

TEST(IniRead, DocumentAnswersSeveralKeysFromOneLook) {
  TempDir temp;
  temp.write("T1.job", "[JOB]\r\nUSER=anna\r\nLENGTH=1200\r\n");
  SpoolDir dir = temp.spool();
  IniDocument job = IniDocument::load(dir, "t1.JOB");
  temp.write("T1.job", "");
  EXPECT_EQ(job.read_string("job", "user", "", 80), "anna");
  EXPECT_EQ(job.read_int("job", "length", 0), 1200);
}

// --- in-place replacement --------------------------------------------------------------------

TEST(IniReplace, KeepsEveryOtherLineExactly) {
  struct Case {
    std::string_view name;
    std::string_view before;
    std::string_view section;
    std::string_view key;
    std::optional<std::string_view> value;
    std::string_view after;
  };
  static constexpr std::array kCases{
      Case{"replaces in place, comments and blanks kept",
           "; top\n[A]\nx=1\n\n; note\n  Key = old ; no comment\ny=2\n\n[B]\nKey=b\n", "A", "KEY",
           "new", "; top\n[A]\nx=1\n\n; note\nKEY=new\ny=2\n\n[B]\nKey=b\n"},
      Case{"CRLF line ends kept", "[A]\r\nk=1\r\n\r\n[B]\r\nz=9\r\n", "A", "k", "2",
           "[A]\r\nk=2\r\n\r\n[B]\r\nz=9\r\n"},
      Case{"section name ignores case", "[kwart]\nactive=0\n", "KWART", "ACTIVE", "1",
           "[kwart]\nACTIVE=1\n"},
      Case{"last line without line end", "[A]\nk=1", "A", "k", "2", "[A]\nk=2"},
      Case{"first of two keys replaced", "[A]\nk=1\nk=2\n", "A", "k", "3", "[A]\nk=3\nk=2\n"},
      Case{"key in a repeated section replaced there", "[A]\nx=1\n[B]\n[A]\nk=1\n", "A", "k", "2",
           "[A]\nx=1\n[B]\n[A]\nk=2\n"},
      Case{"new key after the last non-blank line, CRLF", "[A]\r\nk=1\r\n\r\n\r\n[B]\r\nz=9\r\n",
           "A", "new", "v", "[A]\r\nk=1\r\nnew=v\r\n\r\n\r\n[B]\r\nz=9\r\n"},
      Case{"new key after a trailing comment", "[A]\nk=1\n; end of A\n\n[B]\n", "A", "n", "2",
           "[A]\nk=1\n; end of A\nn=2\n\n[B]\n"},
      Case{"new key in an empty section", "[A]\n[B]\nz=1\n", "A", "k", "v", "[A]\nk=v\n[B]\nz=1\n"},
      Case{"new key in the first of repeated sections", "[A]\nx=1\n[A]\ny=2\n", "a", "k", "v",
           "[A]\nx=1\nk=v\n[A]\ny=2\n"},
      Case{"new key after a last line without line end", "[A]\nk=1", "A", "n", "2",
           "[A]\nk=1\nn=2\n"},
      Case{"new section at the end", "[A]\nk=1\n", "B", "n", "2", "[A]\nk=1\n[B]\nn=2\n"},
      Case{"new section after a missing line end, CRLF", "[A]\r\nk=1", "B", "n", "2",
           "[A]\r\nk=1\r\n[B]\r\nn=2\r\n"},
      Case{"new section in empty content", "", "A", "k", "v", "[A]\nk=v\n"},
      Case{"same key outside any section untouched", "k=0\n[A]\n", "A", "k", "1",
           "k=0\n[A]\nk=1\n"},
      Case{"same key in another section untouched", "[B]\nk=0\n", "A", "k", "1",
           "[B]\nk=0\n[A]\nk=1\n"},
      Case{"quotes written as given", "[A]\n", "A", "k", "\"x y\"", "[A]\nk=\"x y\"\n"},
      Case{"empty value", "[A]\nk=1\n", "A", "k", "", "[A]\nk=\n"},
      Case{"removes the key line", "[A]\r\nx=1\r\nk=2\r\ny=3\r\n", "A", "K", std::nullopt,
           "[A]\r\nx=1\r\ny=3\r\n"},
      Case{"removes every line of the key", "[A]\nk=1\n[B]\nk=b\n[a]\nK=2\n", "A", "k",
           std::nullopt, "[A]\n[B]\nk=b\n[a]\n"},
      Case{"removing a missing key changes nothing", "[A]\nx=1\n", "A", "k", std::nullopt,
           "[A]\nx=1\n"},
      Case{"removing from a missing section changes nothing", "[B]\nk=1\n", "A", "k", std::nullopt,
           "[B]\nk=1\n"},
      Case{"refused: '=' in the key", "[A]\n", "A", "a=b", "1", "[A]\n"},
      Case{"refused: key that reads as a comment", "[A]\n", "A", ";k", "1", "[A]\n"},
      Case{"refused: empty key", "[A]\n", "A", "", "1", "[A]\n"},
      Case{"refused: ']' in the section", "[A]\n", "A]x", "k", "1", "[A]\n"},
      Case{"refused: line break in the value", "[A]\n", "A", "k", "1\n[B]", "[A]\n"},
      Case{"refused: blanks around the key", "[A]\n", "A", " k", "1", "[A]\n"},
      Case{"refused: key that begins with a byte-order mark", "[A]\n", "A", "\xEF\xBB\xBFk", "1",
           "[A]\n"},
  };
  for (const auto& [name, before, section, key, value, after] : kCases) {
    const std::string result = ini_replace(before, section, key, value);
    EXPECT_EQ(result, after) << name;
    // What was written is what a reader gets back.
    auto read = IniDocument::parse(result).value(section, key);
    if (!value) {
      EXPECT_FALSE(read) << name;
    } else if (result != before) {
      std::string_view expected = *value;
      if (expected.size() >= 2 && expected.front() == '"' && expected.back() == '"') {
        expected = expected.substr(1, expected.size() - 2);
      }
      EXPECT_EQ(read, std::string(expected)) << name;
    }
  }
}

TEST(IniReplace, ValueEndsAtZeroByte) {
  using namespace std::string_view_literals;
  EXPECT_EQ(ini_replace("[A]\n", "A", "k", "COM1:\0    "sv), "[A]\nk=COM1:\n");
}

// --- writing files ---------------------------------------------------------------------------

TEST(IniWrite, CreatesTheFile) {
  TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "ACTIVE", "1"));
  EXPECT_EQ(temp.read("kwart.ini"), "[KWART]\nACTIVE=1\n");
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "kwart", "active", 0), 1);
}

TEST(IniWrite, ReplacesInPlaceInTheFile) {
  TempDir temp;
  temp.write("kwart.ini",
             "; settings\r\n[KWART]\r\nNAME=Halle 2\r\nACTIVE=0\r\n\r\n[SERIALPORT]\r\n"
             "BAUDRATE=9600\r\n");
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "kwart", "active", "1"));
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "PLOTBYTES", "500"));
  EXPECT_EQ(temp.read("kwart.ini"),
            "; settings\r\n[KWART]\r\nNAME=Halle 2\r\nactive=1\r\nPLOTBYTES=500\r\n\r\n"
            "[SERIALPORT]\r\nBAUDRATE=9600\r\n");
}

TEST(IniWrite, ResolvesTheFileNameWithoutCase) {
  TempDir temp;
  temp.write("Kwart.INI", "[KWART]\nACTIVE=0\n");
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "ACTIVE", "1"));
  EXPECT_EQ(entries_of(temp), std::set<std::string>{"Kwart.INI"});
  EXPECT_EQ(temp.read("Kwart.INI"), "[KWART]\nACTIVE=1\n");
}

TEST(IniWrite, EveryReadSeesTheFileAsItIsNow) {
  TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "PLOTBYTES", "100"));
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTBYTES", 1), 100);
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "PLOTSECONDS", "20"));
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTBYTES", 1), 100);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTSECONDS", 1), 20);
  // Another process's change, made behind this one's back.
  temp.write("kwart.ini", "[KWART]\nPLOTBYTES=7\n");
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTBYTES", 1), 7);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTSECONDS", 1), 1);
}

TEST(IniWrite, RemovesTheKey) {
  TempDir temp;
  temp.write("kwart.ini", "[KWART]\nA=1\nB=2\n");
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "A", std::nullopt));
  EXPECT_EQ(temp.read("kwart.ini"), "[KWART]\nB=2\n");
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "A", -1), -1);
}

TEST(IniWrite, RemovingFromAMissingFileCreatesNothing) {
  TempDir temp;
  SpoolDir dir = temp.spool();
  EXPECT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "A", std::nullopt));
  EXPECT_TRUE(entries_of(temp).empty());
}

TEST(IniWrite, UnchangedValueLeavesTheFileAlone) {
  TempDir temp;
  temp.write("kwart.ini", "[KWART]\nACTIVE=1\n");
  struct stat before {};
  ASSERT_EQ(::stat(temp.file("kwart.ini").c_str(), &before), 0);
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", "ACTIVE", "1"));
  struct stat after {};
  ASSERT_EQ(::stat(temp.file("kwart.ini").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(IniWrite, RefusesWhatTheFileCouldNotGiveBack) {
  TempDir temp;
  temp.write("kwart.ini", "[KWART]\nACTIVE=1\n");
  SpoolDir dir = temp.spool();
  EXPECT_FALSE(ini_write_string(dir, "kwart.ini", "KWART", "ACTIVE", "1\r\nEVIL=1"));
  EXPECT_FALSE(ini_write_string(dir, "kwart.ini", "KWART", "A=B", "1"));
  EXPECT_FALSE(ini_write_string(dir, "kwart.ini", "", "ACTIVE", "1"));
  EXPECT_FALSE(ini_write_string(dir, "../kwart.ini", "KWART", "ACTIVE", "0"));
  EXPECT_EQ(temp.read("kwart.ini"), "[KWART]\nACTIVE=1\n");
}

TEST(IniWrite, LeavesASymbolicLinkAlone) {
  TempDir temp;
  temp.write("real.ini", "[KWART]\nACTIVE=1\n");
  ASSERT_EQ(::symlink("real.ini", temp.file("kwart.ini").c_str()), 0);
  SpoolDir dir = temp.spool();
  EXPECT_FALSE(ini_write_string(dir, "kwart.ini", "KWART", "ACTIVE", "0"));
  struct stat st {};
  ASSERT_EQ(::lstat(temp.file("kwart.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(temp.read("real.ini"), "[KWART]\nACTIVE=1\n");
}

// --- atomic replacement ----------------------------------------------------------------------

TEST(IniAtomic, FailedWriteKeepsThePreviousFile) {
  TempDir temp;
  const std::string old_content = "; keep me\n[KWART]\nCOMMAND=copy %d lpt2:\n";
  temp.write("kwart.ini", old_content);
  // The child may write no file beyond 64 bytes, so the replacement cannot be completed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    SpoolDir dir = temp.spool();
    bool ok = ini_write_string(dir, "kwart.ini", "KWART", "COMMAND", std::string(1000, 'x'));
    ::_exit(ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report its failure";
  EXPECT_EQ(temp.read("kwart.ini"), old_content);
  EXPECT_EQ(entries_of(temp), std::set<std::string>{"kwart.ini"}) << "no temporary file left";
}

TEST(IniAtomic, DirectoryUnderTheNameIsNotReplaced) {
  TempDir temp;
  ASSERT_EQ(::mkdir(temp.file("kwart.ini").c_str(), 0755), 0);
  temp.write("kwart.ini/inside", "data");
  SpoolDir dir = temp.spool();
  EXPECT_FALSE(ini_write_string(dir, "kwart.ini", "KWART", "ACTIVE", "1"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.file("kwart.ini")));
  EXPECT_EQ(temp.read("kwart.ini/inside"), "data");
  EXPECT_EQ(entries_of(temp), std::set<std::string>{"kwart.ini"});
}

TEST(IniAtomic, ReaderNeverSeesAPartialFile) {
  TempDir temp;
  const std::string short_value(5000, 'a');
  const std::string long_value(9000, 'b');
  auto whole_file = [](const std::string& value) {
    return "[KWART]\nVALUE=" + value + "\nEND=1\n";
  };
  const std::string short_file = whole_file(short_value);
  const std::string long_file = whole_file(long_value);
  temp.write("kwart.ini", short_file);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SpoolDir dir = temp.spool();
    for (int round = 0; round < 40; ++round) {
      const std::string& value = round % 2 == 0 ? long_value : short_value;
      if (!ini_write_string(dir, "kwart.ini", "KWART", "VALUE", value)) ::_exit(1);
    }
    ::_exit(0);
  }
  SpoolDir dir = temp.spool();
  int status = 0;
  int torn = 0;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    auto content = dir.read_file("kwart.ini");
    if (!content || (*content != short_file && *content != long_file)) ++torn;
    if (done == child) break;
    ASSERT_EQ(done, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(temp.read("kwart.ini"), short_file);
}

// --- binary records --------------------------------------------------------------------------

TEST(IniStruct, HexPairsFollowedByChecksum) {
  static constexpr std::array<std::uint8_t, 3> kBytes{0x01, 0xAB, 0xFF};
  // 0x01 + 0xAB + 0xFF = 0x1AB, so the checksum byte is 0xAB.
  EXPECT_EQ(encode_struct(kBytes), "01ABFFAB");
  EXPECT_EQ(encode_struct({}), "00");
}

TEST(IniStruct, DecodeChecksTheText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool valid;
  };
  static constexpr std::array kCases{
      Case{"upper case", "01ABFFAB", true},      Case{"lower case", "01abffab", true},
      Case{"wrong checksum", "01ABFFAC", false}, Case{"odd length", "01ABFFA", false},
      Case{"not hex", "01AGFFAB", false},        Case{"empty", "", false},
      Case{"only the checksum", "00", true},
  };
  for (const auto& [name, text, valid] : kCases) {
    EXPECT_EQ(decode_struct(text).has_value(), valid) << name;
  }
  EXPECT_EQ(decode_struct("01abffab"), (std::vector<std::uint8_t>{0x01, 0xAB, 0xFF}));
}

TEST(IniStruct, RoundTripThroughTheFile) {
  std::vector<std::uint8_t> record(256);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(255 - i);
  TempDir temp;
  temp.write("kwart.ini", "[KWART]\nWINSPOOL_DEVNAM=Plotter\n");
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_struct(dir, "kwart.ini", "KWART", "WINSPOOL_DEVMOD", record));
  std::string text = ini_read_string(dir, "kwart.ini", "KWART", "WINSPOOL_DEVMOD", "", 4096);
  EXPECT_EQ(text.size(), 2 * record.size() + 2);
  EXPECT_EQ(decode_struct(text), record);
  EXPECT_EQ(ini_read_string(dir, "kwart.ini", "KWART", "WINSPOOL_DEVNAM", "", 256), "Plotter");
}

TEST(IniStruct, EmptyDataRemovesTheKey) {
  TempDir temp;
  temp.write("kwart.ini", "[KWART]\nWINSPOOL_DEVMOD=01ABFFAB\nNAME=x\n");
  SpoolDir dir = temp.spool();
  ASSERT_TRUE(ini_write_struct(dir, "kwart.ini", "KWART", "WINSPOOL_DEVMOD", {}));
  EXPECT_EQ(temp.read("kwart.ini"), "[KWART]\nNAME=x\n");
}

}  // namespace
}  // namespace kwart

namespace kwart {
namespace {

TEST(IniRead, AByteOrderMarkDoesNotHideTheFirstSection) {
  IniDocument doc = IniDocument::parse("\xEF\xBB\xBF[KWART]\r\nNAME=Halle 2\r\n");
  EXPECT_EQ(doc.value("KWART", "NAME"), "Halle 2");
  EXPECT_EQ(ini_replace("\xEF\xBB\xBF[KWART]\nA=1\n", "KWART", "A", "2"),
            "\xEF\xBB\xBF[KWART]\nA=2\n");
}

}  // namespace
}  // namespace kwart
