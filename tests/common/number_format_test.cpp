#include "common/number_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace kwart {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

TEST(FixedInt, RightAlignedOrAsterisks) {
  struct Row {
    std::int64_t value;
    int width;
    char fill;
    std::string_view expected;
  };
  static constexpr std::array rows = {
      Row{5, 3, ' ', "  5"},
      Row{123, 3, ' ', "123"},
      Row{1234, 3, ' ', "***"},
      Row{0, 1, ' ', "0"},
      Row{-5, 3, ' ', " -5"},
      Row{-12, 3, ' ', "-12"},
      Row{-12, 2, ' ', "**"},  // the sign needs its own position
      Row{9999, 4, ' ', "9999"},
      Row{10000, 4, ' ', "****"},  // hours of a duration from 10000 on
      Row{99, 2, ' ', "99"},
      Row{100, 2, ' ', "**"},  // plot log hours and frame advances from 100 on
      Row{7, 2, '0', "07"},
      Row{0, 3, '0', "000"},
      Row{59, 2, '0', "59"},
      Row{100, 2, '0', "**"},
      Row{-5, 3, '0', "-05"},
      Row{-5, 2, '0', "-5"},
      Row{-15, 2, '0', "**"},
      Row{int64_max, 19, ' ', "9223372036854775807"},
      Row{int64_min, 20, ' ', "-9223372036854775808"},
      Row{int64_min, 19, ' ', "*******************"},
      Row{int64_min, 21, '0', "-09223372036854775808"},
      Row{5, 0, ' ', ""},
      Row{5, -3, ' ', ""},
  };
  for (const auto& [value, width, fill, expected] : rows) {
    EXPECT_EQ(fixed_int(value, width, fill), expected)
        << value << " in " << width << " fill '" << fill << "'";
  }
}

TEST(ZeroPadded, LeadingZerosInAFixedWidth) {
  struct Row {
    std::int64_t value;
    int digits;
    std::string_view expected;
  };
  static constexpr std::array rows = {
      Row{5, 2, "05"},      Row{0, 2, "00"},     Row{31, 2, "31"},
      Row{2024, 4, "2024"}, Row{980, 4, "0980"}, Row{12345, 4, "****"},
      Row{-3, 3, "-03"},    Row{-3, 1, "*"},     Row{7, 0, ""},
  };
  for (const auto& [value, digits, expected] : rows) {
    EXPECT_EQ(zero_padded(value, digits), expected) << value << " in " << digits;
  }
}

TEST(FixedDecimal, RoundsHalvesAwayFromZero) {
  struct Row {
    double value;
    int width;
    int decimals;
    std::string_view expected;
  };
  static constexpr std::array rows = {
      Row{1.5, 5, 2, " 1.50"},
      Row{12.345, 5, 2, "12.35"},
      Row{0.125, 4, 2, "0.13"},  // an exact half
      Row{-0.125, 5, 2, "-0.13"},
      Row{2.675, 4, 2, "2.68"},  // rounded as the decimal value reads, not its binary neighbour
      Row{1.005, 4, 2, "1.01"},
      Row{-1.005, 5, 2, "-1.01"},
      Row{0.124999, 4, 2, "0.12"},
      Row{99.994, 5, 2, "99.99"},
      Row{9.96, 4, 1, "10.0"},  // the carry adds a digit
      Row{2.5, 3, 0, "  3"},
      Row{-2.5, 3, 0, " -3"},
      Row{0.4, 1, 0, "0"},
      Row{3.14159, 8, 4, "  3.1416"},
      Row{1.0, 6, 3, " 1.000"},
      Row{42.0, 6, 2, " 42.00"},
  };
  for (const auto& [value, width, decimals, expected] : rows) {
    EXPECT_EQ(fixed_decimal(value, width, decimals), expected)
        << value << " as F" << width << "." << decimals;
  }
}

