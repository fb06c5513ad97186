#include "common/text_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "common/error_log.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using namespace std::literals;

std::string field(std::string_view content, std::size_t length, char pad = ' ') {
  std::string text(content);
  text.resize(length, pad);
  return text;
}

TEST(TextSearch, FirstAndLastOccurrence) {
  struct Row {
    std::string_view name;
    std::string_view text;
    std::string_view pattern;
    int first;
    int last;
  };
  static constexpr std::array rows = {
      Row{"repeated", "ABCABC", "BC", 2, 5},
      Row{"case-sensitive", "ABC", "b", 0, 0},
      Row{"pattern longer than text", "ABC", "ABCD", 0, 0},
      Row{"empty text", "", "A", 0, 0},
      Row{"empty pattern", "ABC", "", 0, 0},
      Row{"no dot in blank-padded name", "README      ", ".", 0, 0},
      Row{"dot in blank-padded name", "AB.TXT      ", ".", 3, 3},
      Row{"several dots", "A.B.C", ".", 2, 4},
      Row{"overlapping matches", "AAAA", "AA", 1, 3},
      Row{"whole text", "ABC", "ABC", 1, 1},
      Row{"at the very end", "XXXYZ", "YZ", 4, 4},
      Row{"zero byte in a platform name", "T1.PLT\0\0\0"sv, "\0"sv, 7, 9},
      Row{"blanks are plain characters", "A B  ", " ", 2, 5},
  };
  for (const auto& [name, text, pattern, first, last] : rows) {
    EXPECT_EQ(nsuche(text, pattern), first) << name;
    EXPECT_EQ(nsuche_H(text, pattern), last) << name;
    EXPECT_EQ(nsuche(text.data(), static_cast<int>(text.size()), pattern.data(),
                     static_cast<int>(pattern.size())),
              first)
        << name;
    EXPECT_EQ(nsuche_H(text.data(), static_cast<int>(text.size()), pattern.data(),
                       static_cast<int>(pattern.size())),
              last)
        << name;
  }
}

TEST(TextSearch, ExplicitLengthsLimitTheSearch) {
  const char text[] = "ABCABC";
  EXPECT_EQ(nsuche(text, 4, "BC", 2), 2);
  EXPECT_EQ(nsuche_H(text, 4, "BC", 2), 2);  // the second BC lies beyond n
  EXPECT_EQ(nsuche(text, 6, "BCX", 2), 2);   // only m characters of the pattern count
  EXPECT_EQ(nsuche(text, 0, "A", 1), 0);
  EXPECT_EQ(nsuche_H(text, 6, "A", 0), 0);
}

TEST(TextSearch, NegativeLengthsAndNullTextsFindNothing) {
  struct Row {
    std::string_view name;
    const char* text;
    int n;
    const char* pattern;
    int m;
  };
  static constexpr std::array rows = {
      Row{"negative text length", "ABC", -1, "A", 1},
      Row{"negative pattern length", "ABC", 3, "A", -1},
      Row{"null text", nullptr, 3, "A", 1},
      Row{"null pattern", "ABC", 3, nullptr, 1},
  };
  for (const auto& [name, text, n, pattern, m] : rows) {
    EXPECT_EQ(nsuche(text, n, pattern, m), 0) << name;
    EXPECT_EQ(nsuche_H(text, n, pattern, m), 0) << name;
  }
}

TEST(CaseConversion, KleGroStopsAtTheFirstZeroByte) {
  std::string name = field("plot_a1.plt", 256, '\0');
  KleGro(name);
  EXPECT_EQ(name, field("PLOT_A1.PLT", 256, '\0'));

  std::string embedded = "a\0b"s;
  KleGro(embedded);
  EXPECT_EQ(embedded, "A\0b"s);

  std::string lower_case = "AB\0CD"s;
  GroKleGro(lower_case, 1);
  EXPECT_EQ(lower_case, "ab\0CD"s);
}

TEST(CaseConversion, ModeParityChoosesTheDirection) {
  struct Row {
    std::int32_t mode;
    std::string_view expected;
  };
  static constexpr std::array rows = {
      Row{0, "MIXED \xC4\xD6 1"},  Row{1, "mixed \xE4\xF6 1"},  Row{2, "MIXED \xC4\xD6 1"},
      Row{-1, "mixed \xE4\xF6 1"}, Row{-2, "MIXED \xC4\xD6 1"}, Row{7, "mixed \xE4\xF6 1"},
  };
  for (const auto& [mode, expected] : rows) {
    std::string text = "MiXeD \xE4\xD6 1";
    GroKleGro(text, mode);
    EXPECT_EQ(text, expected) << "mode " << mode;
  }
}

