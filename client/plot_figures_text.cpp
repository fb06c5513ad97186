#include "client/plot_figures_text.h"

#include <cmath>
#include <cstdio>

#include "client/json_text.h"

namespace kwart {

namespace {

std::string fixed(double value, int decimals) {
  char buffer[48];
  // -0.000 reads badly: anything that rounds to zero is zero.
  if (std::abs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0.0;
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string metres(double mm) {
  return fixed(mm / 1000.0, 3) + " m";
}

// A JSON number rounded to `decimals`, so that no float noise shows.
std::string rounded_json(double value, int decimals) {
  const double factor = std::pow(10.0, decimals);
  const double rounded = std::round(value * factor) / factor;
  return json_number(static_cast<float>(rounded == 0.0 ? 0.0 : rounded));
}

bool pen_used(const hpgl::PenFigures& pen) {
  return pen.runs > 0 || pen.pen_down_mm > 0 || pen.pen_up_mm > 0;
}

}  // namespace

std::string figures_text(const hpgl::Figures& f) {
  std::string text;
  text += "  true pen-down length: " + metres(f.pen_down_mm) + "\n";
  text += "  true pen-up length:   " + metres(f.pen_up_mm) + "\n";
  for (std::size_t pen = 0; pen < f.pens.size(); ++pen) {
    const hpgl::PenFigures& p = f.pens[pen];
    if (!pen_used(p)) continue;
    text += "  pen " + std::to_string(pen) + (pen == 0 ? " (none)" : "") + ": pen-down " +
            metres(p.pen_down_mm) + ", pen-up " + metres(p.pen_up_mm) + "\n";
  }
  text += "  pen changes:          " + std::to_string(f.pen_changes) + "\n";
  text += "  frames:               " + std::to_string(f.frames) + "\n";
  const std::size_t listed = std::min(f.frame_list.size(), kTextListedFrames);
  for (std::size_t i = 0; i < listed; ++i) {
    const hpgl::FrameFigures& frame = f.frame_list[i];
    text += "  frame " + std::to_string(i + 1) + ": ";
    if (frame.extent.empty) {
      text += "nothing drawn";
    } else {
      const hpgl::Bounds& b = frame.extent;
      text += fixed(b.max_x - b.min_x, 1) + " x " + fixed(b.max_y - b.min_y, 1) + " mm (x " +
              fixed(b.min_x, 1) + " to " + fixed(b.max_x, 1) + ", y " + fixed(b.min_y, 1) + " to " +
              fixed(b.max_y, 1) + ")";
    }
    text += ", length " + fixed(frame.length_mm, 1) + " mm\n";
  }
  if (static_cast<std::int64_t>(listed) < f.frames) {
    text +=
        "  (" + std::to_string(f.frames - static_cast<std::int64_t>(listed)) + " more frames)\n";
  }
  text += "  paper length needed:  " + metres(f.paper_length_mm) + " (width " +
          fixed(f.paper_width_mm, 1) + " mm)\n";
  return text;
}

std::string figures_json_members(const hpgl::Figures& f) {
  std::string json;
  json += "\"true_pen_down_m\":" + rounded_json(f.pen_down_mm / 1000.0, 4);
  json += ",\"true_pen_up_m\":" + rounded_json(f.pen_up_mm / 1000.0, 4);
  json += ",\"pens\":[";
  bool first = true;
  for (std::size_t pen = 0; pen < f.pens.size(); ++pen) {
    const hpgl::PenFigures& p = f.pens[pen];
    if (!pen_used(p)) continue;
    if (!first) json += ',';
    first = false;
    json += "{\"pen\":" + json_number(static_cast<std::int64_t>(pen)) +
            ",\"pen_down_m\":" + rounded_json(p.pen_down_mm / 1000.0, 4) +
            ",\"pen_up_m\":" + rounded_json(p.pen_up_mm / 1000.0, 4) +
            ",\"runs\":" + json_number(std::int64_t{p.runs}) + "}";
  }
  json += "],\"pen_changes\":" + json_number(std::int64_t{f.pen_changes});
  json += ",\"frames\":" + json_number(std::int64_t{f.frames});
  json += ",\"frame_extents_mm\":[";
  for (std::size_t i = 0; i < f.frame_list.size(); ++i) {
    const hpgl::FrameFigures& frame = f.frame_list[i];
    if (i > 0) json += ',';
    json += "{\"frame\":" + json_number(static_cast<std::int64_t>(i + 1));
    if (!frame.extent.empty) {
      const hpgl::Bounds& b = frame.extent;
      json += ",\"min_x\":" + rounded_json(b.min_x, 2) + ",\"min_y\":" + rounded_json(b.min_y, 2) +
              ",\"max_x\":" + rounded_json(b.max_x, 2) + ",\"max_y\":" + rounded_json(b.max_y, 2);
    }
    json += ",\"length\":" + rounded_json(frame.length_mm, 2) + "}";
  }
  json += "],\"paper_length_needed_m\":" + rounded_json(f.paper_length_mm / 1000.0, 4);
  json += ",\"paper_width_needed_mm\":" + rounded_json(f.paper_width_mm, 2);
  return json;
}

}  // namespace kwart
