// The program version and the edition label shown in the main window.
#pragma once

namespace kwart {

inline constexpr const char* program_version = KWART_VERSION;
inline constexpr const char* window_caption = "KESTAL - Zeichnerwart V1.96";
inline constexpr const char* edition_label = "Linux-Edition";

}  // namespace kwart