TEST(CaseConversion, EmptyTextIsLeftAlone) {
  std::string text = "abc";
  KleGro(std::span<char>(text.data(), 0));
  GroKleGro(std::span<char>(text.data(), 0), 0);
  EXPECT_EQ(text, "abc");
}

TEST(CaseConversion, Code1252TablesForEveryByte) {
  // The letter pairs of the platform's tables; every other byte has no case.
  std::array<int, 256> upper{};
  std::array<int, 256> lower{};
  for (int b = 0; b < 256; ++b) upper[b] = lower[b] = b;
  auto pair = [&](int small, int capital) {
    upper[small] = capital;
    lower[capital] = small;
  };
  for (int b = 'a'; b <= 'z'; ++b) pair(b, b - 0x20);
  for (int b = 0xE0; b <= 0xFE; ++b) {
    if (b != 0xF7) pair(b, b - 0x20);
  }
  pair(0x9A, 0x8A);  // š Š
  pair(0x9C, 0x8C);  // œ Œ
  pair(0x9E, 0x8E);  // ž Ž
  pair(0xFF, 0x9F);  // ÿ Ÿ

  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(static_cast<unsigned char>(upper_1252(c)), upper[b]) << "byte " << b;
    EXPECT_EQ(static_cast<unsigned char>(lower_1252(c)), lower[b]) << "byte " << b;
  }
  // Spot checks that the table above cannot get wrong by itself.
  EXPECT_EQ(upper_1252('\xDF'), '\xDF');  // ß
  EXPECT_EQ(upper_1252('\xB5'), '\xB5');  // µ
  EXPECT_EQ(upper_1252('\xF7'), '\xF7');  // ÷
  EXPECT_EQ(lower_1252('\xD7'), '\xD7');  // ×
  EXPECT_EQ(upper_1252('\xE4'), '\xC4');  // ä Ä
}

TEST(CaseConversion, WholeStringsConvertEveryByte) {
  EXPECT_EQ(upper_1252("c:\\command.com /c copy %d lpt2:"), "C:\\COMMAND.COM /C COPY %D LPT2:");
  EXPECT_EQ(upper_1252("gr\xFC\xDF\0e"sv), "GR\xDC\xDF\0E"s);
  EXPECT_EQ(upper_1252(""), "");
}

TEST(AsciiFold, OnlyAsciiLettersFold) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  static constexpr std::array rows = {
      Row{"T1.PLT", "t1.plt", true},
      Row{"--------- Stop", "--------- STOP", true},
      Row{"", "", true},
      Row{"T1.PLT", "T1.PL", false},
      Row{"\xE4.plt", "\xC4.PLT", false},  // ä and Ä are different bytes here
      Row{"[", "{", false},                // no folding outside the letters
      Row{"@", "`", false},
  };
  for (const auto& [a, b, equal] : rows) {
    EXPECT_EQ(equal_fold_ascii(a, b), equal) << a << " / " << b;
    EXPECT_EQ(equal_fold_ascii(b, a), equal) << b << " / " << a;
  }
  EXPECT_EQ(fold_ascii("Plot\xE4z.plt"), "PLOT\xE4Z.PLT");
  EXPECT_EQ(fold_ascii('q'), 'Q');
  EXPECT_EQ(fold_ascii('\xFC'), '\xFC');
}

TEST(TextLength, TrimlenIgnoresTrailingBlanksAndZeroBytes) {
  struct Row {
    std::string_view name;
    std::string_view text;
    int length;
  };
  static constexpr std::array rows = {
      Row{"blank-padded", "AB  ", 2},
      Row{"zero-padded", "AB\0\0"sv, 2},
      Row{"mixed padding", "AB \0 \0"sv, 2},
      Row{"only blanks", "    ", 0},
      Row{"only zero bytes", "\0\0\0"sv, 0},
      Row{"empty", "", 0},
      Row{"inner blank kept", "A B ", 3},
      Row{"leading zero byte kept", "\0AB"sv, 3},
      Row{"full", "ABCD", 4},
  };
  for (const auto& [name, text, length] : rows) {
    EXPECT_EQ(text_trimlen(text), length) << name;
    EXPECT_EQ(trim_right(text), text.substr(0, static_cast<std::size_t>(length))) << name;
  }
}

TEST(TextLength, ZeroTerminatedNameInAField) {
  struct Row {
    std::string_view name;
    std::string_view text;
    int length;
  };
  static constexpr std::array rows = {
      Row{"terminated", "ABC\0\0"sv, 3},
      Row{"no zero byte", "ABC  ", 5},
      Row{"empty name", "\0ABC"sv, 0},
      Row{"empty field", "", 0},
      Row{"first zero byte counts", "A\0B\0"sv, 1},
  };
  for (const auto& [name, text, length] : rows) EXPECT_EQ(zstr_len(text), length) << name;
}

