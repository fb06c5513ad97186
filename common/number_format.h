// Numbers as fixed-width texts for fields, logs and files.
//
// Every text is exactly `width` characters (or `digits` for zero_padded): right-aligned,
// filled on the left, and made of `width` asterisks when the number does not fit. A width of
// 0 or less gives an empty text. Negative numbers carry a '-' that needs its own position.
// Conversions to whole numbers round to the nearest, halves away from zero.
// None of these functions throws.
#pragma once

#include <cstdint>
#include <string>

namespace kwart {

// `value` right-aligned in `width` positions. With `fill` '0' the digits are padded with
// zeros behind the sign ("-05"); any other fill character goes in front of the sign.
[[nodiscard]] std::string fixed_int(std::int64_t value, int width, char fill = ' ');

// `value` with `decimals` digits after the point in `width` positions, rounded half away from
// zero as the value reads in decimal: the shortest decimal text that gives back the same
// double is rounded, so 2.675 gives "2.68" and 0.125 gives "0.13". A leading "0" before the
// point is dropped when only that keeps the number in its field (".50" in three positions).
// A result that rounds to zero has no sign. Decimals of 0 or less give no point at all.
// Infinite and undefined values give asterisks.
[[nodiscard]] std::string fixed_decimal(double value, int width, int decimals);

// `value` in exactly `digits` positions with leading zeros: fixed_int(value, digits, '0').
[[nodiscard]] std::string zero_padded(std::int64_t value, int digits);

// The nearest whole number, halves away from zero; values beyond the range of int64 give its
// limits, and an undefined value gives 0.
[[nodiscard]] std::int64_t round_half_away(double value);

}  // namespace kwart