TEST(FixedDecimal, TooWideGivesAsterisks) {
  struct Row {
    double value;
    int width;
    int decimals;
    std::string_view expected;
  };
  static constexpr std::array rows = {
      Row{99.99, 5, 2, "99.99"},
      Row{99.995, 5, 2, "*****"},  // rounds up to 100.00
      Row{100.0, 5, 2, "*****"},   // a paper length of 100 m in its field
      Row{999.99, 6, 2, "999.99"},
      Row{1000.0, 6, 2, "******"},  // a queue total of 1000 m
      Row{9999.99, 7, 2, "9999.99"},
      Row{10000.0, 7, 2, "*******"},  // plot log lengths of 10000 m
      Row{-9.99, 5, 2, "-9.99"},
      Row{-10.0, 5, 2, "*****"},  // the sign needs its own position
      Row{1e300, 10, 2, "**********"},
      Row{-1e300, 10, 2, "**********"},
      Row{infinity, 5, 2, "*****"},
      Row{-infinity, 5, 2, "*****"},
      Row{not_a_number, 4, 1, "****"},
      Row{0.5, 2, 2, "**"},
      Row{1.0, 0, 2, ""},
      Row{1.0, -1, 2, ""},
  };
  for (const auto& [value, width, decimals, expected] : rows) {
    EXPECT_EQ(fixed_decimal(value, width, decimals), expected)
        << value << " as F" << width << "." << decimals;
  }
}

TEST(FixedDecimal, LeadingZeroAndSignOfSmallValues) {
  struct Row {
    double value;
    int width;
    int decimals;
    std::string_view expected;
  };
  static constexpr std::array rows = {
      Row{0.5, 5, 2, " 0.50"},    Row{0.5, 4, 2, "0.50"},
      Row{0.5, 3, 2, ".50"},  // the leading zero gives way before asterisks do
      Row{-0.5, 5, 2, "-0.50"},   Row{-0.5, 4, 2, "-.50"},
      Row{-0.5, 3, 2, "***"},     Row{0.0, 5, 2, " 0.00"},
      Row{-0.0, 5, 2, " 0.00"},   Row{-0.001, 5, 2, " 0.00"},  // rounds to zero: no sign
      Row{-0.004, 4, 2, "0.00"},  Row{-0.005, 5, 2, "-0.01"},
      Row{1e-300, 5, 2, " 0.00"}, Row{0.0, 1, 0, "0"},
  };
  for (const auto& [value, width, decimals, expected] : rows) {
    EXPECT_EQ(fixed_decimal(value, width, decimals), expected)
        << value << " as F" << width << "." << decimals;
  }
}

TEST(FixedDecimal, SinglePrecisionFiguresAsCallersPassThem) {
  // Millimetres of the analysis shown as metres: a float product widened to double.
  const double metres = static_cast<double>(12345.0f * 0.001f);
  EXPECT_EQ(fixed_decimal(metres, 7, 2), "  12.35");
  EXPECT_EQ(fixed_decimal(static_cast<double>(0.1f), 5, 2), " 0.10");
}

TEST(RoundHalfAway, NearestWholeNumber) {
  struct Row {
    double value;
    std::int64_t expected;
  };
  static constexpr std::array rows = {
      Row{0.0, 0},
      Row{0.4, 0},
      Row{0.5, 1},
      Row{-0.5, -1},
      Row{1.5, 2},
      Row{2.5, 3},  // not to even
      Row{-2.5, -3},
      Row{2.4999, 2},
      Row{-0.4, 0},
      Row{0.49999999999999994, 0},  // the largest double below one half
      Row{4503599627370497.0, 4503599627370497},
      Row{9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      Row{9223372036854775808.0, int64_max},            // 2^63
      Row{1e19, int64_max},
      Row{infinity, int64_max},
      Row{-9223372036854775808.0, int64_min},
      Row{-1e19, int64_min},
      Row{-infinity, int64_min},
      Row{not_a_number, 0},
  };
  for (const auto& [value, expected] : rows) {
    EXPECT_EQ(round_half_away(value), expected) << value;
  }
}

TEST(RoundHalfAway, SinglePrecisionStatistics) {
  EXPECT_EQ(round_half_away(1234.5f), 1235);
  EXPECT_EQ(round_half_away(-1234.5f), -1235);
  EXPECT_EQ(round_half_away(0.7f * 100.0f), 70);
}

}  // namespace
}  // namespace kwart