TEST(TextFill, SetsTheFirstPositionsOnly) {
  struct Row {
    int n;
    std::string_view expected;
  };
  static constexpr std::array rows = {
      Row{3, "---de"}, Row{0, "abcde"}, Row{-2, "abcde"}, Row{5, "-----"}, Row{9, "-----"},
  };
  for (const auto& [n, expected] : rows) {
    std::string text = "abcde";
    text_fill(text, n, '-');
    EXPECT_EQ(text, expected) << "n " << n;
  }
}

TEST(CstrCopy, CopiesUpToTheZeroByteAndLeavesTheRest) {
  std::string target(10, '#');
  EXPECT_EQ(cstr_copy("T1.PLT", target), 6);
  EXPECT_EQ(target, "T1.PLT####");

  std::string small(3, '#');
  EXPECT_EQ(cstr_copy("T1.PLT", small), 3);
  EXPECT_EQ(small, "T1.");

  std::string untouched(4, '#');
  EXPECT_EQ(cstr_copy(nullptr, untouched), 0);
  EXPECT_EQ(cstr_copy("", untouched), 0);
  EXPECT_EQ(untouched, "####");
}

TEST(CstrCopy, CopiesAtMost256Characters) {
  const std::string source(300, 'x');
  std::string target(300, '#');
  EXPECT_EQ(cstr_copy(source.c_str(), target), 256);
  EXPECT_EQ(target, std::string(256, 'x') + std::string(44, '#'));
}

TEST(MemMove, OverlappingAreasMoveAsThroughACopy) {
  struct Row {
    std::string_view name;
    std::string_view before;
    std::size_t from;  // 1-based positions
    std::size_t to;
    std::size_t n;
    std::string_view after;
  };
  static constexpr std::array rows = {
      Row{"extension behind the name", "AB.TXT      ", 3, 9, 4, "AB.TXT  .TXT"},
      Row{"overlap towards the end", "ABCDEFGH", 1, 3, 5, "ABABCDEH"},
      Row{"overlap towards the start", "ABCDEFGH", 3, 1, 5, "CDEFGFGH"},
      Row{"onto itself", "ABCDEFGH", 2, 2, 4, "ABCDEFGH"},
      Row{"nothing to move", "ABCDEFGH", 1, 5, 0, "ABCDEFGH"},
  };
  for (const auto& [name, before, from, to, n, after] : rows) {
    std::string text(before);
    mem_move(n, text.data() + from - 1, text.data() + to - 1);
    EXPECT_EQ(text, after) << name;
  }
}

TEST(Taupp, ExchangesTwoAreas) {
  std::string a = "AAAA";
  std::string b = "BBBB";
  taupp(3, a.data(), b.data());
  EXPECT_EQ(a, "BBBA");
  EXPECT_EQ(b, "AAAB");

  taupp(0, a.data(), b.data());
  taupp(-5, a.data(), b.data());
  EXPECT_EQ(a, "BBBA");
  EXPECT_EQ(b, "AAAB");
}

TEST(Taupp, LargeAreasAndAnAreaWithItself) {
  std::string a(5000, 'a');
  std::string b(5000, 'b');
  a[4999] = 'y';
  b[0] = 'z';
  taupp(5000, a.data(), b.data());
  EXPECT_EQ(a.substr(0, 2), "zb");
  EXPECT_EQ(b.substr(4998), "ay");
  EXPECT_EQ(a.find('a'), std::string::npos);

  std::string same = "ABC";
  taupp(3, same.data(), same.data());
  EXPECT_EQ(same, "ABC");
}

TEST(RecReverse, ReversesRecordOrder) {
  struct Row {
    std::string_view name;
    std::string_view before;
    std::int64_t size;
    std::int64_t count;
    std::string_view after;
  };
  static constexpr std::array rows = {
      Row{"four records", "ABCD", 1, 4, "DCBA"},
      Row{"three records", "ABC", 1, 3, "CBA"},
      Row{"one record", "ABC", 1, 1, "ABC"},
      Row{"count 0", "ABC", 1, 0, "ABC"},
      Row{"negative count", "ABC", 1, -2, "ABC"},
      Row{"records of several bytes", "AAbbCC", 2, 3, "CCbbAA"},
      Row{"only the first count records", "ABCDE", 1, 3, "CBADE"},
      Row{"records of size 0", "ABC", 0, 3, "ABC"},
  };
  for (const auto& [name, before, size, count, after] : rows) {
    std::string records(before);
    rec_reverse(records.data(), size, count);
    EXPECT_EQ(records, after) << name;
  }
}

