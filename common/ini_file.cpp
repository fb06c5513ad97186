#include "common/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

#include "common/text_utils.h"

namespace kwart {

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The programs pass C strings to the profile calls: everything after a zero byte is unseen.
std::string_view up_to_zero(std::string_view text) {
  auto zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// One pair of double or single quotes around the whole value goes, as the profile
// functions drop it (SCALE='1:50' reads as 1:50).
std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A rewrite gives back every untouched line exactly, with its own line end.
using Line = TextLine;

enum class LineKind { other, section, key };

struct ParsedLine {
  LineKind kind = LineKind::other;
  std::string_view name;  // section or key name, trimmed
  std::string_view rest;  // the raw value text after '=' for a key
};

ParsedLine parse_line(std::string_view raw) {
  // Editors on the workstations may save the file with a UTF-8 byte-order mark.
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  std::string_view text = trim(raw);
  ParsedLine parsed;
  if (text.empty() || text.front() == ';') return parsed;
  if (text.front() == '[') {
    auto close = text.rfind(']');
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::section;
      parsed.name = trim(text.substr(1, close - 1));
      return parsed;
    }
  }
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = LineKind::key;
  parsed.name = trim(text.substr(0, equals));
  parsed.rest = text.substr(equals + 1);
  return parsed;
}

bool has_any(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

bool has_outer_blanks(std::string_view text) {
  return !text.empty() && (kBlanks.find(text.front()) != std::string_view::npos ||
                           kBlanks.find(text.back()) != std::string_view::npos);
}

// Names and values that the file could not give back as written: they would break the
// line structure, or be read as a comment, a section header or another key.
bool writable(std::string_view section, std::string_view key,
              std::optional<std::string_view> value) {
  if (section.empty() || has_any(section, "]\r\n") || has_outer_blanks(section)) return false;
  if (key.empty() || has_any(key, "=\r\n") || has_outer_blanks(key)) return false;
  // A reader drops a byte-order mark at the start of any line, so a key cannot begin with one.
  if (key.front() == ';' || key.front() == '[' || key.starts_with("\xEF\xBB\xBF")) return false;
  if (value && has_any(*value, "\r\n")) return false;
  return true;
}

std::string_view file_line_end(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (!line.end.empty()) return line.end == "\r\n" ? "\r\n" : "\n";
  }
  return "\n";
}

std::string key_line(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  return line;
}

// What the edit does to the lines of a file.
struct Edit {
  std::vector<bool> drop;
  std::optional<std::size_t> replace;       // line whose text becomes the key line
  std::optional<std::size_t> insert_after;  // line after which the key line is added
};

}  // namespace

std::int64_t leading_integer(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // Accumulate towards the sign so that the most negative value needs no overflow.
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t result = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    int digit = text[pos] - '0';
    if (negative) {
      if (result < (min + digit) / 10) return min;
      result = result * 10 - digit;
    } else {
      if (result > (max - digit) / 10) return max;
      result = result * 10 + digit;
    }
  }
  return result;
}

IniDocument IniDocument::parse(std::string_view content) {
  IniDocument document;
  std::optional<std::string> section;
  for (const Line& line : split_lines_keeping_ends(content)) {
    ParsedLine parsed = parse_line(line.text);
    if (parsed.kind == LineKind::section) {
      section = fold_ascii(parsed.name);
    } else if (parsed.kind == LineKind::key && section) {
      document.entries_.push_back(
          {*section, fold_ascii(parsed.name), std::string(unquote(trim(parsed.rest)))});
    }
  }
  return document;
}

IniDocument IniDocument::load(const SpoolDir& dir, std::string_view file) {
  auto content = dir.read_file(file);
  return content ? parse(*content) : IniDocument{};
}

std::optional<std::string> IniDocument::value(std::string_view section,
                                              std::string_view key) const {
  section = up_to_zero(section);
  key = up_to_zero(key);
  for (const Entry& entry : entries_) {
    if (equal_fold_ascii(entry.section_folded, section) &&
        equal_fold_ascii(entry.key_folded, key)) {
      return entry.value;
    }
  }
  return std::nullopt;
}

std::string IniDocument::read_string(std::string_view section, std::string_view key,
                                     std::string_view fallback, std::size_t buffer_size) const {
  if (buffer_size == 0) return {};
  std::string result;
  if (auto found = value(section, key)) {
    result = std::move(*found);
  } else {
    // The profile call strips trailing blanks of the default text.
    fallback = up_to_zero(fallback);
    auto last = fallback.find_last_not_of(' ');
    result =
        last == std::string_view::npos ? std::string() : std::string(fallback.substr(0, last + 1));
  }
  if (result.size() > buffer_size - 1) result.resize(buffer_size - 1);
  return result;
}

