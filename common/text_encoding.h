// Byte strings as text: the UTF-8 check and code page 1252 to UTF-8.
//
// The core keeps names and texts as bytes. The workstations write names in code page 1252,
// newer ones in UTF-8; a text that is valid UTF-8 is taken as UTF-8, any other as 1252.
// Nothing here allocates except the functions that give a string, and nothing throws.
#pragma once

#include <string>
#include <string_view>

namespace kwart {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut off at the end.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The code point of one code page 1252 byte; the five bytes the page leaves undefined give
// their C1 control code points (0x81 is U+0081), as Windows converts them.
[[nodiscard]] char32_t code_point_1252(unsigned char byte);

// Appends `code` (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t code);

// Code page 1252 bytes as UTF-8.
[[nodiscard]] std::string utf8_from_1252(std::string_view bytes);

// A name or text of the workstations as UTF-8: valid UTF-8 as it is, anything else read as
// code page 1252.
[[nodiscard]] std::string utf8_text(std::string_view bytes);

}  // namespace kwart
