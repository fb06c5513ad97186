// The alternate (8.3) name of a directory entry, as the file systems of the workstations give
// it. Linux file systems have none, so it is generated here from the long name.
//
// A name gets an alternate name when it is not a valid 8.3 name or when it holds a byte
// outside printable ASCII (0x20 to 0x7e). A name is a valid 8.3 name when it has at most 12
// characters, and at most 8 when it has no "."; its first "." stands at position 9 or
// earlier; at most 3 characters follow its first "."; and it holds no blank. Only lengths and
// blanks count: a short name such as "a+b.plt" is valid and has no alternate name.
//
// The alternate name is BASE~1 or BASE~1.EXT:
// - Leading dots are ignored (".profile" is treated as "profile"). The extension is what
//   follows the last remaining "."; without one there is no extension. A name made only of
//   dots and one to three further characters has those as its extension ("..job" is
//   _~1.JOB).
// - BASE is the first six characters of the part before that ".", EXT the first three of the
//   extension, both upper case (ASCII letters).
// - Blanks and dots are dropped from both parts, as Windows drops them.
// - Valid characters are letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~; every other
//   character becomes "_". A well-formed UTF-8 sequence counts as one character (one "_"),
//   any other byte outside printable ASCII as one character of its own.
// - A base that comes out empty (" .txt") is "_".
// - The number is always 1: two long names may share an alternate name. The alternate name
//   is for display and for the extension of the listing; it never names a file to open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwart {

// True when `name` is a valid 8.3 name by the length and blank rules above (printable ASCII
// is not required here).
[[nodiscard]] bool is_valid_8_3_name(std::string_view name);

// The generated alternate name, or nullopt when the name is a valid 8.3 name of printable
// ASCII and so needs none. An empty name has none.
[[nodiscard]] std::optional<std::string> alternate_name(std::string_view name);

// The short form of a name: its alternate name when it has one, else the name itself.
[[nodiscard]] std::string short_path_name(std::string_view name);

}  // namespace kwart
