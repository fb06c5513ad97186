// The device-not-ready dialog (template 534): a warning, a default Retry button that counts
// the seconds down and presses itself at the end, and "Abbruch".
//
// exec() gives IDRETRY for the Retry button, Enter and the end of the countdown, IDCANCEL
// for "Abbruch", Escape and the close box.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>

#include "common/device_countdown.h"

class QPushButton;

namespace Ui {
class DeviceDialog;
}

namespace kwart {

class DeviceDialog : public QDialog {
  Q_OBJECT

 public:
  // `tick_ms`: the length of one second of the countdown (tests make it long and call
  // tick() themselves).
  DeviceDialog(QWidget* owner, int countdown_seconds, bool with_icon, int tick_ms = 1000);
  ~DeviceDialog() override;

  // One second of the countdown has passed.
  void tick();

  [[nodiscard]] QPushButton* retry_button() const;
  [[nodiscard]] QPushButton* abort_button() const;
  [[nodiscard]] bool timer_running() const { return timer_.isActive(); }

 public slots:
  void reject() override;

 private:
  std::unique_ptr<Ui::DeviceDialog> ui_;
  DeviceCountdown countdown_;
  QTimer timer_;
};

}  // namespace kwart
