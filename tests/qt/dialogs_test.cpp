// The pieces of the desktop windows on their own: texts as bytes, dialog units, the
// template of the main window, window timers, questions, the device-not-ready dialog, the
// printer dialog and the progress window.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <array>
#include <string_view>

#include "common/control_ids.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/version.h"
#include "qt/device_dialog.h"
#include "qt/dialog_units.h"
#include "qt/dialog_window.h"
#include "qt/printer_choice_dialog.h"
#include "qt/progress_window.h"
#include "qt/qt_prompter.h"
#include "qt/qt_timer_service.h"
#include "qt/text_codec.h"
#include "qt/translations.h"
#include "qt_test_support.h"

using namespace kwart;

namespace {

// One control of template 101 as the window must build it.
struct TemplateControl {
  const char* name;
  const char* kind;
  QRect du;
  const char* text;
  bool visible;
};

// The controls of template 101: position and size in dialog units, kind, German text and
// initial visibility.
const TemplateControl template_controls[] = {
    {"ctl_1018", "QLineEdit", {7, 16, 141, 14}, "", true},
    {"label_current_job", "QLabel", {7, 7, 141, 8}, "Aktuell in Bearbeitung:", true},
    {"ctl_1020", "QLineEdit", {152, 16, 32, 14}, "", true},
    {"label_current_length", "QLabel", {152, 7, 21, 8}, "Länge", true},
    {"label_current_length_unit", "QLabel", {188, 19, 8, 8}, "m", true},
    {"ctl_1022", "QLineEdit", {205, 16, 70, 14}, "", true},
    {"label_remaining_time", "QLabel", {207, 7, 139, 8}, "Geschätzte Restdauer:", true},
    {"ctl_1014", "QPushButton", {288, 16, 58, 14}, "Plot abbrechen", true},
    {"label_queue", "QLabel", {7, 34, 141, 8}, "Ausstehende Plotaufträge", true},
    {"ctl_1000", "QListWidget", {7, 44, 141, 219}, "", true},
    {"ctl_1001", "QLineEdit", {230, 37, 97, 14}, "", false},
    {"ctl_1003", "QPushButton", {330, 37, 16, 14}, "", false},
    {"label_command", "QLabel", {245, 52, 52, 8}, "Plotkommando", false},
    {"label_command_hint", "QLabel", {295, 53, 51, 8}, "%d steht für die Plotdatei", false},
    {"ctl_1005", "QCheckBox", {152, 44, 77, 10}, "Plotausgabe aktiv", true},
    {"ctl_1007", "QCheckBox", {152, 59, 107, 10}, "Ausgabefenster verstecken", true},
    {"ctl_1008", "QCheckBox", {152, 69, 114, 10}, "Plotweganalyse in LOG-Datei", true},
    {"ctl_1029", "QCheckBox", {152, 79, 114, 10}, "Plotprozeß mit niedriger Priorität", true},
    {"ctl_1025", "QLabel", {299, 63, 20, 20}, "", true},
    {"ctl_1006", "QPushButton", {152, 93, 75, 14}, "Auftrag plotten", true},
    {"ctl_1013", "QPushButton", {235, 93, 75, 14}, "Pause einfügen", true},
    {"ctl_1009", "QPushButton", {152, 116, 75, 14}, "Auftrag vorziehen", true},
    {"ctl_1030", "QPushButton", {236, 116, 75, 14}, "Auftrag auf Position 1", true},
    {"ctl_1004", "QPushButton", {152, 133, 75, 14}, "Auftrag zurückstellen", true},
    {"ctl_1002", "QPushButton", {236, 133, 75, 14}, "Auftrag löschen", true},
    {"ctl_1010", "QLineEdit", {193, 156, 77, 14}, "", true},
    {"label_created_at", "QLabel", {152, 159, 38, 8}, "Erstellt am:", true},
    {"ctl_1017", "QLineEdit", {301, 156, 35, 14}, "", true},
    {"label_job_length", "QLabel", {275, 159, 25, 8}, "Länge:", true},
    {"label_job_length_unit", "QLabel", {338, 159, 8, 8}, "m", true},
    {"ctl_1011", "QLineEdit", {193, 171, 77, 14}, "", true},
    {"label_created_by", "QLabel", {152, 174, 38, 8}, "Erstellt von:", true},
    {"ctl_1024", "QLineEdit", {301, 171, 35, 14}, "", true},
    {"label_job_time", "QLabel", {275, 174, 25, 8}, "Zeit:", true},
    {"ctl_1012", "QLineEdit", {193, 186, 153, 14}, "", true},
    {"label_source", "QLabel", {152, 189, 38, 8}, "Ursprung:", true},
    {"ctl_1027", "QLineEdit", {193, 201, 31, 14}, "", true},
    {"label_scale", "QLabel", {152, 204, 38, 8}, "Maßstab:", true},
    {"ctl_1028", "QLineEdit", {301, 201, 35, 14}, "", true},
    {"label_bundle", "QLabel", {259, 204, 41, 8}, "1.Bündel:", true},
    {"ctl_1015", "QListWidget", {193, 217, 153, 46}, "", true},
    {"label_contents", "QLabel", {152, 219, 38, 8}, "Inhalt:", true},
    {"ctl_1019", "QLineEdit", {33, 270, 27, 14}, "", true},
    {"label_total_length", "QLabel", {7, 273, 23, 8}, "Länge:", true},
    {"label_total_length_unit", "QLabel", {62, 273, 8, 8}, "m", true},
    {"ctl_1023", "QLineEdit", {107, 270, 41, 14}, "", true},
    {"label_total_time", "QLabel", {84, 273, 15, 8}, "Zeit:", true},
    {"ctl_1026", "QPushButton", {296, 269, 50, 14}, "Schließen", true},
    {"label_edition", "QLabel", {193, 273, 41, 8}, "Linux-Edition", true},
};

QString widget_text(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { set_ui_language(UiLanguage::german); }
  void cleanup() { set_ui_language(UiLanguage::german); }

  void texts_show_utf8_else_code_page_1252_data();
  void texts_show_utf8_else_code_page_1252();
  void core_texts_are_translated_with_their_variable_rest();
  void languages_follow_the_locale();

  void dialog_units_scale_with_the_font();
  void main_window_follows_the_template();
  void main_window_layout_grows_with_the_font();
  void no_text_is_clipped_in_any_language_data();
  void no_text_is_clipped_in_any_language();
  void three_state_boxes_cycle_as_auto_three_state_boxes();

  void timer_events_are_queued_once_and_reach_nested_loops();
  void killed_timer_delivers_nothing_more();

  void message_box_speaks_german_and_maps_answers_data();
  void message_box_speaks_german_and_maps_answers();
  void message_box_texts_follow_the_language();
  void message_box_buttons_speak_the_language_data();
  void message_box_buttons_speak_the_language();

  void device_dialog_counts_down_and_retries_by_itself();
  void device_dialog_without_countdown_or_icon();
  void device_dialog_answers_data();
  void device_dialog_answers();
  void device_dialog_in_slovak();
  void notices_and_device_dialog_reach_errors_log();

  void printer_dialog_opens_at_the_preset();
  void printer_dialog_buttons_speak_the_language_data();
  void printer_dialog_buttons_speak_the_language();
  void progress_window_shows_permille_and_aborts();
};

void DialogsTest::texts_show_utf8_else_code_page_1252_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("shown");
  QTest::newRow("ascii") << QByteArray("T1.PLT") << QStringLiteral("T1.PLT");
  QTest::newRow("utf-8") << QByteArray("\xC3\x84RGER.PLT") << QStringLiteral("ÄRGER.PLT");
  QTest::newRow("cp1252 umlaut") << QByteArray("\xC4RGER.PLT") << QStringLiteral("ÄRGER.PLT");
  QTest::newRow("cp1252 euro, quotes")
      << QByteArray("\x80 \x84x\x93") << QString::fromUtf8("€ „x“");
  QTest::newRow("overlong utf-8") << QByteArray("\xC0\xAF") << QString::fromUtf8("À¯");
  QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QString::fromUtf8("í\u00A0€");
  QTest::newRow("cut sequence") << QByteArray("a\xE2\x82") << QString::fromUtf8("aâ‚");
  QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x96\x8A") << QString::fromUtf8("🖊");
}

