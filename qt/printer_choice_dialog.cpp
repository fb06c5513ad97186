#include "qt/printer_choice_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "qt/text_codec.h"

namespace kwart {

PrinterChoiceDialog::PrinterChoiceDialog(QWidget* owner,
                                         const std::vector<std::string>& destinations,
                                         std::string_view preset)
    : QDialog(owner),
      destinations_(destinations),
      list_(new QListWidget(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(tr("Drucker auswählen"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(destinations_.empty() ? tr("Es ist kein Drucker eingerichtet.")
                                                 : tr("Drucker für die Plotausgabe:"),
                           this);
  layout->addWidget(label);
  layout->addWidget(list_);
  layout->addWidget(buttons_);
  for (std::size_t i = 0; i < destinations_.size(); ++i) {
    list_->addItem(bytes_to_qstring(destinations_[i]));
    if (destinations_[i] == preset) list_->setCurrentRow(static_cast<int>(i));
  }
  if (list_->currentRow() < 0 && !destinations_.empty()) list_->setCurrentRow(0);

  label->setBuddy(list_);
  list_->setAccessibleName(label->text());
  QPushButton* ok = buttons_->button(QDialogButtonBox::Ok);
  // Our own button texts: Qt's catalogues lack some languages (Slovak in Qt 6.4).
  ok->setText(tr("&OK"));
  buttons_->button(QDialogButtonBox::Cancel)->setText(tr("&Abbrechen"));
  ok->setEnabled(list_->currentRow() >= 0);
  connect(list_, &QListWidget::currentRowChanged, ok, [ok](int row) { ok->setEnabled(row >= 0); });
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(360, 280);
}

std::optional<std::string> PrinterChoiceDialog::selected() const {
  int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(destinations_.size())) return std::nullopt;
  return destinations_[static_cast<std::size_t>(row)];
}

}  // namespace kwart
