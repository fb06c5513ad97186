#include "common/alt_name.h"

#include <cstddef>

namespace kwart {
namespace {

bool is_printable_ascii(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool is_short_name_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_continuation(std::string_view text, std::size_t pos, unsigned char low = 0x80,
                     unsigned char high = 0xbf) {
  if (pos >= text.size()) return false;
  auto c = static_cast<unsigned char>(text[pos]);
  return c >= low && c <= high;
}

// Bytes taken by the character at `pos`: a well-formed UTF-8 sequence as a whole, any other
// byte on its own.
std::size_t char_length(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  if (lead >= 0xc2 && lead <= 0xdf) return is_continuation(text, pos + 1) ? 2 : 1;
  if (lead >= 0xe0 && lead <= 0xef) {
    unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return is_continuation(text, pos + 1, low, high) && is_continuation(text, pos + 2) ? 3 : 1;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return is_continuation(text, pos + 1, low, high) && is_continuation(text, pos + 2) &&
                   is_continuation(text, pos + 3)
               ? 4
               : 1;
  }
  return 1;
}

// Up to `limit` characters of `part` in short-name form.
std::string short_part(std::string_view part, std::size_t limit) {
  std::string out;
  std::size_t pos = 0;
  while (pos < part.size() && out.size() < limit) {
    auto c = static_cast<unsigned char>(part[pos]);
    std::size_t length = char_length(part, pos);
    pos += length;
    if (c == ' ' || c == '.') continue;
    if (length == 1 && is_short_name_char(c)) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace

bool is_valid_8_3_name(std::string_view name) {
  if (name.empty() || name.size() > 12) return false;
  if (name.find(' ') != std::string_view::npos) return false;
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return name.size() <= 8;
  if (dot + 1 >= 10) return false;
  return name.size() - dot - 1 <= 3;
}

std::optional<std::string> alternate_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (is_printable_ascii(name) && is_valid_8_3_name(name)) return std::nullopt;
  std::size_t first = name.find_first_not_of('.');
  std::string_view rest = first == std::string_view::npos ? std::string_view() : name.substr(first);
  std::size_t last_dot = rest.rfind('.');
  std::string_view base = last_dot == std::string_view::npos ? rest : rest.substr(0, last_dot);
  std::string_view extension =
      last_dot == std::string_view::npos ? std::string_view() : rest.substr(last_dot + 1);
  // Dots and an extension only ("..job"): the extension stays one, so that the name keeps
  // the extension the job filter judges it by.
  if (first != 0 && first != std::string_view::npos && last_dot == std::string_view::npos &&
      rest.size() <= 3) {
    base = {};
    extension = rest;
  }
  std::string result = short_part(base, 6);
  if (result.empty()) result.push_back('_');
  result += "~1";
  std::string ext = short_part(extension, 3);
  if (!ext.empty()) result += "." + ext;
  return result;
}

std::string short_path_name(std::string_view name) {
  return alternate_name(name).value_or(std::string(name));
}

}  // namespace kwart
