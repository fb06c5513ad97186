#include "qt/qt_timer_service.h"

#include <algorithm>

namespace kwart {

namespace {

// Shorter periods are raised to this, as window timers raise them.
constexpr std::uint32_t shortest_period_ms = 10;

}  // namespace

bool QtTimerService::set_timer(int id, std::uint32_t period_ms) {
  Entry& entry = timers_[id];
  if (!entry.timer) {
    entry.timer = std::make_unique<QTimer>();
    entry.timer->setTimerType(Qt::CoarseTimer);
    connect(entry.timer.get(), &QTimer::timeout, this, [this, id] { expire(id); });
  }
  entry.period_ms = period_ms;
  auto interval = std::clamp<std::uint32_t>(period_ms, shortest_period_ms, 0x7FFFFFFF);
  entry.timer->start(static_cast<int>(interval));
  return true;
}

void QtTimerService::kill_timer(int id) {
  timers_.erase(id);
  pending_.erase(id);
}

void QtTimerService::kill_all() {
  timers_.clear();
  pending_.clear();
}

std::optional<std::uint32_t> QtTimerService::period(int id) const {
  auto it = timers_.find(id);
  if (it == timers_.end()) return std::nullopt;
  return it->second.period_ms;
}

void QtTimerService::expire(int id) {
  if (!running(id) || !pending_.insert(id).second) return;
  QMetaObject::invokeMethod(
      this,
      [this, id] {
        // Taken off before the handler runs, so that a question opened by the handler lets
        // the next event of this timer through.
        if (pending_.erase(id) == 0 || !running(id) || !handler_) return;
        handler_(id);
      },
      Qt::QueuedConnection);
}

}  // namespace kwart
