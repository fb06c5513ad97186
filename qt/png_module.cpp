// kwart-png.so: the desktop build's PNG writer for kwartctl, which loads it only when a
// preview is written as PNG (client/png_module.h), so that kwartctl itself links no Qt.
#include <string>

#include "common/version.h"
#include "hpgl/drawing.h"
#include "qt/drawing_painter.h"

extern "C" {

__attribute__((visibility("default"))) const char* kwart_png_version() {
  return kwart::program_version;
}

__attribute__((visibility("default"))) bool kwart_png_write_drawing(
    const kwart::hpgl::Drawing& drawing, int width_px, bool pen_up, const std::string& path,
    std::string& error) {
  return kwart::write_drawing_png(drawing, width_px, pen_up, path, error);
}

}  // extern "C"
