// The languages of the desktop windows: German (the source texts), English and Slovak.
//
// The language follows the user's locale: German for a German locale and for the plain C
// locale, Slovak for a Slovak one, English for every other. Switching installs the
// windows' own translation and Qt's, so that Qt's standard buttons speak the same language
// ("Ja" / "Nein"). The core's German texts (message boxes) are translated where the windows
// show them.
#pragma once

#include <QLocale>
#include <QString>
#include <string_view>

namespace kwart {

enum class UiLanguage { german, english, slovak };

[[nodiscard]] UiLanguage language_for(const QLocale& locale);

// Replaces the translators of the running application with those of `language`. Call it
// before the windows are built; their texts are taken from the translation when they are
// made.
void set_ui_language(UiLanguage language);
[[nodiscard]] UiLanguage ui_language();

// A German text of the core (UTF-8) in the language of the windows. A text made of a fixed
// beginning and a variable rest (a file name, a number) has its beginning translated.
// Line breaks are turned into line feeds.
[[nodiscard]] QString core_text(std::string_view german);

}  // namespace kwart
