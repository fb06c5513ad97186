// The PNG writer of the desktop build as a module that kwartctl loads only when a preview is
// to be written as PNG: the writer paints with Qt, and kwartctl itself starts without loading
// Qt (every other command would pay for it at each start).
//
// The module, kwart-png.so, is looked for beside the running program (the build tree) and in
// kwart/plugins/ under the library directory of the install the program belongs to
// (BIN/../LIB/kwart/plugins; a directory of its own, which no library search looks into).
// It exports two C symbols: the writer (a PngWriter) and the version it was built with; a
// module of another version is not used, as the drawing it is handed may differ.
#pragma once

#include <string>
#include <vector>

#include "client/preview_command.h"

namespace kwart {

inline constexpr const char* png_module_file = "kwart-png.so";
inline constexpr const char* png_module_writer = "kwart_png_write_drawing";
inline constexpr const char* png_module_version = "kwart_png_version";

// Where the module is looked for, in that order; `program` is the running program's path.
[[nodiscard]] std::vector<std::string> png_module_places(const std::string& program);

// The writer of the first module of this version that loads; null when none does. The
// module stays loaded for the rest of the run.
[[nodiscard]] PngWriter load_png_module();

}  // namespace kwart
