// Byte strings of the core as the windows show them, and back.
//
// The core keeps names and texts as bytes: the workstations write names in code page 1252,
// newer ones in UTF-8, and the core's own German texts are UTF-8. A text is shown as UTF-8
// when it is valid UTF-8, else as code page 1252 (common/text_encoding.h decides which).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kwart {

[[nodiscard]] QString cp1252_to_qstring(std::string_view bytes);
[[nodiscard]] QString bytes_to_qstring(std::string_view bytes);
// What the operator typed, for the core: UTF-8.
[[nodiscard]] std::string qstring_to_bytes(const QString& text);

// A message text for a message box: the core separates lines with a carriage return alone
// (or CR LF); the box wants line feeds.
[[nodiscard]] QString message_text(std::string_view bytes);

}  // namespace kwart
