// Dialog units: positions and sizes of the templates, laid out for the font in use.
//
// A dialog unit is a quarter of the dialog font's average character width horizontally and
// an eighth of its character height vertically. The Designer files draw their widgets in
// pixels for base units 6 x 13 and keep the dialog-unit rectangle of each widget in the
// dynamic property "dialogUnits"; lay_out_in_dialog_units() places every such widget again
// for the base units of the font the window actually uses, so the layout keeps its
// proportions to the text at any font and size.
//
// The template was drawn for a narrow font. Where a text of the template (in the language
// shown) would not fit its control at the measured base units, the horizontal unit is
// widened until every text fits, by at most half: the layout keeps its proportions and no
// text is clipped.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

namespace kwart {

struct BaseUnits {
  int cx = 6;   // average character width, pixels
  int cy = 13;  // character height, pixels
};

// The base units of `font`, measured as the system measures a dialog font: the average
// width of the 52 letters A-Z a-z, rounded, and the font's height.
[[nodiscard]] BaseUnits base_units(const QFont& font);

// The smallest width in pixels that shows `widget`'s text unclipped; 0 for a widget
// without a one-line text.
// The text as it is shown: mnemonic markers ("&") removed, "&&" shown as "&".
[[nodiscard]] QString without_mnemonic(const QString& text);

[[nodiscard]] int text_width_needed(const QWidget& widget);

// `units` with the horizontal unit widened so that every text under `root` that is not
// hidden fits.
[[nodiscard]] BaseUnits fit_texts(const QWidget& root, BaseUnits units);

// A rectangle in dialog units converted to pixels (each coordinate rounded on its own).
[[nodiscard]] QRect to_pixels(const QRect& dialog_units, BaseUnits units);

// Places every descendant of `root` that carries "dialogUnits" and gives `root` the fixed
// client size of its own "dialogUnits" rectangle.
void lay_out_in_dialog_units(QWidget& root, BaseUnits units);

}  // namespace kwart
