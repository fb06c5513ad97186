// Window timers by id: set, kill, and delivery as timer events to the window procedure.
//
// TimerQueue keeps the timers against an injected clock; its owner calls deliver_due() from
// its loop (the headless front end with the system clock; tests through advance() with a
// virtual clock). The Qt front end has its own implementation on QTimer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "common/clock.h"

namespace kwart {

namespace timer_id {
inline constexpr int poll = 101;
inline constexpr int process_watch = 103;
inline constexpr int retry = 104;
inline constexpr int countdown = 106;
}  // namespace timer_id

// Window timers hold their period within these limits: a shorter one (0 included) runs every
// 10 ms, a longer one (a negative period seen as unsigned included) at the limit, so that no
// period can make a timer fall due again at once or lie in the past.
inline constexpr std::uint32_t shortest_timer_period_ms = 10;
inline constexpr std::uint32_t longest_timer_period_ms = 0x7FFFFFFF;
[[nodiscard]] std::uint32_t held_timer_period(std::uint32_t period_ms);

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Starts timer `id`, or restarts it with the new period. False when it cannot be created.
  virtual bool set_timer(int id, std::uint32_t period_ms) = 0;
  virtual void kill_timer(int id) = 0;
};

class TimerQueue final : public TimerService {
 public:
  using Handler = std::function<void(int id)>;

  explicit TimerQueue(Clock& clock) : clock_(clock) {}

  // The receiver of timer events (the window procedure's timer entry).
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  bool set_timer(int id, std::uint32_t period_ms) override;
  void kill_timer(int id) override;

  [[nodiscard]] bool running(int id) const { return timers_.count(id) != 0; }
  // The period the timer runs with (held within the limits above).
  [[nodiscard]] std::optional<std::uint32_t> period(int id) const;

  // Delivers each timer that is due now once, earliest first; a timer is rescheduled before
  // its handler runs, so a nested loop inside the handler may deliver it again. Gives the
  // number of events delivered.
  int deliver_due();
  // Milliseconds until the earliest timer is due (0 when one is due now); nullopt when none.
  [[nodiscard]] std::optional<std::uint32_t> time_to_next() const;

  // Makes the next set_timer fail, as when the system has no timers left.
  void fail_next_set() { fail_next_set_ = true; }

  // Moves a virtual clock forward by `ms`, stopping at every due time on the way to deliver
  // the timers due then. Handlers may call advance() again (re-entrant delivery).
  void advance(VirtualClock& clock, std::uint32_t ms);

 private:
  struct Timer {
    std::uint32_t period_ms;
    std::uint32_t due;
  };
  [[nodiscard]] std::optional<int> earliest_due_by(std::uint32_t limit) const;

  Clock& clock_;
  Handler handler_;
  std::map<int, Timer> timers_;
  bool fail_next_set_ = false;
};

}  // namespace kwart