TEST(RecReverse, ListingSizedRecords) {
  constexpr std::size_t size = 300;
  std::string records;
  for (char c : "PQRST"sv) records += std::string(size, c);
  rec_reverse(records.data(), size, 5);
  std::string expected;
  for (char c : "TSRQP"sv) expected += std::string(size, c);
  EXPECT_EQ(records, expected);
}

TEST(LogCodeLine, SixDigitCodeBeforeTheText) {
  struct Row {
    std::int32_t code;
    std::string_view text;
    std::string_view line;
  };
  static constexpr std::array rows = {
      Row{5, "copy_prn-1", "F000005:copy_prn-1"},
      Row{0, "", "F000000:"},
      Row{123456, "x", "F123456:x"},
      Row{1234567, "wider", "F1234567:wider"},
  };
  for (const auto& [code, text, line] : rows) {
    ErrorLog log;
    log_code_line(log, code, text);
    ASSERT_EQ(log.lines().size(), 1u) << line;
    EXPECT_EQ(log.lines().front(), line);
  }
}

TEST(LogCodeLine, AppendsToTheLogFile) {
  test::TempDir temp;
  temp.write("errors.log", "earlier line\n");
  const int dir_fd = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  {
    ErrorLog log;
    ASSERT_TRUE(log.open(dir_fd));
    log_code_line(log, 5, "copy_prn-1");
    log_code_line(log, 42, "winprn 3");
  }
  ::close(dir_fd);
  EXPECT_EQ(temp.read("errors.log"), "earlier line\nF000005:copy_prn-1\nF000042:winprn 3\n");
}

TEST(DiagnosticSink, FixedResults) {
  EXPECT_EQ(diag_arg("GroKleGro"), 2);
  EXPECT_EQ(diag_alloc("GroKleGro-1"), 3);
  EXPECT_EQ(diag_sys(5, "copy_nw-8"), 1);
}

TEST(TextSqueeze, MovesKeptCharactersToTheFront) {
  struct Row {
    std::string_view name;
    std::string_view before;
    std::string_view after;
    int kept;
  };
  static constexpr std::array rows = {
      Row{"duration", "      1:05", "1:05      ", 4},
      Row{"blanks and zero bytes inside", "\0A B\0C"sv, "ABC   ", 3},
      Row{"nothing to drop", "ABC", "ABC", 3},
      Row{"only blanks", "   ", "   ", 0},
      Row{"empty", "", "", 0},
  };
  for (const auto& [name, before, after, kept] : rows) {
    std::string text(before);
    EXPECT_EQ(text_squeeze(text), kept) << name;
    EXPECT_EQ(text, after) << name;
  }
}

// The readers of every file the programs exchange split lines this one way; a change here
// would shift a field of status.log or drop a queue entry of content.log.
TEST(SplitLines, LineEndsAsTheFileReadersTakeThem) {
  struct Row {
    std::string_view name;
    std::string_view content;
    std::string_view joined;  // the lines' texts, each followed by "|"
    std::string_view ends;    // the terminators: N for "\n", R for "\r\n", - for none
  };
  static constexpr std::array rows = {
      Row{"empty text has no lines", "", "", ""},
      Row{"final newline adds no line", "a\n", "a|", "N"},
      Row{"last line without terminator counts", "a\nb", "a|b|", "N-"},
      Row{"CR LF is one terminator", "a\r\nb\r\n", "a|b|", "RR"},
      Row{"empty lines count", "\n\r\n\n", "|||", "NRN"},
      Row{"lone CR stays in its line", "a\rb\nc\r", "a\rb|c\r|", "N-"},
      Row{"CR CR LF keeps the first CR", "a\r\r\n", "a\r|", "R"},
      Row{"mixed ends", "x\ny\r\nz", "x|y|z|", "NR-"},
  };
  for (const auto& [name, content, joined, ends] : rows) {
    std::string got_text;
    std::string got_ends;
    for (const TextLine& line : split_lines_keeping_ends(content)) {
      got_text += std::string(line.text) + "|";
      got_ends += line.end == "\n" ? 'N' : line.end == "\r\n" ? 'R' : line.end.empty() ? '-' : '?';
    }
    EXPECT_EQ(got_text, joined) << name;
    EXPECT_EQ(got_ends, ends) << name;
    std::string plain;
    for (const std::string_view line : split_lines(content)) plain += std::string(line) + "|";
    EXPECT_EQ(plain, joined) << name;
  }
}

}  // namespace
}  // namespace kwart
