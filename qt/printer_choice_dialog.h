// The printer dialog of the built-in spooler output: the printer destinations of the
// system in a list, opened at the printer chosen last.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QListWidget;
class QDialogButtonBox;

namespace kwart {

class PrinterChoiceDialog : public QDialog {
  Q_OBJECT

 public:
  PrinterChoiceDialog(QWidget* owner, const std::vector<std::string>& destinations,
                      std::string_view preset);

  // The destination selected, or nullopt when none is.
  [[nodiscard]] std::optional<std::string> selected() const;
  [[nodiscard]] QListWidget* list() const { return list_; }

 private:
  const std::vector<std::string> destinations_;
  QListWidget* list_;
  QDialogButtonBox* buttons_;
};

}  // namespace kwart
