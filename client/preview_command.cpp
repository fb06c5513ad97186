#include "client/preview_command.h"

#include <cctype>
#include <fstream>
#include <ostream>

#include "client/png_module.h"
#include "hpgl/interpreter.h"
#include "hpgl/svg_writer.h"

namespace kwart {

namespace {

bool ends_with_fold(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
    if (std::tolower(c) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

PreviewFormat preview_format(const std::string& output) {
  if (ends_with_fold(output, ".svg")) return PreviewFormat::svg;
  if (ends_with_fold(output, ".png")) return PreviewFormat::png;
  return PreviewFormat::unknown;
}

int run_preview(int fd, const PreviewRequest& request, const PreviewRenderers& renderers,
                std::ostream& out, std::ostream& err) {
  const PreviewFormat format = preview_format(request.output);
  if (format == PreviewFormat::unknown) {
    err << "kwartctl: " << request.output << ": the picture must be a .svg or .png file\n";
    return 2;
  }
  PngWriter png = renderers.png;
  if (format == PreviewFormat::png && !png && renderers.find_png) {
    png = renderers.find_png();
    if (!png) {
      err << "kwartctl: PNG is not available: the desktop build's module " << png_module_file
          << " is not installed with kwartctl; write an .svg instead\n";
      return 2;
    }
  }
  if (format == PreviewFormat::png && !png) {
    err << "kwartctl: PNG needs the desktop build (kwart built with Qt); write an .svg "
           "instead\n";
    return 2;
  }

  hpgl::DrawingRecorder recorder(kMaxPreviewVertices);
  if (hpgl::interpret_fd(fd, recorder) != hpgl::ReadStatus::ok) {
    err << "kwartctl: " << request.file << ": cannot be read\n";
    return 1;
  }
  const hpgl::Drawing drawing = recorder.take();
  if (drawing.truncated) {
    err << "kwartctl: warning: " << request.file
        << ": too large to draw whole; the picture ends early\n";
  }

  bool written = false;
  std::string problem = "cannot be written";
  if (format == PreviewFormat::svg) {
    std::ofstream file(request.output, std::ios::binary | std::ios::trunc);
    hpgl::SvgOptions options;
    options.pen_up = request.pen_up;
    written = file && hpgl::write_svg(drawing, file, options);
    file.close();
    written = written && !file.fail();
  } else {
    written = png(drawing, request.width_px, request.pen_up, request.output, problem);
  }
  if (!written) {
    err << "kwartctl: " << request.output << ": " << problem << "\n";
    return 1;
  }
  out << "written: " << request.output << "\n";
  return 0;
}

}  // namespace kwart