void DialogsTest::texts_show_utf8_else_code_page_1252() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, shown);
  QCOMPARE(bytes_to_qstring(std::string_view(bytes.constData(), bytes.size())), shown);
}

void DialogsTest::core_texts_are_translated_with_their_variable_rest() {
  QCOMPARE(core_text("Plotbild wirklich löschen?"), QStringLiteral("Plotbild wirklich löschen?"));
  QCOMPARE(core_text("T1.PLT\rError-No.:     5"), QStringLiteral("T1.PLT\nError-No.:     5"));
  set_ui_language(UiLanguage::english);
  QCOMPARE(core_text("Plotbild wirklich löschen?"), QStringLiteral("Really delete the plot?"));
  QCOMPARE(core_text("Kein Plot-Teilbild zum Plotten gefunden: Y.100"),
           QStringLiteral("No sub-picture found to plot: Y.100"));
  QCOMPARE(core_text("Netzwerk-Drucker nicht bereit oder Netzwerk nicht verfügbar !\r"
                     "Druckername:  \\\\srv\\plot"),
           QStringLiteral("Network printer not ready or network not available!\n"
                          "Druckername:  \\\\srv\\plot"));
  // A text the translation does not know stays German.
  QCOMPARE(core_text("Unbekannter Text"), QStringLiteral("Unbekannter Text"));
  set_ui_language(UiLanguage::slovak);
  QCOMPARE(core_text("Plotbild wirklich löschen?"), QStringLiteral("Naozaj vymazať kresbu?"));
}

