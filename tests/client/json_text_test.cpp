#include "client/json_text.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string_view>

namespace kwart {
namespace {

TEST(JsonString, EscapesAndAlwaysGivesUtf8) {
  struct Row {
    std::string_view name;
    std::string_view bytes;
    std::string_view json;
  };
  static constexpr std::array rows = {
      Row{"plain", "T1.PLT", "\"T1.PLT\""},
      Row{"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      Row{"control characters", "a\tb\x01", "\"a\\tb\\u0001\""},
      Row{"UTF-8 stays as it is", "M\xC3\xBCller", "\"M\xC3\xBCller\""},
      Row{"code page 1252 is converted", "M\xFCller", "\"M\xC3\xBCller\""},
      Row{"euro sign of 1252", "\x80", "\"\xE2\x82\xAC\""},
      Row{"overlong UTF-8 counts as 1252", "\xC0\xAF", "\"\xC3\x80\xC2\xAF\""},
      Row{"cut-off UTF-8 counts as 1252", "A\xC3", "\"A\xC3\x83\""},
      Row{"surrogate counts as 1252", "\xED\xA0\x80", "\"\xC3\xAD\xC2\xA0\xE2\x82\xAC\""},
  };
  for (const auto& [name, bytes, json] : rows) EXPECT_EQ(json_string(bytes), json) << name;
}

TEST(JsonNumber, ShortestFloatThatReadsBackAndNullForTheRest) {
  EXPECT_EQ(json_number(100.0f), "100");
  EXPECT_EQ(json_number(0.1f), "0.1");
  EXPECT_EQ(json_number(12345.678f), "12345.678");
  EXPECT_EQ(json_number(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(json_number(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(json_number(std::int64_t{-75}), "-75");
}

}  // namespace
}  // namespace kwart
