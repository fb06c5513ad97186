#include "common/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace kwart {

namespace {

std::string asterisks(int width) {
  return std::string(static_cast<std::size_t>(width), '*');
}

// Right-aligns `text` in `width` positions, or asterisks when it is too long.
std::string right_aligned(std::string text, int width, char fill) {
  const auto size = static_cast<std::size_t>(width);
  if (text.size() > size) return asterisks(width);
  text.insert(0, size - text.size(), fill);
  return text;
}

// Adds one unit in the last place of a string of decimal digits; gives false when the carry
// runs out of the front (all nines).
bool increment_digits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return true;
    }
    *it = '0';
  }
  return false;
}

}  // namespace

std::string fixed_int(std::int64_t value, int width, char fill) {
  if (width <= 0) return {};
  const bool negative = value < 0;
  // The magnitude as unsigned, so that the lowest int64 does not overflow.
  std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);

  if (fill == '0') {
    const std::size_t sign = negative ? 1 : 0;
    if (digits.size() + sign > static_cast<std::size_t>(width)) return asterisks(width);
    digits.insert(0, static_cast<std::size_t>(width) - sign - digits.size(), '0');
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
  }
  if (negative) digits.insert(digits.begin(), '-');
  return right_aligned(std::move(digits), width, fill);
}

std::string fixed_decimal(double value, int width, int decimals) {
  if (width <= 0) return {};
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return asterisks(width);
  if (decimals >= width) return asterisks(width);

  // Large enough for the fixed notation of every finite double, subnormals included.
  std::array<char, 400> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc{}) return asterisks(width);
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);

  const auto kept = static_cast<std::size_t>(decimals);
  std::string digits(whole);
  digits += fraction.substr(0, std::min(kept, fraction.size()));
  if (fraction.size() < kept) digits.append(kept - fraction.size(), '0');
  // Any first dropped digit of 5 or more is at least half a unit: round the magnitude up.
  if (fraction.size() > kept && fraction[kept] >= '5') {
    if (!increment_digits(digits)) digits.insert(digits.begin(), '1');
  }

  std::string whole_digits = digits.substr(0, digits.size() - kept);
  const std::string fraction_digits = digits.substr(digits.size() - kept);
  const std::size_t first = whole_digits.find_first_not_of('0');
  whole_digits = first == std::string::npos ? "0" : whole_digits.substr(first);
  if (digits.find_first_not_of('0') == std::string::npos) negative = false;

  std::string result = negative ? "-" : "";
  result += whole_digits;
  if (kept > 0) {
    result += '.';
    result += fraction_digits;
  }
  const auto size = static_cast<std::size_t>(width);
  if (result.size() > size && kept > 0 && whole_digits == "0" && result.size() - 1 == size) {
    result.erase(negative ? 1 : 0, 1);
  }
  return right_aligned(std::move(result), width, ' ');
}

std::string zero_padded(std::int64_t value, int digits) {
  return fixed_int(value, digits, '0');
}

std::int64_t round_half_away(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it rounds to a representable int64.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(value));
}

}  // namespace kwart
