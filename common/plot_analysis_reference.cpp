#include "common/plot_analysis_reference.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "common/text_utils.h"

namespace kwart {

namespace {

constexpr std::size_t kCommandMax = 127;

// Tried in this order; VS stands twice.
constexpr std::array<std::string_view, 14> kMnemonics{"IN", "PU", "PD", "PA", "PR", "BP", "PS",
                                                      "PG", "FR", "SP", "VS", "IW", "LT", "VS"};

void count(std::int32_t& counter) {
  if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

struct Reference {
  Reference(PlotPoint& point_n, PlotAnalysis& results) : n(point_n), r(results) {}
  PlotPoint& n;
  PlotAnalysis& r;
  PlotPoint c{};
  bool pen_down = false;
  std::vector<PlotPoint> polyline;
  float max_x = 0.0f;
  float min_x = 0.0f;

  void widen(float x) {
    if (x > max_x) max_x = x;
    if (x < min_x) min_x = x;
  }
  void close_polyline() {
    if (pen_down && polyline.size() >= 2) r.pen_down_mm += polyline_length(polyline);
    polyline.clear();
  }

  void act(std::string_view command) {
    const bool has_pair = command.size() >= 5;
    const std::string_view code = command.substr(0, 2);
    if (code == "IN") {
      c = PlotPoint{};
      polyline.clear();
    } else if (code == "PD") {
      if (!pen_down) {
        polyline.assign(1, c);
        pen_down = true;
      }
      if (has_pair) {
        read_coordinate_pair(command, n.x, n.y);
        c = n;
        polyline.push_back(c);
        widen(c.x);
      }
    } else if (code == "PA") {
      if (has_pair) {
        n = c;
        read_coordinate_pair(command, c.x, c.y);
        if (pen_down) {
          polyline.push_back(c);
          widen(c.x);
        } else {
          r.pen_up_mm += point_distance(n, c);
        }
      }
    } else if (code == "PU") {
      close_polyline();
      if (has_pair) {
        read_coordinate_pair(command, n.x, n.y);
        r.pen_up_mm += point_distance(c, n);
        c = n;
      }
      pen_down = false;
    } else if (code == "SP") {
      close_polyline();
      count(r.pen_selections);
      pen_down = false;
    } else if (code == "FR" || code == "PG") {
      close_polyline();
      r.paper_mm += max_x - min_x;
      max_x = 0.0f;
      min_x = 0.0f;
      count(r.frame_advances);
      pen_down = false;
    }
  }
};

}  // namespace

void analyse_plot_bytes_reference(std::span<const unsigned char> bytes, AnalysisState& state,
                                  PlotAnalysis& results) {
  results = PlotAnalysis{};
  Reference ref(state.n, results);
  std::array<char, kCommandMax> buffer{};
  std::size_t pos = 0;  // 0-based position of the next character
  for (const unsigned char raw : bytes) {
    const char b = upper_1252(static_cast<char>(raw));
    buffer[pos] = b;
    const bool terminator = b == ';' || b == '\r' || b == '\n';
    std::size_t carried = 0;
    if (!terminator && pos >= 3) {
      for (const std::string_view m : kMnemonics) {
        if (buffer[pos - 1] == m[0] && buffer[pos] == m[1]) {
          carried = 2;
          break;
        }
      }
    }
    if (!terminator && carried == 0) {
      if (++pos == kCommandMax) break;
      continue;
    }
    const std::size_t length = pos + 1 - carried;
    if (terminator && pos == 0) {
      pos = 0;
      continue;
    }
    ref.act(std::string_view(buffer.data(), length));
    if (carried == 2) {
      buffer[0] = buffer[pos - 1];
      buffer[1] = buffer[pos];
      pos = 2;
    } else {
      pos = 0;
    }
  }
  results.paper_mm += ref.max_x - ref.min_x;
}

}  // namespace kwart
