// The progress window of the built-in port output: caption "Plotausgabe...", a bar from 0
// to 1000 and the button "Abbruch", no close box. It is made for each transfer and gone at
// its end; it is not modal, so the main window goes on working while the pump runs.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "server/output_ui.h"

class QProgressBar;
class QPushButton;

namespace kwart {

class ProgressWindow final : public OutputUi {
 public:
  // `owner`: the main window, above which the progress window stands.
  explicit ProgressWindow(QWidget* owner = nullptr) : owner_(owner) {}
  ~ProgressWindow() override;

  bool open_progress() override;
  void set_progress(int permille) override;
  void set_sent_bytes(std::int64_t sent, std::int64_t size) override;
  void close_progress() override;
  void pump_one() override;
  bool abort_requested() override { return aborted_; }
  // "Abbruch" without the button (a stop signal); no effect without an open window.
  void request_abort() {
    if (window_) aborted_ = true;
  }

  // Told the bytes sent: 0 when a transfer opens the window, then with each step, and -1
  // when it closes.
  void set_sent_listener(std::function<void(std::int64_t sent, std::int64_t size)> listener) {
    sent_listener_ = std::move(listener);
  }

  // The open window, for tests; null when none is open.
  [[nodiscard]] QWidget* window() const { return window_; }
  [[nodiscard]] QProgressBar* bar() const { return bar_; }
  [[nodiscard]] QPushButton* abort_button() const { return abort_; }

 private:
  QPointer<QWidget> owner_;
  QPointer<QWidget> window_;
  QProgressBar* bar_ = nullptr;
  QPushButton* abort_ = nullptr;
  bool aborted_ = false;
  std::function<void(std::int64_t, std::int64_t)> sent_listener_;
};

}  // namespace kwart
