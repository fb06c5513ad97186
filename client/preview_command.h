// kwartctl preview: a picture of a plot file through the HP-GL/2 interpreter.
//
//   kwartctl preview FILE -o OUT.svg [--pen-up]
//   kwartctl preview FILE -o OUT.png [--width PX] [--pen-up]
//
// SVG is written by the toolkit-free writer (hpgl/svg_writer.h). PNG needs a raster renderer,
// which only the desktop build has: the program hands one in, or a way to find one when a PNG
// is asked for (PreviewRenderers); without it the command says so and fails with the usage
// code.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "hpgl/drawing.h"

namespace kwart {

// Writes a PNG of the whole drawing `width_px` wide; false with `error` set on failure.
using PngWriter = bool (*)(const hpgl::Drawing& drawing, int width_px, bool pen_up,
                           const std::string& path, std::string& error);

struct PreviewRenderers {
  PngWriter png = nullptr;  // null in a build without Qt
  // Called when a PNG is asked for and `png` is null: the writer of a module loaded then
  // (client/png_module.h), null when there is none. Null in a build without Qt.
  PngWriter (*find_png)() = nullptr;
};

inline constexpr int kDefaultPreviewWidth = 1024;
// Vertices a picture holds at most (16 bytes each with their file positions): a file far
// beyond 100 MB is drawn up to there, with a warning, rather than exhausting the memory.
inline constexpr std::size_t kMaxPreviewVertices = 16u * 1024 * 1024;
inline constexpr int kMaxPreviewWidth = 32767;

struct PreviewRequest {
  std::string file;    // as the user named it, for messages
  std::string output;  // OUT.svg or OUT.png
  int width_px = kDefaultPreviewWidth;
  bool pen_up = false;
};

enum class PreviewFormat { svg, png, unknown };
// By the output name's extension, without regard to case.
[[nodiscard]] PreviewFormat preview_format(const std::string& output);

// Interprets the plot file open on `fd` (it stays open) and writes the picture. Gives a
// kwartctl exit code: 0 written, 1 the file cannot be read or the picture not written, 2 a
// format that is unknown or not in this build. Messages go to `err`, the written file's name
// to `out`.
int run_preview(int fd, const PreviewRequest& request, const PreviewRenderers& renderers,
                std::ostream& out, std::ostream& err);

}  // namespace kwart