void DialogsTest::languages_follow_the_locale() {
  struct Case {
    const char* locale;
    UiLanguage language;
  };
  static constexpr std::array cases = {
      Case{"de_DE", UiLanguage::german},  Case{"de_AT", UiLanguage::german},
      Case{"C", UiLanguage::german},      Case{"sk_SK", UiLanguage::slovak},
      Case{"en_US", UiLanguage::english}, Case{"fr_FR", UiLanguage::english},
  };
  for (const auto& [locale, language] : cases) {
    QVERIFY2(language_for(QLocale(QString::fromLatin1(locale))) == language, locale);
  }
}

void DialogsTest::dialog_units_scale_with_the_font() {
  struct Case {
    QRect du;
    BaseUnits units;
    QRect px;
  };
  const std::array cases = {
      Case{{0, 0, 353, 290}, {6, 13}, {0, 0, 530, 471}},
      Case{{7, 16, 141, 14}, {6, 13}, {11, 26, 212, 23}},
      Case{{7, 16, 141, 14}, {8, 16}, {14, 32, 282, 28}},
      Case{{193, 273, 41, 8}, {7, 15}, {338, 512, 72, 15}},
  };
  for (const auto& [du, units, px] : cases) {
    QCOMPARE(to_pixels(du, units), px);
  }
  QFont font = QApplication::font();
  BaseUnits units = base_units(font);
  QVERIFY(units.cx > 0 && units.cy > 0);
  QFont larger = font;
  larger.setPointSizeF(font.pointSizeF() * 2);
  QVERIFY(base_units(larger).cx > units.cx);
  QVERIFY(base_units(larger).cy > units.cy);
}

