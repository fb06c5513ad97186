#include "qt/qt_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <array>

#include "qt/device_dialog.h"
#include "qt/dialog_window.h"
#include "qt/printer_choice_dialog.h"
#include "qt/text_codec.h"
#include "qt/translations.h"

namespace kwart {

namespace {

QMessageBox::Icon to_qt(MbIcon icon) {
  switch (icon) {
    case MbIcon::error:
      return QMessageBox::Critical;
    case MbIcon::question:
      return QMessageBox::Question;
    case MbIcon::warning:
      return QMessageBox::Warning;
    case MbIcon::information:
      return QMessageBox::Information;
    case MbIcon::none:
      break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonText {
  QMessageBox::StandardButton button;
  const char* text;
};
constexpr std::array button_texts{
    ButtonText{QMessageBox::Yes, QT_TRANSLATE_NOOP("QtPrompter", "&Ja")},
    ButtonText{QMessageBox::No, QT_TRANSLATE_NOOP("QtPrompter", "&Nein")},
    ButtonText{QMessageBox::Ok, QT_TRANSLATE_NOOP("QtPrompter", "&OK")},
};

}  // namespace

QWidget* QtPrompter::owner() {
  if (window_) window_->mirror();
  return window_;
}

int QtPrompter::message_box(const MessageBox& box) {
  QWidget* parent = owner();
  const bool yes_no = box.buttons == MbButtons::yes_no;
  if (errors_ && !yes_no) errors_->write_line(one_line_message(box.caption, box.text));
  QMessageBox message(to_qt(box.icon), bytes_to_qstring(box.caption), core_text(box.text),
                      yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                      box.owned ? parent : nullptr);
  message.setDefaultButton(yes_no ? QMessageBox::Yes : QMessageBox::Ok);
  // Our own button texts: Qt's catalogues lack some languages (Slovak in Qt 6.4).
  for (const auto& [button, text] : button_texts) {
    if (QAbstractButton* shown = message.button(button)) {
      shown->setText(QCoreApplication::translate("QtPrompter", text));
    }
  }
  if (box.system_modal) {
    message.setWindowModality(Qt::ApplicationModal);
    message.setWindowFlag(Qt::WindowStaysOnTopHint);
  }
  switch (message.exec()) {
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Ok:
      return IDOK;
    default:
      // Closed without an answer (the application is ending): the safe answer.
      return yes_no ? IDNO : IDOK;
  }
}

int QtPrompter::device_not_ready(int countdown_seconds, bool with_icon) {
  if (errors_) {
    errors_->write_line(
        one_line_message("KESTAL", "Ausgabegerät reagiert nicht oder ist nicht bereit."));
  }
  DeviceDialog dialog(owner(), countdown_seconds, with_icon, countdown_tick_ms_);
  return dialog.exec() == IDRETRY ? IDRETRY : IDCANCEL;
}

std::optional<PrinterChoice> QtPrompter::choose_printer(
    const std::vector<std::string>& destinations, std::string_view preset) {
  PrinterChoiceDialog dialog(owner(), destinations, preset);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  auto name = dialog.selected();
  if (!name) return std::nullopt;
  return PrinterChoice{*name, {}};
}

void QtPrompter::beep(Beep) {
  QApplication::beep();
}

}  // namespace kwart