std::int64_t IniDocument::read_int(std::string_view section, std::string_view key,
                                   std::int64_t fallback) const {
  auto found = value(section, key);
  // An empty value counts as missing, as with the profile call; text without digits is 0.
  if (!found || found->empty()) return fallback;
  return leading_integer(*found);
}

std::string ini_read_string(const SpoolDir& dir, std::string_view file, std::string_view section,
                            std::string_view key, std::string_view fallback,
                            std::size_t buffer_size) {
  return IniDocument::load(dir, file).read_string(section, key, fallback, buffer_size);
}

std::int64_t ini_read_int(const SpoolDir& dir, std::string_view file, std::string_view section,
                          std::string_view key, std::int64_t fallback) {
  return IniDocument::load(dir, file).read_int(section, key, fallback);
}

std::string ini_replace(std::string_view content, std::string_view section, std::string_view key,
                        std::optional<std::string_view> value) {
  section = up_to_zero(section);
  key = up_to_zero(key);
  if (value) value = up_to_zero(*value);
  if (!writable(section, key, value)) return std::string(content);

  std::vector<Line> lines = split_lines_keeping_ends(content);
  std::string_view line_end = file_line_end(lines);

  Edit edit;
  edit.drop.assign(lines.size(), false);
  std::optional<std::size_t> first_section;
  std::optional<std::size_t> last_in_first_section;
  bool in_section = false;
  bool in_first_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ParsedLine parsed = parse_line(lines[i].text);
    if (parsed.kind == LineKind::section) {
      in_section = equal_fold_ascii(parsed.name, section);
      in_first_section = in_section && !first_section;
      if (in_first_section) {
        first_section = i;
        last_in_first_section = i;
      }
      continue;
    }
    if (in_first_section && !trim(lines[i].text).empty()) last_in_first_section = i;
    if (parsed.kind != LineKind::key || !in_section || !equal_fold_ascii(parsed.name, key)) {
      continue;
    }
    // The first matching line is the one readers see; later ones are shadowed, and are
    // removed along with it so that a removed key really reads as missing.
    if (value) {
      if (!edit.replace) edit.replace = i;
    } else {
      edit.drop[i] = true;
    }
  }
  if (value && !edit.replace && first_section) edit.insert_after = last_in_first_section;

  std::string result;
  result.reserve(content.size() + key.size() + (value ? value->size() : 0) + section.size() + 8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (edit.drop[i]) continue;
    if (edit.replace == i) {
      result += key_line(key, *value);
      result += lines[i].end;
      continue;
    }
    result += lines[i].text;
    result += lines[i].end;
    if (edit.insert_after == i) {
      if (lines[i].end.empty()) result += line_end;
      result += key_line(key, *value);
      result += line_end;
    }
  }
  if (value && !edit.replace && !edit.insert_after) {
    if (!result.empty() && result.back() != '\n') result += line_end;
    result += '[';
    result += section;
    result += ']';
    result += line_end;
    result += key_line(key, *value);
    result += line_end;
  }
  return result;
}

bool ini_write_string(const SpoolDir& dir, std::string_view file, std::string_view section,
                      std::string_view key, std::optional<std::string_view> value) {
  section = up_to_zero(section);
  key = up_to_zero(key);
  if (value) value = up_to_zero(*value);
  if (!is_safe_name(file) || !writable(section, key, value)) return false;

  std::string content;
  auto existing = dir.read_file(file);
  if (existing) {
    content = std::move(*existing);
  } else {
    // A file that is there but cannot be read (or a symbolic link under the name) must not
    // be replaced by one holding only this key.
    if (dir.resolve(file)) return false;
    if (dir.lstat_exact(file)) return false;
    if (!value) return true;
  }
  std::string updated = ini_replace(content, section, key, value);
  if (existing && updated == content) return true;
  return dir.write_atomic(file, updated);
}

std::string encode_struct(std::span<const std::uint8_t> data) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(data.size() * 2 + 2);
  unsigned checksum = 0;
  auto put = [&text](std::uint8_t byte) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  };
  for (std::uint8_t byte : data) {
    checksum += byte;
    put(byte);
  }
  put(static_cast<std::uint8_t>(checksum & 0xFF));
  return text;
}

std::optional<std::vector<std::uint8_t>> decode_struct(std::string_view text) {
  if (text.size() < 2 || text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  std::uint8_t stored = bytes.back();
  bytes.pop_back();
  unsigned checksum = 0;
  for (std::uint8_t byte : bytes) checksum += byte;
  if ((checksum & 0xFF) != stored) return std::nullopt;
  return bytes;
}

bool ini_write_struct(const SpoolDir& dir, std::string_view file, std::string_view section,
                      std::string_view key, std::span<const std::uint8_t> data) {
  if (data.empty()) return ini_write_string(dir, file, section, key, std::nullopt);
  return ini_write_string(dir, file, section, key, encode_struct(data));
}

}  // namespace kwart
