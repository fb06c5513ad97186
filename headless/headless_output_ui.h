// The built-in output's window side without a window: progress lines on standard error in
// steps of ten percent, and one pass of the timer loop as the message pump. A second stop
// signal is the "Abbruch" of the missing progress window.
#pragma once

#include <functional>
#include <utility>

#include "common/timer_service.h"
#include "headless/service_notify.h"
#include "server/output_ui.h"

namespace kwart {

class HeadlessOutputUi final : public OutputUi {
 public:
  explicit HeadlessOutputUi(TimerQueue& timers) : timers_(timers) {}

  // Runs once, when a stop signal aborts a transfer (the server marks the job cancelled).
  void set_on_abort(std::function<void()> on_abort) { on_abort_ = std::move(on_abort); }
  // Runs when a transfer opens its (missing) progress window.
  void set_on_open(std::function<void()> on_open) { on_open_ = std::move(on_open); }

  bool open_progress() override;
  void set_progress(int permille) override;
  void close_progress() override;
  void pump_one() override {
    service_notify_alive();  // a long transfer is no hung server
    timers_.deliver_due();
  }
  bool abort_requested() override;

  // True once a stop signal aborted a transfer.
  [[nodiscard]] bool aborted_by_signal() const { return aborted_by_signal_; }

 private:
  TimerQueue& timers_;
  int last_step_ = -1;
  bool aborted_by_signal_ = false;
  std::function<void()> on_abort_;
  std::function<void()> on_open_;
};

}  // namespace kwart
