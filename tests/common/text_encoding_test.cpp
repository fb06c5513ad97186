#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace kwart {
namespace {

TEST(Utf8Check, RefusesWhatIsNoWellFormedUtf8) {
  struct Row {
    std::string_view name;
    std::string_view bytes;
    bool valid;
  };
  static constexpr std::array rows = {
      Row{"empty", "", true},
      Row{"ASCII", "T1.PLT", true},
      Row{"two bytes", "M\xC3\xBCller", true},
      Row{"three bytes", "\xE2\x82\xAC", true},
      Row{"four bytes, highest code point", "\xF4\x8F\xBF\xBF", true},
      Row{"above U+10FFFF", "\xF4\x90\x80\x80", false},
      Row{"overlong two bytes", "\xC1\xBF", false},
      Row{"overlong three bytes", "\xE0\x9F\xBF", false},
      Row{"surrogate", "\xED\xA0\x80", false},
      Row{"cut off at the end", "A\xE2\x82", false},
      Row{"continuation byte alone", "\x80", false},
      Row{"lead byte followed by ASCII",
          "\xC3"
          "A",
          false},
      Row{"five-byte lead", "\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& [name, bytes, valid] : rows) EXPECT_EQ(is_valid_utf8(bytes), valid) << name;
}

TEST(CodePage1252, ConvertsTheHighHalfAndKeepsTheHolesAsControlCodes) {
  struct Row {
    std::string_view name;
    std::string_view bytes;
    std::string_view utf8;
  };
  static constexpr std::array rows = {
      Row{"ASCII unchanged", "T1.PLT", "T1.PLT"},
      Row{"euro sign", "\x80", "\xE2\x82\xAC"},
      Row{"undefined 0x81 stays U+0081", "\x81", "\xC2\x81"},
      Row{"left double quote", "\x93", "\xE2\x80\x9C"},
      Row{"Latin-1 letter", "\xFC", "\xC3\xBC"},
      Row{"zero byte kept", std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& [name, bytes, utf8] : rows) {
    EXPECT_EQ(utf8_from_1252(bytes), utf8) << name;
    EXPECT_TRUE(is_valid_utf8(utf8_from_1252(bytes))) << name;
  }
}

TEST(Utf8Append, WritesEveryLength) {
  std::string out;
  for (char32_t code : {U'A', U'\u00FC', U'\u20AC', U'\U0001F58A'}) append_utf8(out, code);
  EXPECT_EQ(out, "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x96\x8A");
}

}  // namespace
}  // namespace kwart
