/*
 * Decides whether a byte string is UTF-8 and converts it from code page 1252 when it is not. The
 * check covers the whole text before any conversion, so a single malformed sequence makes every
 * byte count as 1252; the two readings are not mixed within one text. The conversion takes each
 * byte to its code point and appends that as UTF-8.
 */
#include "common/text_encoding.h"

#include <array>
#include <cstddef>

namespace kwart {

namespace {

// Code points of the bytes 0x80 to 0x9F in code page 1252; 0 where the page has none.
constexpr std::array<char32_t, 32> cp1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t extra;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the last continuation byte: a text of just E2 82 gives 0 + 2 >= 2
    // and fails before the loop could read past the end.
    if (i + extra >= bytes.size()) return false;  // cut off at the end
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::array<char32_t, 4> smallest = {0, 0x80, 0x800, 0x10000};
    // Indexed by the number of continuation bytes: C0 80 decodes to 0, below 0x80, and is refused
    // as overlong; F5 80 80 80 gives 0x140000, above the limit.
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

char32_t code_point_1252(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F && cp1252_high[byte - 0x80] != 0) {
    return cp1252_high[byte - 0x80];
  }
  return byte;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Six bits go into each continuation byte: 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string utf8_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : utf8_from_1252(bytes);
}

std::string utf8_from_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) append_utf8(out, code_point_1252(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace kwart
