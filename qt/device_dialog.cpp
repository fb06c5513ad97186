#include "qt/device_dialog.h"

#include <QPushButton>
#include <QStyle>

#include "common/control_ids.h"
#include "common/prompter.h"
#include "qt/dialog_units.h"
#include "qt/text_codec.h"
#include "ui_device_dialog.h"

namespace kwart {

DeviceDialog::DeviceDialog(QWidget* owner, int countdown_seconds, bool with_icon, int tick_ms)
    : QDialog(owner), ui_(std::make_unique<Ui::DeviceDialog>()), countdown_(countdown_seconds) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The template's caption is never seen.
  setWindowTitle(QStringLiteral("KESTAL"));
  lay_out_in_dialog_units(*this, fit_texts(*this, base_units(font())));

  if (with_icon) {
    ui_->ctl_1025->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(QSize(32, 32)));
  } else {
    ui_->ctl_1025->hide();
  }
  connect(ui_->ctl_4, &QPushButton::clicked, this, [this] { done(IDRETRY); });
  connect(ui_->ctl_2, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  ui_->ctl_4->setDefault(true);
  ui_->ctl_4->setFocus();

  timer_.setInterval(tick_ms);
  connect(&timer_, &QTimer::timeout, this, &DeviceDialog::tick);
  if (countdown_.needs_timer()) timer_.start();
}

DeviceDialog::~DeviceDialog() = default;

QPushButton* DeviceDialog::retry_button() const {
  return ui_->ctl_4;
}

QPushButton* DeviceDialog::abort_button() const {
  return ui_->ctl_2;
}

void DeviceDialog::tick() {
  if (countdown_.seconds_left() <= 0) return;
  DeviceCountdown::Step step = countdown_.tick(qstring_to_bytes(ui_->ctl_4->text()));
  if (step.finished) {
    timer_.stop();
    // Posted, as a press of Retry would be.
    QMetaObject::invokeMethod(
        this, [this] { done(IDRETRY); }, Qt::QueuedConnection);
    return;
  }
  ui_->ctl_4->setText(bytes_to_qstring(step.button_text));
}

void DeviceDialog::reject() {
  done(IDCANCEL);
}

}  // namespace kwart