void DialogsTest::main_window_follows_the_template() {
  Window model;
  DialogWindow window(model);
  const BaseUnits measured = base_units(window.font());
  const BaseUnits units = window.units();
  QCOMPARE(units.cy, measured.cy);
  QVERIFY(units.cx >= measured.cx && units.cx <= measured.cx * 3 / 2);
  QCOMPARE(window.size(), to_pixels({0, 0, 353, 290}, units).size());
  QCOMPARE(window.windowTitle(), QString::fromUtf8(window_caption));
  for (const TemplateControl& c : template_controls) {
    auto* widget = window.findChild<QWidget*>(QString::fromLatin1(c.name));
    QVERIFY2(widget, c.name);
    QVERIFY2(widget->inherits(c.kind), c.name);
    QCOMPARE(widget->geometry(), to_pixels(c.du, units));
    // The texts as they read; the mnemonics are the keyboard test's.
    QCOMPARE(without_mnemonic(widget_text(widget)), QString::fromUtf8(c.text));
    QVERIFY2(widget->isHidden() != c.visible, c.name);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) QVERIFY2(edit->isReadOnly(), c.name);
  }
  QVERIFY(window.control_as<QCheckBox>(ctl::hide_output)->isTristate());
  QVERIFY(window.control_as<QCheckBox>(ctl::run_idle)->isTristate());
  QVERIFY(!window.control_as<QCheckBox>(ctl::plotting_active)->isTristate());
  QVERIFY(!window.control_as<QPushButton>(ctl::edit_command)->icon().isNull());
  QCOMPARE(window.control(ctl::edit_command)->toolTip(), QStringLiteral("Kommando ändern"));
  QVERIFY(!window.control_as<QLabel>(ctl::state_icon)->pixmap().isNull());
  // The chain list reads as a panel, the queue list as an input field.
  auto* chain = window.control_as<QListWidget>(ctl::chain_list);
  QCOMPARE(chain->palette().color(QPalette::Base), chain->palette().color(QPalette::Window));
  QCOMPARE(chain->selectionMode(), QAbstractItemView::NoSelection);
  auto* queue = window.control_as<QListWidget>(ctl::queue_list);
  QCOMPARE(queue->selectionMode(), QAbstractItemView::SingleSelection);
  // The model starts as the template shows it.
  QVERIFY(!model.visible(ctl::command_text));
  QVERIFY(!model.visible(ctl::edit_command));
  QVERIFY(model.visible(ctl::queue_list));
  QCOMPARE(model.text(ctl::close), std::string("Schließen"));
}

void DialogsTest::main_window_layout_grows_with_the_font() {
  QFont saved = QApplication::font();
  QFont larger = saved;
  larger.setPointSizeF(saved.pointSizeF() * 1.5);
  QApplication::setFont(larger);
  Window model;
  DialogWindow window(model);
  QApplication::setFont(saved);
  BaseUnits units = window.units();
  QVERIFY(units.cy > DialogWindow(model).units().cy);
  QCOMPARE(window.size(), to_pixels({0, 0, 353, 290}, units).size());
  QCOMPARE(window.control(ctl::close)->geometry(), to_pixels({296, 269, 50, 14}, units));
}

void DialogsTest::no_text_is_clipped_in_any_language_data() {
  QTest::addColumn<int>("language");
  QTest::newRow("German") << int(UiLanguage::german);
  QTest::newRow("English") << int(UiLanguage::english);
  QTest::newRow("Slovak") << int(UiLanguage::slovak);
}

void DialogsTest::no_text_is_clipped_in_any_language() {
  QFETCH(int, language);
  set_ui_language(static_cast<UiLanguage>(language));
  Window model;
  DialogWindow window(model);
  DeviceDialog device(nullptr, 30, true);
  for (QWidget* root : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&device)}) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
      if (widget->isHidden()) continue;
      QVERIFY2(text_width_needed(*widget) <= widget->width(), qPrintable(widget_text(widget)));
    }
  }
}

