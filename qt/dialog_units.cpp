#include "qt/dialog_units.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace kwart {

namespace {

constexpr const char* dialog_units_property = "dialogUnits";

int mul_div(int value, int numerator, int denominator) {
  // Rounds halves away from zero, as MulDiv does.
  long long product = static_cast<long long>(value) * numerator;
  long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : -((-product + half) / denominator));
}

}  // namespace

BaseUnits base_units(const QFont& font) {
  QFontMetrics metrics(font);
  int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  BaseUnits units;
  units.cx = std::max(1, (width / 26 + 1) / 2);
  units.cy = std::max(1, metrics.height());
  return units;
}

QString without_mnemonic(const QString& text) {
  QString shown;
  shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&')) {
      if (i + 1 >= text.size()) break;
      ++i;
    }
    shown += text[i];
  }
  return shown;
}

int text_width_needed(const QWidget& widget) {
  if (auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (label->wordWrap() || label->text().isEmpty()) return 0;
    return label->fontMetrics().horizontalAdvance(without_mnemonic(label->text())) +
           2 * label->frameWidth() + 2 * label->margin() + 1;
  }
  if (auto* box = qobject_cast<const QCheckBox*>(&widget)) {
    return box->text().isEmpty() ? 0 : box->sizeHint().width();
  }
  if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
    if (button->text().isEmpty()) return 0;
    const QStyle* style = button->style();
    return button->fontMetrics().horizontalAdvance(without_mnemonic(button->text())) +
           2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  }
  return 0;
}

BaseUnits fit_texts(const QWidget& root, BaseUnits units) {
  const int widest = units.cx + units.cx / 2;
  int cx = units.cx;
  for (const QWidget* child : root.findChildren<QWidget*>()) {
    QVariant du = child->property(dialog_units_property);
    // Hidden in the template: never shown (the labels of the command field) or shown only
    // without a text of its own.
    if (!du.isValid() || du.toRect().width() <= 0 || child->isHidden()) continue;
    int needed = text_width_needed(*child);
    if (needed == 0) continue;
    const int width_du = du.toRect().width();
    cx = std::max(cx, std::min(widest, (needed * 4 + width_du - 1) / width_du));
  }
  units.cx = cx;
  return units;
}

QRect to_pixels(const QRect& du, BaseUnits units) {
  return {mul_div(du.x(), units.cx, 4), mul_div(du.y(), units.cy, 8),
          mul_div(du.width(), units.cx, 4), mul_div(du.height(), units.cy, 8)};
}

void lay_out_in_dialog_units(QWidget& root, BaseUnits units) {
  for (QWidget* child : root.findChildren<QWidget*>()) {
    QVariant du = child->property(dialog_units_property);
    if (du.isValid()) child->setGeometry(to_pixels(du.toRect(), units));
  }
  QVariant own = root.property(dialog_units_property);
  if (own.isValid()) root.setFixedSize(to_pixels(own.toRect(), units).size());
}

}  // namespace kwart
