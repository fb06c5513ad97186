#include "qt/text_codec.h"

#include <array>
#include <cstdint>

namespace kwart {

namespace {

// Code page 1252 at 0x80..0x9F; the five holes map to their C1 control code points, as
// Windows' MultiByteToWideChar does. Everything else is Latin-1.
constexpr std::array<char16_t, 32> cp1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<std::uint8_t>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int follow = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
      code = c & 0x1F;
      minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
      code = c & 0x0F;
      minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
      code = c & 0x07;
      minimum = 0x10000;
    } else {
      return false;
    }
    for (int k = 1; k <= follow; ++k) {
      if (i + k >= n) return false;
      auto f = static_cast<std::uint8_t>(bytes[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      code = (code << 6) | (f & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += follow + 1;
  }
  return true;
}

QString cp1252_to_qstring(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char byte : bytes) {
    auto c = static_cast<std::uint8_t>(byte);
    if (c >= 0x80 && c <= 0x9F) {
      text.append(QChar(cp1252_high[c - 0x80]));
    } else {
      text.append(QChar(static_cast<char16_t>(c)));
    }
  }
  return text;
}

QString bytes_to_qstring(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return cp1252_to_qstring(bytes);
}

std::string qstring_to_bytes(const QString& text) {
  return text.toStdString();
}

QString message_text(std::string_view bytes) {
  QString text = bytes_to_qstring(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

}  // namespace kwart