void DialogsTest::three_state_boxes_cycle_as_auto_three_state_boxes() {
  Window model;
  DialogWindow window(model);
  std::vector<std::pair<int, int>> commands;
  window.set_procedure({{}, [&](int id, int notification) {
                          commands.emplace_back(id, notification);
                          return true;
                        }});
  window.show();
  auto* three = window.control_as<QCheckBox>(ctl::hide_output);
  auto* two = window.control_as<QCheckBox>(ctl::analyse);
  static constexpr std::array three_state_cycle = {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED,
                                                   BST_CHECKED};
  for (int expected : three_state_cycle) {
    QTest::mouseClick(three, Qt::LeftButton);
    QCOMPARE(model.check(ctl::hide_output), expected);
  }
  QCOMPARE(three->checkState(), Qt::Checked);
  QTest::mouseClick(two, Qt::LeftButton);
  QCOMPARE(model.check(ctl::analyse), BST_CHECKED);
  QTest::mouseClick(two, Qt::LeftButton);
  QCOMPARE(model.check(ctl::analyse), BST_UNCHECKED);
  QCOMPARE(commands.size(), std::size_t{6});
  QCOMPARE(commands.back(), std::make_pair(int{ctl::analyse}, notify::clicked));
  // A state set by the program reaches the box without a command.
  model.set_check(ctl::run_idle, BST_INDETERMINATE);
  window.mirror();
  QCOMPARE(window.control_as<QCheckBox>(ctl::run_idle)->checkState(), Qt::PartiallyChecked);
  QCOMPARE(commands.size(), std::size_t{6});
}

void DialogsTest::timer_events_are_queued_once_and_reach_nested_loops() {
  QtTimerService timers;
  std::vector<int> delivered;
  int depth = 0;
  int deepest = 0;
  timers.set_handler([&](int id) {
    delivered.push_back(id);
    ++depth;
    deepest = std::max(deepest, depth);
    if (depth == 1 && id == 101) {
      // A question opened by the handler: its loop still gets this timer's next event.
      timers.expire(101);
      QCoreApplication::processEvents();
    }
    --depth;
  });
  QVERIFY(timers.set_timer(101, 3600000));
  QVERIFY(timers.set_timer(104, 3600000));
  QCOMPARE(timers.period(101), std::optional<std::uint32_t>(3600000));
  timers.expire(101);
  timers.expire(101);  // one event waits already
  timers.expire(104);
  timers.expire(999);  // no such timer
  QCoreApplication::processEvents();
  // The nested loop takes the events in the order they were queued.
  QCOMPARE(delivered, (std::vector<int>{101, 104, 101}));
  QCOMPARE(deepest, 2);
  QVERIFY(timers.set_timer(101, 2000));
  QCOMPARE(timers.period(101), std::optional<std::uint32_t>(2000));
}

void DialogsTest::killed_timer_delivers_nothing_more() {
  QtTimerService timers;
  std::vector<int> delivered;
  timers.set_handler([&](int id) { delivered.push_back(id); });
  timers.set_timer(103, 3600000);
  timers.expire(103);
  timers.kill_timer(103);
  QVERIFY(!timers.running(103));
  timers.set_timer(103, 3600000);  // set again before the old event would run
  QCoreApplication::processEvents();
  QVERIFY(delivered.empty());
}

void DialogsTest::message_box_speaks_german_and_maps_answers_data() {
  QTest::addColumn<int>("buttons");
  QTest::addColumn<int>("press");
  QTest::addColumn<int>("result");
  QTest::addColumn<QStringList>("labels");
  const QStringList yes_no{QStringLiteral("&Ja"), QStringLiteral("&Nein")};
  QTest::newRow("yes") << int(MbButtons::yes_no) << int(QMessageBox::Yes) << IDYES << yes_no;
  QTest::newRow("no") << int(MbButtons::yes_no) << int(QMessageBox::No) << IDNO << yes_no;
  QTest::newRow("ok") << int(MbButtons::ok) << int(QMessageBox::Ok) << IDOK
                      << QStringList{QStringLiteral("&OK")};
}

