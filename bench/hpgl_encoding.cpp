#include "bench/hpgl_encoding.h"

#include <cmath>
#include <cstdlib>

namespace kwart::bench {

namespace {

struct Units {
  long x = 0;
  long y = 0;
};

Units units(const hpgl::Vertex& v) {
  return {std::lround(v.x / hpgl::kPlotterUnitMm), std::lround(v.y / hpgl::kPlotterUnitMm)};
}

// Seven-bit PE number: sign in the lowest bit, five bits a character, the last marked.
void pe_number(std::string& out, long value) {
  unsigned long n = static_cast<unsigned long>(std::labs(value)) * 2 + (value < 0 ? 1 : 0);
  while (n >= 32) {
    out += static_cast<char>(63 + (n & 31));
    n >>= 5;
  }
  out += static_cast<char>(95 + n);
}

void pair(std::string& out, long x, long y) {
  out += std::to_string(x);
  out += ',';
  out += std::to_string(y);
}

}  // namespace

std::string encode_drawing(const hpgl::Drawing& d, Encoding encoding) {
  std::string out = "IN;";
  int pen = 0;
  for (std::size_t f = 0; f < d.frames.size(); ++f) {
    const hpgl::DrawingFrame& frame = d.frames[f];
    if (f > 0) out += "PU;FR;";
    // Every frame starts from its origin, reached the same way in all three encodings.
    Units at{0, 0};
    out += "PA;PU0,0;";
    if (encoding == Encoding::relative) out += "PR;";
    for (std::size_t r = frame.first_run; r < frame.first_run + frame.run_count; ++r) {
      const hpgl::Run& run = d.runs[r];
      if (run.count < 2) continue;
      if (run.style.pen != pen) {
        pen = run.style.pen;
        out += "SP" + std::to_string(pen) + ";";
      }
      const Units start = units(d.vertices[run.first]);
      switch (encoding) {
        case Encoding::absolute:
          out += "PU";
          pair(out, start.x, start.y);
          out += ";PD";
          for (std::size_t k = 1; k < run.count; ++k) {
            const Units u = units(d.vertices[run.first + k]);
            if (k > 1) out += ',';
            pair(out, u.x, u.y);
          }
          out += ";";
          break;
        case Encoding::relative:
          out += "PU";
          pair(out, start.x - at.x, start.y - at.y);
          out += ";PD";
          at = start;
          for (std::size_t k = 1; k < run.count; ++k) {
            const Units u = units(d.vertices[run.first + k]);
            if (k > 1) out += ',';
            pair(out, u.x - at.x, u.y - at.y);
            at = u;
          }
          out += ";";
          break;
        case Encoding::encoded:
          out += "PE7<";
          pe_number(out, start.x - at.x);
          pe_number(out, start.y - at.y);
          at = start;
          for (std::size_t k = 1; k < run.count; ++k) {
            const Units u = units(d.vertices[run.first + k]);
            pe_number(out, u.x - at.x);
            pe_number(out, u.y - at.y);
            at = u;
          }
          out += ";";
          break;
      }
      if (encoding != Encoding::relative) at = units(d.vertices[run.first + run.count - 1]);
    }
  }
  out += "PU;SP0;";
  return out;
}

}  // namespace kwart::bench
