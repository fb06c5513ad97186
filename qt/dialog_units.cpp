#include "qt/dialog_units.h"

#include <QFontMetrics>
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