void DialogsTest::message_box_speaks_german_and_maps_answers() {
  QFETCH(int, buttons);
  QFETCH(int, press);
  QFETCH(int, result);
  QFETCH(QStringList, labels);
  QtPrompter prompter;
  test::BoxSeen seen;
  test::answer_box(static_cast<QMessageBox::StandardButton>(press), &seen);
  MessageBox box{"KESTAL - Kurvenwart", "Plotbild wirklich löschen?",
                 static_cast<MbButtons>(buttons), MbIcon::question};
  QCOMPARE(prompter.message_box(box), result);
  QVERIFY(seen.seen);
  QCOMPARE(seen.caption, QStringLiteral("KESTAL - Kurvenwart"));
  QCOMPARE(seen.text, QStringLiteral("Plotbild wirklich löschen?"));
  QCOMPARE(seen.icon, QMessageBox::Question);
  QStringList shown = seen.buttons;
  for (QString& label : shown) label.remove(QChar('&'));
  QStringList expected = labels;
  for (QString& label : expected) label.remove(QChar('&'));
  shown.sort();
  expected.sort();
  QCOMPARE(shown, expected);
}

void DialogsTest::message_box_texts_follow_the_language() {
  set_ui_language(UiLanguage::english);
  QtPrompter prompter;
  test::BoxSeen seen;
  test::answer_box(QMessageBox::No, &seen);
  QCOMPARE(prompter.message_box(
               {"Kurvenwart", "Plotten wirklich abbrechen?", MbButtons::yes_no, MbIcon::question}),
           IDNO);
  QCOMPARE(seen.caption, QStringLiteral("Kurvenwart"));  // captions are names
  QCOMPARE(seen.text, QStringLiteral("Really cancel the plot?"));
}

void DialogsTest::message_box_buttons_speak_the_language_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<int>("buttons");
  QTest::addColumn<QStringList>("labels");
  QTest::newRow("Slovak yes/no") << int(UiLanguage::slovak) << int(MbButtons::yes_no)
                                 << QStringList{QStringLiteral("&Áno"), QStringLiteral("&Nie")};
  QTest::newRow("Slovak OK") << int(UiLanguage::slovak) << int(MbButtons::ok)
                             << QStringList{QStringLiteral("&OK")};
  QTest::newRow("English yes/no") << int(UiLanguage::english) << int(MbButtons::yes_no)
                                  << QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")};
  QTest::newRow("German yes/no") << int(UiLanguage::german) << int(MbButtons::yes_no)
                                 << QStringList{QStringLiteral("&Ja"), QStringLiteral("&Nein")};
}

void DialogsTest::message_box_buttons_speak_the_language() {
  QFETCH(int, language);
  QFETCH(int, buttons);
  QFETCH(QStringList, labels);
  set_ui_language(static_cast<UiLanguage>(language));
  QtPrompter prompter;
  test::BoxSeen seen;
  const bool yes_no = static_cast<MbButtons>(buttons) == MbButtons::yes_no;
  test::answer_box(yes_no ? QMessageBox::No : QMessageBox::Ok, &seen);
  QCOMPARE(prompter.message_box({"Kurvenwart", "Plotbild wirklich löschen?",
                                 static_cast<MbButtons>(buttons), MbIcon::question}),
           yes_no ? IDNO : IDOK);
  QStringList shown = seen.buttons;
  shown.sort();
  labels.sort();
  QCOMPARE(shown, labels);
}

void DialogsTest::device_dialog_counts_down_and_retries_by_itself() {
  QtPrompter prompter;
  prompter.set_countdown_tick_ms(3600000);  // the test gives the seconds itself
  QStringList texts;
  QString caption;
  bool icon_shown = false;
  bool retry_default = false;
  test::when_modal([&](QWidget& widget) {
    auto* dialog = qobject_cast<DeviceDialog*>(&widget);
    if (!dialog) return;
    caption = dialog->windowTitle();
    icon_shown = !dialog->findChild<QLabel*>(QStringLiteral("ctl_1025"))->isHidden();
    retry_default = dialog->retry_button()->isDefault();
    texts << dialog->retry_button()->text();
    for (int second = 1; second <= 30; ++second) {
      dialog->tick();
      texts << dialog->retry_button()->text();
    }
  });
  QCOMPARE(prompter.device_not_ready(30, true), IDRETRY);
  QCOMPARE(caption, QStringLiteral("KESTAL"));
  QVERIFY(icon_shown);
  QVERIFY(retry_default);
  QCOMPARE(texts.size(), 31);
  QCOMPARE(texts[0], QStringLiteral("Wiederholen (60)"));
  QCOMPARE(texts[1], QStringLiteral("Wiederholen (29)"));
  QCOMPARE(texts[29], QStringLiteral("Wiederholen (1)"));
  QCOMPARE(texts[30], QStringLiteral("Wiederholen (1)"));  // the last second ends the dialog
}

