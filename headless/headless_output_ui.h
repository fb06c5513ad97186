// The built-in output's window side without a window: progress lines on standard error in
// steps of ten percent, and one pass of the timer loop as the message pump.
#pragma once

#include "common/timer_service.h"
#include "server/server.h"

namespace kwart {

class HeadlessOutputUi final : public OutputUi {
 public:
  explicit HeadlessOutputUi(TimerQueue& timers) : timers_(timers) {}

  bool open_progress() override;
  void set_progress(int permille) override;
  void close_progress() override;
  void pump_one() override { timers_.deliver_due(); }
  bool abort_requested() override { return false; }

 private:
  TimerQueue& timers_;
  int last_step_ = -1;
};

}  // namespace kwart
