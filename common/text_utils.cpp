#include "common/text_utils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/error_log.h"

namespace kwart {

namespace {

unsigned char byte(char c) {
  return static_cast<unsigned char>(c);
}

// Starting positions are tried in the order the two searches need; both give 0 for an empty
// text or pattern and for a pattern longer than the text.
int search(std::string_view text, std::string_view pattern, bool last) {
  if (text.empty() || pattern.empty() || pattern.size() > text.size()) return 0;
  const std::size_t found = last ? text.rfind(pattern) : text.find(pattern);
  return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

int checked_search(const char* text, int n, const char* pattern, int m, bool last,
                   std::string_view tag) {
  if (n < 0 || m < 0) {
    diag_arg(tag);
    return 0;
  }
  if (n == 0 || m == 0) return 0;
  if (text == nullptr || pattern == nullptr) {
    diag_arg(tag);
    return 0;
  }
  return search(std::string_view(text, static_cast<std::size_t>(n)),
                std::string_view(pattern, static_cast<std::size_t>(m)), last);
}

}  // namespace

int nsuche(std::string_view text, std::string_view pattern) {
  return search(text, pattern, false);
}

int nsuche_H(std::string_view text, std::string_view pattern) {
  return search(text, pattern, true);
}

int nsuche(const char* text, int n, const char* pattern, int m) {
  return checked_search(text, n, pattern, m, false, "nsuche");
}

int nsuche_H(const char* text, int n, const char* pattern, int m) {
  return checked_search(text, n, pattern, m, true, "nsuche_H");
}

// Code page 1252 as the Windows ANSI tables convert it: besides A-Z, the Latin-1 letters
// 0xC0-0xDE (without the multiplication sign 0xD7) and the letters Š, Œ, Ž, Ÿ. ß and µ
// have no upper case there.
char upper_1252(char c) {
  const unsigned char b = byte(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0x9A:
      return static_cast<char>(0x8A);
    case 0x9C:
      return static_cast<char>(0x8C);
    case 0x9E:
      return static_cast<char>(0x8E);
    case 0xFF:
      return static_cast<char>(0x9F);
    default:
      return c;
  }
}

char lower_1252(char c) {
  const unsigned char b = byte(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 0x20);
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 0x20);
  switch (b) {
    case 0x8A:
      return static_cast<char>(0x9A);
    case 0x8C:
      return static_cast<char>(0x9C);
    case 0x8E:
      return static_cast<char>(0x9E);
    case 0x9F:
      return static_cast<char>(0xFF);
    default:
      return c;
  }
}

std::string upper_1252(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper_1252(c);
  return result;
}

void GroKleGro(std::span<char> text, std::int32_t mode) {
  const bool lower = mode % 2 != 0;
  // The platform conversion works on terminated strings: nothing behind a zero byte changes.
  for (char& c : text) {
    if (c == '\0') break;
    c = lower ? lower_1252(c) : upper_1252(c);
  }
}

void KleGro(std::span<char> text) {
  GroKleGro(text, 0);
}

char fold_ascii(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

std::string fold_ascii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = fold_ascii(c);
  return result;
}

bool equal_fold_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

void text_fill(std::span<char> target, int n, char c) {
  if (n <= 0) return;
  const std::size_t count = std::min(static_cast<std::size_t>(n), target.size());
  std::fill_n(target.begin(), count, c);
}

int text_trimlen(std::string_view text) {
  return static_cast<int>(trim_right(text).size());
}

int zstr_len(std::string_view field) {
  const std::size_t zero = field.find('\0');
  return static_cast<int>(zero == std::string_view::npos ? field.size() : zero);
}

int cstr_copy(const char* source, std::span<char> target) {
  if (source == nullptr) return 0;
  constexpr std::size_t max_copy = 256;
  const std::size_t limit = std::min(max_copy, target.size());
  std::size_t count = 0;
  while (count < limit && source[count] != '\0') {
    target[count] = source[count];
    ++count;
  }
  return static_cast<int>(count);
}

void mem_move(std::size_t n, const void* source, void* destination) {
  if (n == 0 || source == destination) return;
  std::memmove(destination, source, n);
}

void taupp(std::int64_t n, void* a, void* b) {
  if (n < 1) return;
  if (a == nullptr || b == nullptr) {
    diag_arg("taupp");
    return;
  }
  const auto size = static_cast<std::size_t>(n);
  // Records of the directory listing fit on the stack; larger areas go to the heap. Not
  // cleared: B is copied in at once, and a sort swaps often.
  std::array<char, 512> local;
  char* temp = local.data();
  char* heap = nullptr;
  if (size > local.size()) {
    heap = new (std::nothrow) char[size];
    if (heap == nullptr) {
      diag_arg("taupp-1");
      return;
    }
    temp = heap;
  }
  // B to the temporary area, A to B, the temporary area to A, as moves so that overlapping
  // areas end up as one move after the other.
  std::memcpy(temp, b, size);
  std::memmove(b, a, size);
  std::memmove(a, temp, size);
  delete[] heap;
}

void rec_reverse(void* records, std::int64_t size, std::int64_t count) {
  if (count <= 0 || size < 1) return;
  if (records == nullptr) {
    diag_arg("rec_reverse");
    return;
  }
  auto* base = static_cast<char*>(records);
  // (count + 1) / 2 exchanges: an odd count ends with the middle record and itself.
  for (std::int64_t first = 0, last = count - 1; first <= last; ++first, --last) {
    taupp(size, base + first * size, base + last * size);
  }
}

void log_code_line(ErrorLog& log, std::int32_t code, std::string_view text) {
  std::array<char, 16> head{};
  const int written = std::snprintf(head.data(), head.size(), "F%06d:", static_cast<int>(code));
  std::string line(head.data(), static_cast<std::size_t>(std::max(written, 0)));
  line += text;
  log.write_line(line);
}

int diag_arg(std::string_view /*tag*/) {
  return 2;
}

int diag_alloc(std::string_view /*tag*/) {
  return 3;
}

int diag_sys(std::int64_t /*value*/, std::string_view /*tag*/) {
  return 1;
}

int text_squeeze(std::span<char> text) {
  std::size_t kept = 0;
  for (char c : text) {
    if (c != ' ' && c != '\0') text[kept++] = c;
  }
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(kept), text.end(), ' ');
  return static_cast<int>(kept);
}

std::string_view trim_right(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return text.substr(0, length);
}

std::vector<TextLine> split_lines_keeping_ends(std::string_view content) {
  std::vector<TextLine> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t newline = content.find('\n', pos);
    if (newline == std::string_view::npos) {
      lines.push_back({content.substr(pos), {}});
      break;
    }
    std::size_t text_end = newline;
    if (text_end > pos && content[text_end - 1] == '\r') --text_end;
    lines.push_back(
        {content.substr(pos, text_end - pos), content.substr(text_end, newline + 1 - text_end)});
    pos = newline + 1;
  }
  return lines;
}

std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  for (const TextLine& line : split_lines_keeping_ends(content)) lines.push_back(line.text);
  return lines;
}

}  // namespace kwart