void DialogsTest::device_dialog_without_countdown_or_icon() {
  DeviceDialog dialog(nullptr, 0, false);
  QVERIFY(!dialog.timer_running());
  QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("ctl_1025"))->isHidden());
  dialog.tick();
  QCOMPARE(dialog.retry_button()->text(), QStringLiteral("Wiederholen (60)"));
  QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("ctl_4302"))->text(),
           QStringLiteral("Ausgabegerät reagiert nicht oder ist nicht bereit."));
  QCOMPARE(dialog.abort_button()->text(), QStringLiteral("Abbruch"));
  DeviceDialog counting(nullptr, 30, true);
  QVERIFY(counting.timer_running());
}

void DialogsTest::device_dialog_answers_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("result");
  QTest::newRow("Retry button") << "retry" << IDRETRY;
  QTest::newRow("Enter") << "enter" << IDRETRY;
  QTest::newRow("Abbruch") << "abort" << IDCANCEL;
  QTest::newRow("Escape") << "escape" << IDCANCEL;
  QTest::newRow("close box") << "close" << IDCANCEL;
}

void DialogsTest::device_dialog_answers() {
  QFETCH(QString, action);
  QFETCH(int, result);
  QtPrompter prompter;
  test::when_modal([action](QWidget& widget) {
    auto* dialog = qobject_cast<DeviceDialog*>(&widget);
    if (!dialog) return;
    if (action == "retry") dialog->retry_button()->click();
    if (action == "abort") dialog->abort_button()->click();
    if (action == "enter") QTest::keyClick(dialog, Qt::Key_Return);
    if (action == "escape") QTest::keyClick(dialog, Qt::Key_Escape);
    if (action == "close") dialog->close();
  });
  QCOMPARE(prompter.device_not_ready(30, true), result);
}

void DialogsTest::device_dialog_in_slovak() {
  set_ui_language(UiLanguage::slovak);
  DeviceDialog dialog(nullptr, 30, true, 3600000);
  QCOMPARE(dialog.windowTitle(), QStringLiteral("KESTAL"));
  QCOMPARE(dialog.retry_button()->text(), QStringLiteral("Skús znova (60)"));
  QCOMPARE(dialog.abort_button()->text(), QStringLiteral("Zrušenie"));
  QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("ctl_4302"))->text(),
           QStringLiteral("Výstupné zariadenie nereaguje alebo nie je pripravená."));
  dialog.tick();
  QCOMPARE(dialog.retry_button()->text(), QStringLiteral("Skús znova (29)"));
  test::save_screenshot(dialog, QStringLiteral("device-dialog-sk"));
  set_ui_language(UiLanguage::german);
  DeviceDialog german(nullptr, 30, true, 3600000);
  test::save_screenshot(german, QStringLiteral("device-dialog"));
}

void DialogsTest::notices_and_device_dialog_reach_errors_log() {
  test::TempDir dir;
  auto spool = dir.spool();
  ErrorLog errors;
  QVERIFY(errors.open(spool.fd()));
  QtPrompter prompter;
  prompter.set_error_log(&errors);
  // The English window shows a translation; the log keeps the system's own text.
  set_ui_language(UiLanguage::english);
  test::answer_box(QMessageBox::Ok);
  prompter.message_box({"Error E10", "T1.PLT\rError-No.:     2", MbButtons::ok, MbIcon::error});
  test::answer_box(QMessageBox::No);
  prompter.message_box(
      {"KESTAL - Kurvenwart", "Plotbild wirklich löschen?", MbButtons::yes_no, MbIcon::question});
  test::when_modal([](QWidget& widget) {
    if (auto* dialog = qobject_cast<DeviceDialog*>(&widget)) dialog->abort_button()->click();
  });
  QCOMPARE(prompter.device_not_ready(30, true), IDCANCEL);
  set_ui_language(UiLanguage::german);
  errors.close();
  QCOMPARE(QString::fromStdString(dir.read("errors.log")),
           QString::fromUtf8("Error E10: T1.PLT Error-No.:     2\n"
                             "KESTAL: Ausgabegerät reagiert nicht oder ist nicht bereit.\n"));
}

