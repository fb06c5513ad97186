// INI files with the profile semantics the programs rely on.
//
// Section and key names match without regard to case; values are trimmed of surrounding
// blanks and tabs and lose one pair of surrounding double quotes; integers follow the
// leading sign-and-digits rule ("12abc" is 12, "abc" is 0); everything missing gives the
// caller's default. There is no caching: each read looks at the file as it is now, so one
// process sees another's write at once.
//
// A write replaces the key's line in place (or adds the key, the section, the file) and
// keeps every other line byte for byte; the file is replaced atomically (temporary file in
// the same directory, then rename), so an interrupted write leaves the previous file intact.
//
// Lines end in LF or CRLF; added lines take the file's own style (CRLF when its first line
// ends so, else LF). Comment lines begin with ';'. Lines before the first section header are
// never looked up. Where a section or key appears twice, the first key line in file order
// among the sections of that name wins. Section, key and value end at a zero byte, as the C
// strings of the profile calls do. Writers are not locked against each other: one process
// (the server) writes a given file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"

namespace kwart {

// The integer that the leading optional sign and decimal digits of `text` give (after
// leading blanks); 0 when there are none. Saturates at the 64-bit limits.
[[nodiscard]] std::int64_t leading_integer(std::string_view text);

// One parsed file, for readers that take several keys of one file in one look (job files).
class IniDocument {
 public:
  [[nodiscard]] static IniDocument parse(std::string_view content);
  // Parses the file (resolved case-insensitively in `dir`); an empty document when missing.
  [[nodiscard]] static IniDocument load(const SpoolDir& dir, std::string_view file);

  // The value, trimmed and unquoted; nullopt when the section or key is missing.
  [[nodiscard]] std::optional<std::string> value(std::string_view section,
                                                 std::string_view key) const;
  // As GetPrivateProfileString with a buffer of `buffer_size`: at most size - 1 characters
  // (none for size 0); the fallback loses its trailing blanks, as with the profile call.
  [[nodiscard]] std::string read_string(std::string_view section, std::string_view key,
                                        std::string_view fallback, std::size_t buffer_size) const;
  [[nodiscard]] std::int64_t read_int(std::string_view section, std::string_view key,
                                      std::int64_t fallback) const;

 private:
  struct Entry {
    std::string section_folded;
    std::string key_folded;
    std::string value;
  };
  std::vector<Entry> entries_;
};

// Single reads, each looking at the file anew.
[[nodiscard]] std::string ini_read_string(const SpoolDir& dir, std::string_view file,
                                          std::string_view section, std::string_view key,
                                          std::string_view fallback, std::size_t buffer_size);
[[nodiscard]] std::int64_t ini_read_int(const SpoolDir& dir, std::string_view file,
                                        std::string_view section, std::string_view key,
                                        std::int64_t fallback);

// Writes key=value (nullopt removes every line of the key). False when the file cannot be
// replaced, when the name is present but unreadable or a symbolic link (it is left alone), and
// for names or values that the file could not give back: an empty section or key, blanks at
// their ends, a ']' in the section, a '=' in the key or a key beginning with ';', '[' or a
// UTF-8 byte-order mark, a line break anywhere. Removing from a missing file succeeds without
// creating it; a write that would change nothing leaves the file untouched.
bool ini_write_string(const SpoolDir& dir, std::string_view file, std::string_view section,
                      std::string_view key, std::optional<std::string_view> value);
// WritePrivateProfileStruct: the bytes as upper-case hex pairs followed by the checksum
// byte (sum of the bytes mod 256). Empty data removes the key.
bool ini_write_struct(const SpoolDir& dir, std::string_view file, std::string_view section,
                      std::string_view key, std::span<const std::uint8_t> data);
[[nodiscard]] std::string encode_struct(std::span<const std::uint8_t> data);
// The bytes of an encoded struct, or nullopt when it is malformed or the checksum is wrong.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_struct(std::string_view text);

// The text of `content` with key=value set in section (nullopt removes the key), every
// other line kept byte for byte. A new key goes after the last non-blank line of the first
// section of that name; a new section goes at the end. `content` comes back unchanged for names
// or values that ini_write_string refuses. Exposed for tests of the in-place replacement.
[[nodiscard]] std::string ini_replace(std::string_view content, std::string_view section,
                                      std::string_view key, std::optional<std::string_view> value);

}  // namespace kwart
