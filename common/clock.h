// The injected clock: a 32-bit millisecond tick that wraps around like GetTickCount, and the
// local calendar time. Programs use SystemClock; tests use VirtualClock and move it by hand.
#pragma once

#include <cstdint>

namespace kwart {

struct LocalTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 1;  // 1 Monday .. 7 Sunday
};

// Milliseconds from `earlier` to `later` in wrap-around 32-bit arithmetic.
[[nodiscard]] inline std::int32_t tick_diff(std::uint32_t later, std::uint32_t earlier) {
  return static_cast<std::int32_t>(later - earlier);
}

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::uint32_t tick_ms() = 0;
  [[nodiscard]] virtual LocalTime local_time() = 0;
  // Wall-clock seconds since the epoch, to compare with file modification times. The
  // default reads the system clock.
  [[nodiscard]] virtual std::int64_t epoch_seconds();
};

// steady_clock truncated to 32 bits; localtime_r.
class SystemClock final : public Clock {
 public:
  std::uint32_t tick_ms() override;
  LocalTime local_time() override;
};

// Converts seconds since the epoch to local calendar time (localtime_r).
[[nodiscard]] LocalTime local_time_of(std::int64_t epoch_seconds);

// A clock that moves only when told. Local time advances together with the tick.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint32_t start_tick = 1000,
                        LocalTime start_time = {2026, 12, 21, 14, 5, 0, 0, 1})
      : tick_(start_tick), start_tick_(start_tick), start_time_(start_time) {}

  std::uint32_t tick_ms() override { return tick_; }
  LocalTime local_time() override;
  // The local time read as UTC, so that it and the epoch seconds tell the same moment.
  std::int64_t epoch_seconds() override;

  void advance(std::uint32_t ms) { tick_ += ms; }
  void set_tick(std::uint32_t tick) { tick_ = tick; }
  // Sets the local time that corresponds to the current tick.
  void set_local_time(const LocalTime& time) {
    start_time_ = time;
    start_tick_ = tick_;
  }

 private:
  std::uint32_t tick_;
  std::uint32_t start_tick_;
  LocalTime start_time_;

  [[nodiscard]] std::int64_t epoch_ms() const;
};

}  // namespace kwart
