#include "hpgl/svg_writer.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "hpgl/pen_colours.h"

namespace kwart::hpgl {

namespace {

// Millimetres with two decimals (10 µm, far below any pen), without trailing zeros.
void put_number(std::ostream& out, double v) {
  char buffer[32];
  int n = std::snprintf(buffer, sizeof buffer, "%.2f", v);
  if (n <= 0 || n >= static_cast<int>(sizeof buffer)) {
    out << '0';
    return;
  }
  while (n > 0 && buffer[n - 1] == '0') --n;
  if (n > 0 && buffer[n - 1] == '.') --n;
  if (n == 2 && buffer[0] == '-' && buffer[1] == '0') {
    out << '0';
    return;
  }
  out.write(buffer, n);
}

void put_colour(std::ostream& out, Rgb c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
  out << buffer;
}

}  // namespace

bool write_svg(const Drawing& drawing, std::ostream& out, const SvgOptions& options) {
  const double margin = std::max(0.0, options.margin_mm);
  const double length = std::max(drawing.paper_length_mm, 1.0);
  const double min_y = std::min(drawing.paper_min_y_mm, 0.0);
  const double max_y = std::max(drawing.paper_max_y_mm, 1.0);
  const double width = length + 2 * margin, height = (max_y - min_y) + 2 * margin;
  // SVG's y points down: roll y maps to top - y.
  const double top = margin + max_y;
  auto px = [&](const DrawingFrame& f, float x) {
    return margin + f.summary.origin_on_roll_mm + x;
  };
  auto py = [&](float y) { return top - y; };

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
  put_number(out, width);
  out << "mm\" height=\"";
  put_number(out, height);
  out << "mm\" viewBox=\"0 0 ";
  put_number(out, width);
  out << ' ';
  put_number(out, height);
  out << "\">\n<rect class=\"paper\" x=\"0\" y=\"0\" width=\"";
  put_number(out, width);
  out << "\" height=\"";
  put_number(out, height);
  out << "\" fill=\"#ffffff\"/>\n";

  for (std::size_t fi = 0; fi < drawing.frames.size(); ++fi) {
    const DrawingFrame& f = drawing.frames[fi];
    out << "<g class=\"frame\" id=\"frame-" << fi + 1 << "\">\n";
    for (std::size_t r = f.first_run; r < f.first_run + f.run_count && r < drawing.runs.size();
         ++r) {
      const Run& run = drawing.runs[r];
      out << "<path class=\"run\" data-pen=\"" << run.style.pen << "\" fill=\"none\" stroke=\"";
      put_colour(out, pen_colour(run.style.pen));
      out << "\" stroke-width=\"";
      put_number(out, std::max(run.style.width_mm, options.min_width_mm));
      out << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"";
      for (std::size_t i = 0; i < run.count; ++i) {
        const Vertex& v = drawing.vertices[run.first + i];
        out << (i == 0 ? 'M' : (i == 1 ? 'L' : ' '));
        put_number(out, px(f, v.x));
        out << ' ';
        put_number(out, py(v.y));
      }
      out << "\"/>\n";
    }
    if (options.pen_up && f.move_count > 0) {
      out << "<path class=\"pen-up\" fill=\"none\" stroke=\"";
      put_colour(out, kPenUpColour);
      out << "\" stroke-width=\"0.2\" stroke-dasharray=\"1 1\" d=\"";
      for (std::size_t m = f.first_move;
           m < f.first_move + f.move_count && m < drawing.pen_up_moves.size(); ++m) {
        const PenUpMove& move = drawing.pen_up_moves[m];
        out << 'M';
        put_number(out, px(f, move.from.x));
        out << ' ';
        put_number(out, py(move.from.y));
        out << 'L';
        put_number(out, px(f, move.to.x));
        out << ' ';
        put_number(out, py(move.to.y));
      }
      out << "\"/>\n";
    }
    out << "</g>\n";
    if (options.frame_lines) {
      const double x = margin + f.summary.roll_offset_mm + f.summary.length_mm;
      out << "<line class=\"frame-end\" x1=\"";
      put_number(out, x);
      out << "\" y1=\"0\" x2=\"";
      put_number(out, x);
      out << "\" y2=\"";
      put_number(out, height);
      out << "\" stroke=\"#c0c0c0\" stroke-width=\"0.2\"/>\n";
    }
  }
  out << "</svg>\n";
  out.flush();
  return static_cast<bool>(out);
}

std::string svg_text(const Drawing& drawing, const SvgOptions& options) {
  std::ostringstream out;
  (void)write_svg(drawing, out, options);
  return std::move(out).str();
}

}  // namespace kwart::hpgl
