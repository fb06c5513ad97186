// The built-in output's window side for tests that let the server's timers run during a
// transfer: no window, no abort, and a pump that calls `on_pump`, where a test lets virtual
// time pass (as a slow device would) and looks at what the server publishes meanwhile.
#pragma once

#include <functional>

#include "server/output_ui.h"

namespace kwart::test {

class PumpingUi final : public OutputUi {
 public:
  bool open_progress() override { return true; }
  void set_progress(int) override {}
  void close_progress() override {}
  void pump_one() override {
    if (on_pump) on_pump();
  }
  bool abort_requested() override { return false; }
  std::function<void()> on_pump;
};

}  // namespace kwart::test
