// The main windows of kwart and kwartclient by keyboard and screen reader: the queue
// commands on their keys, the mnemonics of the buttons, the names of the controls, the
// labels tied to their fields, where the windows open, and the details that follow the
// highlighted entry when the program moves it.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <array>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "common/timer_service.h"
#include "qt/desktop_client.h"
#include "qt/desktop_server.h"
#include "qt/dialog_units.h"
#include "qt/translations.h"
#include "qt_test_support.h"
#include "support/temp_dir.h"

using namespace kwart;
using Entries = std::vector<std::string>;

namespace {

// A queue command on its key, pressed with B.PLT (the second of A, B, C) highlighted.
struct KeyCase {
  const char* name;
  int button;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* request;  // what the client asks the server for
  std::array<const char*, 3> server_queue;
};
const std::array key_cases{
    KeyCase{"Del deletes",
            ctl::delete_job,
            Qt::Key_Delete,
            Qt::NoModifier,
            "DEL B.PLT\n",
            {"A.PLT", "C.PLT", ""}},
    KeyCase{"Ctrl+Up moves up",
            ctl::move_up,
            Qt::Key_Up,
            Qt::ControlModifier,
            "UP  B.PLT\n",
            {"B.PLT", "A.PLT", "C.PLT"}},
    KeyCase{"Ctrl+Down moves down",
            ctl::move_down,
            Qt::Key_Down,
            Qt::ControlModifier,
            "DWN B.PLT\n",
            {"A.PLT", "C.PLT", "B.PLT"}},
    KeyCase{"Ctrl+Home moves to position 1",
            ctl::move_to_head,
            Qt::Key_Home,
            Qt::ControlModifier,
            "TOP B.PLT\n",
            {"B.PLT", "A.PLT", "C.PLT"}},
};

// The German texts of the buttons with their mnemonics; the shown text stays the template's.
struct MnemonicCase {
  int id;
  const char* text;
};
constexpr std::array mnemonic_cases{
    MnemonicCase{ctl::plot_now, "Auftrag &plotten"},
    MnemonicCase{ctl::insert_stop, "Pause &einfügen"},
    MnemonicCase{ctl::move_up, "Auftrag &vorziehen"},
    MnemonicCase{ctl::move_to_head, "Auftrag auf Position &1"},
    MnemonicCase{ctl::move_down, "Auftrag &zurückstellen"},
    MnemonicCase{ctl::delete_job, "Auftrag &löschen"},
    MnemonicCase{ctl::cancel_plot, "Plot a&bbrechen"},
    MnemonicCase{ctl::close, "&Schließen"},
    MnemonicCase{ctl::plotting_active, "Plotausgabe &aktiv"},
    MnemonicCase{ctl::hide_output, "Ausgabe&fenster verstecken"},
    MnemonicCase{ctl::analyse, "Plotweganalyse in L&OG-Datei"},
    MnemonicCase{ctl::run_idle, "Plotprozeß mit &niedriger Priorität"},
};

// Each label and the field it names.
struct BuddyCase {
  const char* label;
  int field;
};
constexpr std::array buddy_cases{
    BuddyCase{"label_current_job", ctl::current_job},
    BuddyCase{"label_current_length", ctl::current_length},
    BuddyCase{"label_remaining_time", ctl::remaining_time},
    BuddyCase{"label_queue", ctl::queue_list},
    BuddyCase{"label_command", ctl::command_text},
    BuddyCase{"label_created_at", ctl::created_at},
    BuddyCase{"label_job_length", ctl::job_length},
    BuddyCase{"label_created_by", ctl::created_by},
    BuddyCase{"label_job_time", ctl::job_time},
    BuddyCase{"label_source", ctl::source},
    BuddyCase{"label_scale", ctl::scale},
    BuddyCase{"label_bundle", ctl::bundle},
    BuddyCase{"label_contents", ctl::chain_list},
    BuddyCase{"label_total_length", ctl::total_length},
    BuddyCase{"label_total_time", ctl::total_time},
};

void activate(QWidget& window) {
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
}

}  // namespace

class WindowAccessTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { set_ui_language(UiLanguage::german); }
  void init() { dir_ = std::make_unique<test::TempDir>(); }
  void cleanup() {
    client_.reset();
    server_.reset();
    spool_.reset();
    dir_.reset();
    set_ui_language(UiLanguage::german);
  }

  void keys_press_the_queue_commands_in_the_server();
  void keys_press_the_queue_commands_in_the_client();
  void del_in_the_command_field_stays_in_the_field();
  void buttons_carry_mnemonics();
  void every_control_has_a_name_and_labels_name_their_fields();
  void client_does_not_open_on_top_of_the_server();
  void details_follow_the_entry_a_refresh_moves_under_the_selection();
  void screenshots_show_the_mnemonics();

 private:
  // One spool directory per test; a second window opens on the same one.
  void open_queue(const Entries& entries, const std::string& ini_extra) {
    if (spool_) return;
    test::write_queue(*dir_, entries, ini_extra);
    spool_ = dir_->spool();
  }
  DesktopServer& start_server(const Entries& entries, const std::string& ini_extra = {}) {
    open_queue(entries, ini_extra);
    server_ = std::make_unique<DesktopServer>(*spool_, errors_, clock_, [](int) {});
    server_->init();
    return *server_;
  }
  DesktopClient& start_client(const Entries& entries, const std::string& ini_extra = {}) {
    open_queue(entries, ini_extra);
    client_ = std::make_unique<DesktopClient>(*spool_, errors_, clock_, [](int) {});
    client_->init();
    return *client_;
  }
  static QListWidget& queue(DialogWindow& w) { return *w.control_as<QListWidget>(ctl::queue_list); }
  static QString field(DialogWindow& w, int id) { return w.control_as<QLineEdit>(id)->text(); }
  std::string requests() const {
    return dir_->exists("changes.log") ? dir_->read("changes.log") : std::string();
  }

  std::unique_ptr<test::TempDir> dir_;
  std::optional<SpoolDir> spool_;
  ErrorLog errors_;
  VirtualClock clock_;
  std::unique_ptr<DesktopServer> server_;
  std::unique_ptr<DesktopClient> client_;
};

void WindowAccessTest::keys_press_the_queue_commands_in_the_server() {
  for (const KeyCase& c : key_cases) {
    init();
    DesktopServer& d = start_server({"A.PLT", "B.PLT", "C.PLT"});
    activate(d.window());
    // The button tells its key.
    QVERIFY2(
        d.window().control(c.button)->toolTip() ==
            QKeySequence(QKeyCombination(c.modifiers, c.key)).toString(QKeySequence::NativeText),
        c.name);
    test::click_row(queue(d.window()), 1);
    test::BoxSeen asked;
    if (c.key == Qt::Key_Delete) test::answer_box(QMessageBox::Yes, &asked);
    QTest::keyClick(&queue(d.window()), c.key, c.modifiers);
    Entries expected;
    for (const char* entry : c.server_queue) {
      if (*entry) expected.emplace_back(entry);
    }
    QVERIFY2(test::items_of(queue(d.window())) == expected, c.name);
    QVERIFY2(d.model().list(ctl::queue_list).items() == expected, c.name);
    if (c.key == Qt::Key_Delete) {
      QVERIFY2(asked.seen, c.name);
      QVERIFY2(!dir_->exists("B.PLT"), c.name);
    }
    cleanup();
  }
}

void WindowAccessTest::keys_press_the_queue_commands_in_the_client() {
  for (const KeyCase& c : key_cases) {
    init();
    DesktopClient& d = start_client({"A.PLT", "B.PLT", "C.PLT"});
    activate(d.window());
    test::click_row(queue(d.window()), 1);
    if (c.key == Qt::Key_Delete) test::answer_box(QMessageBox::Yes);
    QTest::keyClick(&queue(d.window()), c.key, c.modifiers);
    QVERIFY2(requests() == c.request, c.name);
    cleanup();
  }
}

void WindowAccessTest::del_in_the_command_field_stays_in_the_field() {
  DesktopServer& d = start_server({"A.PLT", "B.PLT"}, "SHOWCMD=1\nCOMMAND=lp %d\n");
  activate(d.window());
  test::click_row(queue(d.window()), 1);
  QTest::mouseClick(d.window().control(ctl::edit_command), Qt::LeftButton);
  auto* edit = d.window().control_as<QLineEdit>(ctl::command_text);
  QVERIFY(!edit->isReadOnly());
  edit->setFocus();
  edit->setCursorPosition(0);
  QTest::keyClick(edit, Qt::Key_Delete);
  QCOMPARE(edit->text(), QStringLiteral("p %d"));
  QCOMPARE(test::items_of(queue(d.window())), (Entries{"A.PLT", "B.PLT"}));
}

