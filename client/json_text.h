// Pieces of JSON text for the machine-readable output of kwartctl.
//
// Names in the spool directory are byte strings: a name that is valid UTF-8 is written as it
// is, any other is read as code page 1252 (as the workstations write it) and converted, so
// the output is always valid UTF-8 JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The UTF-8 check and the code page 1252 conversion that json_string applies.
#include "common/text_encoding.h"

namespace kwart {

// `bytes` as a quoted JSON string.
[[nodiscard]] std::string json_string(std::string_view bytes);
// The shortest decimal text that reads back as the same float; null for NaN and infinities.
[[nodiscard]] std::string json_number(float value);
[[nodiscard]] std::string json_number(std::int64_t value);

}  // namespace kwart
