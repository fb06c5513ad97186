// Pieces of JSON text for the machine-readable output of kwartctl.
//
// Names in the spool directory are byte strings: a name that is valid UTF-8 is written as it
// is, any other is read as code page 1252 (as the workstations write it) and converted, so
// the output is always valid UTF-8 JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kwart {

// `bytes` as a quoted JSON string.
[[nodiscard]] std::string json_string(std::string_view bytes);
// The shortest decimal text that reads back as the same float; null for NaN and infinities.
[[nodiscard]] std::string json_number(float value);
[[nodiscard]] std::string json_number(std::int64_t value);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Code page 1252 bytes as UTF-8; the five bytes 1252 leaves undefined become U+0081 and so on.
[[nodiscard]] std::string utf8_from_1252(std::string_view bytes);

}  // namespace kwart
