#include "qt/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <array>

#include "qt/text_codec.h"

namespace kwart {

namespace {

// The core's fixed texts, so that the translation tools find them. Texts with a variable
// rest appear here with their fixed beginning.
constexpr std::array core_texts = {
    QT_TRANSLATE_NOOP("CoreText", "Programm bereits aktiv!"),
    QT_TRANSLATE_NOOP("CoreText", "Timer konnte nicht aktiviert werden."),
    QT_TRANSLATE_NOOP("CoreText", "Speicher konnte nicht bereitgestellt werden."),
    QT_TRANSLATE_NOOP("CoreText",
                      "Fehler beim Plotten! Der Plotvorgang wurde angehalten. Prüfen Sie den "
                      "Plotter und aktivieren Sie danach die Ausgabe wieder."),
    QT_TRANSLATE_NOOP("CoreText", "Plotbild wirklich löschen?"),
    QT_TRANSLATE_NOOP("CoreText", "Plotten wirklich abbrechen?"),
    QT_TRANSLATE_NOOP("CoreText",
                      "Plotvorgang wurde abgebrochen. Soll ein Seitenvorschub ausgeführt werden?"),
    QT_TRANSLATE_NOOP("CoreText",
                      "Plotvorgang wurde abgebrochen. Sie sollten manuell einen Seitenvorschub "
                      "ausgeführen, damit beim nächsten Plot keine Überschneidungen auftreten."),
    QT_TRANSLATE_NOOP("CoreText", "Fehler beim Erstellen der Plot-Auftragsdatei."),
    QT_TRANSLATE_NOOP("CoreText", "Fehler beim Öffnen eines Plot-Teilbildes: Nr."),
    QT_TRANSLATE_NOOP("CoreText", "Fehler beim Lesen eines Plot-Teilbildes."),
    QT_TRANSLATE_NOOP("CoreText", "Fehler beim Schreiben der Plot-Auftragsdatei."),
    QT_TRANSLATE_NOOP("CoreText", "Kein Plot-Teilbild zum Plotten gefunden: "),
    QT_TRANSLATE_NOOP("CoreText", "%d-Eintrag im Befehl fehlt!"),
    QT_TRANSLATE_NOOP("CoreText", "Netzwerk-Drucker nicht bereit oder Netzwerk nicht verfügbar !"),
    QT_TRANSLATE_NOOP("CoreText",
                      "Die angegebene Schnittstelle wird gerade von einer anderen Anwendung "
                      "genutzt."),
    QT_TRANSLATE_NOOP("CoreText",
                      "Der Name des Auftrags ist zu lang für eine Änderungsanforderung "
                      "(höchstens 252 Zeichen)."),
    QT_TRANSLATE_NOOP("CoreText", "Änderungsauftrag konnte nicht geschrieben werden."),
    QT_TRANSLATE_NOOP("CoreText", "Server antwortet nicht"),
    QT_TRANSLATE_NOOP("CoreText", "Server nicht aktiv"),
    QT_TRANSLATE_NOOP("CoreText", "Normalbetrieb"),
    QT_TRANSLATE_NOOP("CoreText", "Ausgabe nach einem Fehler angehalten"),
    QT_TRANSLATE_NOOP("CoreText", "Automatische Wiederholung nach einem Fehler"),
    QT_TRANSLATE_NOOP("CoreText", "Plot überfällig"),
};

UiLanguage current_language = UiLanguage::german;
QPointer<QTranslator> own_translator;
QPointer<QTranslator> qt_translator;

void remove_translator(QPointer<QTranslator>& translator) {
  if (!translator) return;
  QCoreApplication::removeTranslator(translator);
  delete translator;
}

QPointer<QTranslator> load_translator(const QString& name, const QString& directory) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(name, directory) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace

UiLanguage language_for(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::German:
    case QLocale::C:
      return UiLanguage::german;
    case QLocale::Slovak:
      return UiLanguage::slovak;
    default:
      return UiLanguage::english;
  }
}

void set_ui_language(UiLanguage language) {
  remove_translator(own_translator);
  remove_translator(qt_translator);
  current_language = language;
  if (!QCoreApplication::instance()) return;
  const QString qt_directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  switch (language) {
    case UiLanguage::german:
      qt_translator = load_translator(QStringLiteral("qtbase_de"), qt_directory);
      break;
    case UiLanguage::english:
      own_translator = load_translator(QStringLiteral("kwart_en"), QStringLiteral(":/i18n"));
      break;
    case UiLanguage::slovak:
      own_translator = load_translator(QStringLiteral("kwart_sk"), QStringLiteral(":/i18n"));
      qt_translator = load_translator(QStringLiteral("qtbase_sk"), qt_directory);
      break;
  }
}

UiLanguage ui_language() {
  return current_language;
}

QString core_text(std::string_view german) {
  QString text = message_text(german);
  if (current_language == UiLanguage::german) return text;
  const QByteArray source = text.toUtf8();
  QString translated = QCoreApplication::translate("CoreText", source.constData());
  if (translated != text) return translated;
  for (const char* fixed : core_texts) {
    QString beginning = QString::fromUtf8(fixed);
    if (text.size() > beginning.size() && text.startsWith(beginning)) {
      return QCoreApplication::translate("CoreText", fixed) + text.mid(beginning.size());
    }
  }
  return text;
}

}  // namespace kwart
