// Window timers on QTimer, delivered as window timers are: when a timer's period has passed
// its event is queued, at most one per timer, and the handler runs from the event loop. A
// handler that opens a question (a nested event loop) therefore still receives the events
// of every timer, its own included.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/timer_service.h"

namespace kwart {

class QtTimerService final : public QObject, public TimerService {
  Q_OBJECT

 public:
  using Handler = std::function<void(int id)>;

  explicit QtTimerService(QObject* parent = nullptr) : QObject(parent) {}

  // The receiver of timer events (the window procedure's timer entry).
  void set_handler(Handler handler) { handler_ = std::move(handler); }

  bool set_timer(int id, std::uint32_t period_ms) override;
  void kill_timer(int id) override;
  void kill_all();

  [[nodiscard]] bool running(int id) const { return timers_.count(id) != 0; }
  [[nodiscard]] std::optional<std::uint32_t> period(int id) const;

  // Timer `id`'s period has passed: queues its event unless one is waiting already. The
  // QTimer calls it; tests call it to let a timer fire without waiting for it.
  void expire(int id);

 private:
  struct Entry {
    std::unique_ptr<QTimer> timer;
    std::uint32_t period_ms = 0;
  };
  std::map<int, Entry> timers_;
  std::set<int> pending_;
  Handler handler_;
};

}  // namespace kwart
