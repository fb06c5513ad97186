// libFuzzer target: the HP-GL/2 interpreter with the figures sink over arbitrary bytes, fed
// whole and again in chunks; both must end, stay finite and agree to the last bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hpgl/figures.h"
#include "hpgl/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kwart::hpgl::FiguresSink whole;
  kwart::hpgl::interpret_bytes(bytes, whole);

  kwart::hpgl::FiguresSink chunked;
  kwart::hpgl::Interpreter interpreter(chunked);
  // Small chunks keep to the byte loop; larger ones switch between it and the one-step
  // reading of plain commands at every chunk's end.
  const std::size_t step = size % 2 == 0 ? size % 7 + 1 : size % 211 + 1;
  for (std::size_t i = 0; i < size; i += step) interpreter.feed(bytes.substr(i, step));
  interpreter.finish();

  const kwart::hpgl::Figures& a = whole.figures();
  const kwart::hpgl::Figures& b = chunked.figures();
  if (!std::isfinite(a.pen_down_mm) || !std::isfinite(a.pen_up_mm) ||
      !std::isfinite(a.paper_length_mm) || !std::isfinite(a.paper_width_mm))
    std::abort();
  if (a.runs != b.runs || a.frames != b.frames || a.pen_selections != b.pen_selections)
    std::abort();
  // The same sums in the same order, whichever way the bytes were read.
  if (a.pen_down_mm != b.pen_down_mm || a.pen_up_mm != b.pen_up_mm ||
      a.paper_length_mm != b.paper_length_mm)
    std::abort();
  return 0;
}
