// The built-in output's window side: the progress window and the message pump. The Qt front
// end shows a window and processes events; headless writes progress lines and runs one pass
// of its timer loop; tests record.
#pragma once

#include <cstdint>

namespace kwart {

class OutputUi {
 public:
  virtual ~OutputUi() = default;
  // Opens the progress window; false when it cannot be created.
  virtual bool open_progress() = 0;
  virtual void set_progress(int permille) = 0;
  // The bytes of the plot file sent so far, with each step of the bar; a preview shows from
  // it which strokes are done.
  virtual void set_sent_bytes(std::int64_t /*sent*/, std::int64_t /*size*/) {}
  virtual void close_progress() = 0;
  // Lets one pending event through (timers included).
  virtual void pump_one() = 0;
  // True once the operator pressed "Abbruch" in the open progress window.
  virtual bool abort_requested() = 0;
};

}  // namespace kwart