void DialogsTest::printer_dialog_opens_at_the_preset() {
  QtPrompter prompter;
  QString preset_row;
  test::when_modal([&](QWidget& widget) {
    auto* dialog = qobject_cast<PrinterChoiceDialog*>(&widget);
    if (!dialog) return;
    preset_row = dialog->list()->currentItem()->text();
    dialog->list()->setCurrentRow(0);
    dialog->accept();
  });
  auto choice = prompter.choose_printer({"Plotter_A0", "Office"}, "Office");
  QCOMPARE(preset_row, QStringLiteral("Office"));
  QVERIFY(choice.has_value());
  QCOMPARE(choice->name, std::string("Plotter_A0"));

  test::when_modal([](QWidget& widget) {
    if (auto* dialog = qobject_cast<QDialog*>(&widget)) dialog->reject();
  });
  QVERIFY(!prompter.choose_printer({"Plotter_A0"}, "").has_value());
}

void DialogsTest::printer_dialog_buttons_speak_the_language_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("ok");
  QTest::addColumn<QString>("cancel");
  QTest::newRow("German") << int(UiLanguage::german) << "&OK"
                          << "&Abbrechen";
  QTest::newRow("English") << int(UiLanguage::english) << "&OK"
                           << "&Cancel";
  QTest::newRow("Slovak") << int(UiLanguage::slovak) << "&OK" << QStringLiteral("&Zrušiť");
}

void DialogsTest::printer_dialog_buttons_speak_the_language() {
  QFETCH(int, language);
  QFETCH(QString, ok);
  QFETCH(QString, cancel);
  set_ui_language(static_cast<UiLanguage>(language));
  PrinterChoiceDialog dialog(nullptr, {"Plotter_A0"}, "");
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  QVERIFY(buttons);
  QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), ok);
  QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), cancel);
  QCOMPARE(dialog.findChild<QLabel*>()->buddy(), dialog.list());
}

void DialogsTest::progress_window_shows_permille_and_aborts() {
  ProgressWindow progress;
  QVERIFY(progress.open_progress());
  QWidget* window = progress.window();
  QVERIFY(window && window->isVisible());
  QCOMPARE(window->windowTitle(), QStringLiteral("Plotausgabe..."));
  QVERIFY(!(window->windowFlags() & Qt::WindowCloseButtonHint));
  QVERIFY(!(window->windowFlags() & Qt::WindowSystemMenuHint));
  QCOMPARE(progress.bar()->minimum(), 0);
  QCOMPARE(progress.bar()->maximum(), 1000);
  QCOMPARE(progress.abort_button()->text(), QStringLiteral("Abbruch"));
  QCOMPARE(progress.abort_button()->geometry(), QRect(64, 78, 112, 26));
  QCOMPARE(progress.bar()->geometry(), QRect(24, 39, 192, 13));
  progress.set_progress(500);
  QCOMPARE(progress.bar()->value(), 500);
  test::save_screenshot(*window, QStringLiteral("progress-window"));
  window->close();  // no closing from outside
  QVERIFY(progress.window() && progress.window()->isVisible());
  QVERIFY(!progress.abort_requested());
  QTest::mouseClick(progress.abort_button(), Qt::LeftButton);
  progress.pump_one();
  QVERIFY(progress.abort_requested());
  progress.close_progress();
  QVERIFY(!progress.window());
  QVERIFY(progress.abort_requested());  // keeps its value until the next window
  QVERIFY(progress.open_progress());
  QVERIFY(!progress.abort_requested());
  progress.close_progress();
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