void WindowAccessTest::buttons_carry_mnemonics() {
  DesktopServer& d = start_server({"A.PLT", "B.PLT"});
  DialogWindow& w = d.window();
  QSet<QKeySequence> keys;
  for (const MnemonicCase& c : mnemonic_cases) {
    auto* button = w.control_as<QAbstractButton>(c.id);
    const QString text = QString::fromUtf8(c.text);
    QCOMPARE(button->text(), text);
    // The model and the screen reader get the text as it reads.
    QCOMPARE(QString::fromStdString(d.model().text(c.id)), without_mnemonic(text));
    QCOMPARE(button->accessibleName(), without_mnemonic(text));
    const QKeySequence key = QKeySequence::mnemonic(text);
    QVERIFY2(!key.isEmpty() && !keys.contains(key), c.text);
    keys.insert(key);
  }
  // The labels of the queue and of the command field lead to them with letters of their own.
  for (const char* name : {"label_queue", "label_command"}) {
    const QString text = w.findChild<QLabel*>(QString::fromLatin1(name))->text();
    const QKeySequence key = QKeySequence::mnemonic(text);
    QVERIFY2(!key.isEmpty() && !keys.contains(key), name);
    keys.insert(key);
  }
  // Alt with the letter presses the button (animated, as a click by mnemonic is).
  activate(w);
  test::click_row(queue(w), 1);
  QTest::keyClick(&queue(w), Qt::Key_V, Qt::AltModifier);
  QTRY_COMPARE(test::items_of(queue(w)), (Entries{"B.PLT", "A.PLT"}));
  // Every language has its own letters, none twice.
  for (UiLanguage language : {UiLanguage::english, UiLanguage::slovak}) {
    set_ui_language(language);
    Window model;
    DialogWindow translated(model);
    QSet<QKeySequence> seen;
    for (const MnemonicCase& c : mnemonic_cases) {
      const QString text = translated.control_as<QAbstractButton>(c.id)->text();
      const QKeySequence key = QKeySequence::mnemonic(text);
      QVERIFY2(!key.isEmpty() && !seen.contains(key), qPrintable(text));
      seen.insert(key);
    }
  }
}

void WindowAccessTest::every_control_has_a_name_and_labels_name_their_fields() {
  DesktopServer& d = start_server({"A.PLT"});
  DialogWindow& w = d.window();
  for (QWidget* widget : w.findChildren<QWidget*>()) {
    if (!widget->objectName().startsWith(QLatin1String("ctl_"))) continue;
    QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
  }
  for (const BuddyCase& c : buddy_cases) {
    auto* label = w.findChild<QLabel*>(QString::fromLatin1(c.label));
    QVERIFY2(label, c.label);
    QVERIFY2(label->buddy() == w.control(c.field), c.label);
    QString name = without_mnemonic(label->text());
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    QCOMPARE(w.control(c.field)->accessibleName(), name);
  }
  QCOMPARE(w.control(ctl::created_by)->accessibleName(), QStringLiteral("Erstellt von"));
  QCOMPARE(w.control(ctl::edit_command)->accessibleName(), QStringLiteral("Kommando ändern"));
}

void WindowAccessTest::client_does_not_open_on_top_of_the_server() {
  DesktopServer& server = start_server({"A.PLT"});
  DesktopClient& client = start_client({"A.PLT"});
  server.show();
  client.show();
  QVERIFY(server.window().isVisible() && client.window().isVisible());
  const QPoint offset = client.window().pos() - server.window().pos();
  QVERIFY2(offset.x() > 0 && offset.y() > 0,
           qPrintable(QStringLiteral("offset %1,%2").arg(offset.x()).arg(offset.y())));
}

void WindowAccessTest::details_follow_the_entry_a_refresh_moves_under_the_selection() {
  DesktopClient& d = start_client({"A.PLT", "B.PLT", "C.PLT"});
  DialogWindow& w = d.window();
  w.show();
  test::click_row(queue(w), 1);
  QCOMPARE(field(w, ctl::created_by), QStringLiteral("user of B.PLT"));
  // The server moved B to the end: the highlighted row now holds C.
  dir_->write("content.log", "A.PLT\nC.PLT\nB.PLT\n");
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  QCOMPARE(test::items_of(queue(w)), (Entries{"A.PLT", "C.PLT", "B.PLT"}));
  const int row = d.model().list(ctl::queue_list).selection();
  QCOMPARE(test::selected_row_of(queue(w)), row);
  const QString highlighted = queue(w).item(row)->text();
  QCOMPARE(field(w, ctl::created_by), QStringLiteral("user of ") + highlighted);
  QCOMPARE(QString::fromStdString(d.model().text(ctl::created_by)),
           QStringLiteral("user of ") + highlighted);
  // The queue emptied: no details of a job that is gone.
  dir_->write("content.log", "");
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  QCOMPARE(queue(w).count(), 0);
  QCOMPARE(field(w, ctl::created_by), QString());
}

void WindowAccessTest::screenshots_show_the_mnemonics() {
  DesktopServer& server =
      start_server({"ERDGESCH.PLT", "OBERGESCH.PLT", "SCHNITT.PLT"}, "NAME=Demo\nACTIVE=1\n");
  activate(server.window());
  test::click_row(queue(server.window()), 1);
  const QString server_path = test::save_screenshot(server.window(), "kwart-mnemonics");
  QVERIFY(QFile::exists(server_path));
  DesktopClient& client =
      start_client({"ERDGESCH.PLT", "OBERGESCH.PLT", "SCHNITT.PLT"}, "NAME=Demo\nACTIVE=1\n");
  activate(client.window());
  test::click_row(queue(client.window()), 0);
  const QString client_path = test::save_screenshot(client.window(), "kwartclient-mnemonics");
  QVERIFY(QFile::exists(client_path));
}

QTEST_MAIN(WindowAccessTest)
#include "window_access_test.moc"
