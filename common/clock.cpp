#include "common/clock.h"

#include <chrono>
#include <ctime>

namespace kwart {

std::uint32_t SystemClock::tick_ms() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

LocalTime local_time_of(std::int64_t epoch_seconds) {
  std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  LocalTime result;
  if (!::localtime_r(&t, &tm)) return result;
  result.year = tm.tm_year + 1900;
  result.month = tm.tm_mon + 1;
  result.day = tm.tm_mday;
  result.hour = tm.tm_hour;
  result.minute = tm.tm_min;
  result.second = tm.tm_sec;
  result.weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
  return result;
}

LocalTime SystemClock::local_time() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  LocalTime result = local_time_of(ms / 1000);
  result.millisecond = static_cast<int>(ms % 1000);
  return result;
}

std::int64_t Clock::epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t VirtualClock::epoch_ms() const {
  // Calendar arithmetic through timegm keeps month and year rollovers right.
  std::tm tm{};
  tm.tm_year = start_time_.year - 1900;
  tm.tm_mon = start_time_.month - 1;
  tm.tm_mday = start_time_.day;
  tm.tm_hour = start_time_.hour;
  tm.tm_min = start_time_.minute;
  tm.tm_sec = start_time_.second;
  std::int64_t base_ms = static_cast<std::int64_t>(::timegm(&tm)) * 1000 + start_time_.millisecond;
  return base_ms + static_cast<std::uint32_t>(tick_ - start_tick_);
}

std::int64_t VirtualClock::epoch_seconds() {
  const std::int64_t ms = epoch_ms();
  return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

LocalTime VirtualClock::local_time() {
  const std::int64_t now_ms = epoch_ms();
  std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm out{};
  ::gmtime_r(&t, &out);
  LocalTime result;
  result.year = out.tm_year + 1900;
  result.month = out.tm_mon + 1;
  result.day = out.tm_mday;
  result.hour = out.tm_hour;
  result.minute = out.tm_min;
  result.second = out.tm_sec;
  result.millisecond = static_cast<int>(now_ms % 1000);
  result.weekday = out.tm_wday == 0 ? 7 : out.tm_wday;
  return result;
}

}  // namespace kwart
