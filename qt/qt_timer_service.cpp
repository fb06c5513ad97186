#include "qt/qt_timer_service.h"

#include <algorithm>

namespace kwart {

bool QtTimerService::set_timer(int id, std::uint32_t period_ms) {
  Entry& entry = timers_[id];
  if (!entry.timer) {
    entry.timer = std::make_unique<QTimer>();
    entry.timer->setTimerType(Qt::CoarseTimer);
    connect(entry.timer.get(), &QTimer::timeout, this, [this, id] { expire(id); });
  }
  entry.period_ms = period_ms;
  const std::uint32_t interval = held_timer_period(period_ms);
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
