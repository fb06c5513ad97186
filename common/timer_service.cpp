#include "common/timer_service.h"

#include <algorithm>

namespace kwart {

std::uint32_t held_timer_period(std::uint32_t period_ms) {
  return std::clamp(period_ms, shortest_timer_period_ms, longest_timer_period_ms);
}

bool TimerQueue::set_timer(int id, std::uint32_t period_ms) {
  if (fail_next_set_) {
    fail_next_set_ = false;
    return false;
  }
  const std::uint32_t held = held_timer_period(period_ms);
  timers_[id] = Timer{held, clock_.tick_ms() + held};
  return true;
}

void TimerQueue::kill_timer(int id) {
  timers_.erase(id);
}

std::optional<std::uint32_t> TimerQueue::period(int id) const {
  auto it = timers_.find(id);
  if (it == timers_.end()) return std::nullopt;
  return it->second.period_ms;
}

std::optional<int> TimerQueue::earliest_due_by(std::uint32_t limit) const {
  std::optional<int> best;
  std::uint32_t best_due = 0;
  for (const auto& [id, timer] : timers_) {
    if (tick_diff(limit, timer.due) < 0) continue;
    if (!best || tick_diff(timer.due, best_due) < 0) {
      best = id;
      best_due = timer.due;
    }
  }
  return best;
}

int TimerQueue::deliver_due() {
  std::uint32_t now = clock_.tick_ms();
  // Collect first: each timer fires at most once per call even if its period is 0.
  std::map<std::uint32_t, int> due;
  std::uint32_t order = 0;
  while (auto id = earliest_due_by(now)) {
    due[order++] = *id;
    auto& timer = timers_.at(*id);
    timer.due = now + (timer.period_ms ? timer.period_ms : 1);
  }
  int delivered = 0;
  for (const auto& [unused, id] : due) {
    if (!running(id)) continue;  // killed by an earlier handler of this round
    ++delivered;
    if (handler_) handler_(id);
  }
  return delivered;
}

std::optional<std::uint32_t> TimerQueue::time_to_next() const {
  std::optional<std::uint32_t> best;
  std::uint32_t now = clock_.tick_ms();
  for (const auto& [id, timer] : timers_) {
    std::int32_t left = tick_diff(timer.due, now);
    std::uint32_t wait = left < 0 ? 0 : static_cast<std::uint32_t>(left);
    if (!best || wait < *best) best = wait;
  }
  return best;
}

void TimerQueue::advance(VirtualClock& clock, std::uint32_t ms) {
  const std::uint32_t target = clock.tick_ms() + ms;
  while (auto id = earliest_due_by(target)) {
    auto& timer = timers_.at(*id);
    if (tick_diff(timer.due, clock.tick_ms()) > 0) clock.set_tick(timer.due);
    timer.due = clock.tick_ms() + (timer.period_ms ? timer.period_ms : 1);
    if (handler_) handler_(*id);
    // A nested advance may have moved the clock beyond our target already.
    if (tick_diff(clock.tick_ms(), target) > 0) break;
  }
  if (tick_diff(target, clock.tick_ms()) > 0) clock.set_tick(target);
}

}  // namespace kwart
