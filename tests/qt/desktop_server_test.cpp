// kwart's window over a real spool directory: start-up, the queue commands clicked in the
// window, the delete question answered in its own event loop, timers inside questions, the
// keys, the command field, and the end.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "qt/desktop_server.h"
#include "qt/translations.h"
#include "qt_test_support.h"
#include "support/temp_dir.h"

using namespace kwart;
using Entries = std::vector<std::string>;
Q_DECLARE_METATYPE(Entries)

class DesktopServerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { set_ui_language(UiLanguage::german); }
  void init() { dir_ = std::make_unique<test::TempDir>(); }
  void cleanup() {
    desktop_.reset();
    spool_.reset();
    dir_.reset();
  }

  void start_up_shows_queue_title_and_options();
  void command_field_stays_hidden_without_showcmd();
  void queue_commands_edit_the_queue_data();
  void queue_commands_edit_the_queue();
  void delete_question_decides_data();
  void delete_question_decides();
  void program_moved_selection_refreshes_the_details();
  void plot_now_starts_the_job_and_cancel_stops_it();
  void timer_fires_while_a_question_is_open();
  void error_boxes_reach_errors_log();
  void escape_and_close_box_minimise();
  void enter_and_focus_loss_commit_the_command();
  void close_ends_the_server();
  void names_show_in_utf8_or_code_page_1252();
  void screenshot();

 private:
  DesktopServer& start(const Entries& entries, const std::string& ini_extra = {}) {
    test::write_queue(*dir_, entries, ini_extra);
    spool_ = dir_->spool();
    desktop_ = std::make_unique<DesktopServer>(*spool_, errors_, clock_, [](int) {});
    desktop_->init();
    desktop_->window().show();
    return *desktop_;
  }
  QListWidget& queue() { return *desktop_->window().control_as<QListWidget>(ctl::queue_list); }
  QLineEdit& field(int id) { return *desktop_->window().control_as<QLineEdit>(id); }
  void click(int id) {
    QTest::mouseClick(desktop_->window().control_as<QPushButton>(id), Qt::LeftButton);
  }

  std::unique_ptr<test::TempDir> dir_;
  std::optional<SpoolDir> spool_;
  ErrorLog errors_;
  VirtualClock clock_;
  std::unique_ptr<DesktopServer> desktop_;
};

void DesktopServerTest::start_up_shows_queue_title_and_options() {
  DesktopServer& d = start({"A.PLT", "B.PLT"},
                           "NAME=Werk 2\nSHOWCMD=1\nHIDEOUT=2\nRUNIDLE=1\nEPN_MANAGER=1\n"
                           "COMMAND=/bin/sh plot.sh %d\n");
  DialogWindow& w = d.window();
  QCOMPARE(w.windowTitle(), QStringLiteral("KESTAL - Zeichnerwart V1.96 Werk 2"));
  QCOMPARE(test::items_of(queue()), (Entries{"A.PLT", "B.PLT"}));
  QVERIFY(!field(ctl::command_text).isHidden());
  QVERIFY(!w.control(ctl::edit_command)->isHidden());
  QCOMPARE(field(ctl::command_text).text(), QStringLiteral("/bin/sh plot.sh %d"));
  QVERIFY(field(ctl::command_text).isReadOnly());
  QCOMPARE(w.control_as<QCheckBox>(ctl::hide_output)->checkState(), Qt::PartiallyChecked);
  QCOMPARE(w.control_as<QCheckBox>(ctl::run_idle)->checkState(), Qt::Checked);
  QCOMPARE(w.control_as<QCheckBox>(ctl::plotting_active)->checkState(), Qt::Unchecked);
  QVERIFY(w.control(ctl::analyse)->isHidden());  // manager mode
  QVERIFY(w.findChild<QLabel*>(QStringLiteral("label_command"))->isHidden());
  QVERIFY(w.findChild<QLabel*>(QStringLiteral("label_command_hint"))->isHidden());
  QVERIFY(d.timers().running(timer_id::poll));
  QCOMPARE(d.timers().period(timer_id::poll), std::optional<std::uint32_t>(3600000));
}

void DesktopServerTest::command_field_stays_hidden_without_showcmd() {
  // A plot command: the default, a built-in device, always shows the command.
  DesktopServer& d = start({"A.PLT"}, "COMMAND=plot %d\n");
  QVERIFY(field(ctl::command_text).isHidden());
  QVERIFY(d.window().control(ctl::edit_command)->isHidden());
  QCOMPARE(d.window().windowTitle(), QStringLiteral("KESTAL - Zeichnerwart V1.96"));
  QVERIFY(!d.window().control(ctl::analyse)->isHidden());
}

void DesktopServerTest::queue_commands_edit_the_queue_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("button");
  QTest::addColumn<Entries>("expected");
  QTest::addColumn<int>("selected");
  const std::string stop = "--------- Stop";
  QTest::newRow("up") << 1 << int(ctl::move_up) << Entries{"B.PLT", "A.PLT", "C.PLT"} << 0;
  QTest::newRow("up at the head") << 0 << int(ctl::move_up) << Entries{"A.PLT", "B.PLT", "C.PLT"}
                                  << 0;
  QTest::newRow("down") << 1 << int(ctl::move_down) << Entries{"A.PLT", "C.PLT", "B.PLT"} << 2;
  QTest::newRow("down at the end")
      << 2 << int(ctl::move_down) << Entries{"A.PLT", "B.PLT", "C.PLT"} << 2;
  QTest::newRow("to the head") << 2 << int(ctl::move_to_head) << Entries{"C.PLT", "A.PLT", "B.PLT"}
                               << 0;
  QTest::newRow("stop") << 1 << int(ctl::insert_stop) << Entries{"A.PLT", stop, "B.PLT", "C.PLT"}
                        << 2;
  QTest::newRow("stop at the head")
      << 0 << int(ctl::insert_stop) << Entries{"A.PLT", "B.PLT", "C.PLT"} << 0;
}

void DesktopServerTest::queue_commands_edit_the_queue() {
  QFETCH(int, row);
  QFETCH(int, button);
  QFETCH(Entries, expected);
  QFETCH(int, selected);
  DesktopServer& d = start({"A.PLT", "B.PLT", "C.PLT"});
  test::click_row(queue(), row);
  QCOMPARE(d.model().list(ctl::queue_list).selection(), row);
  click(button);
  QCOMPARE(d.model().list(ctl::queue_list).items(), expected);
  QCOMPARE(test::items_of(queue()), expected);
  QCOMPARE(test::selected_row_of(queue()), selected);
}

void DesktopServerTest::delete_question_decides_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Ja") << true;
  QTest::newRow("Nein") << false;
}

void DesktopServerTest::delete_question_decides() {
  QFETCH(bool, yes);
  DesktopServer& d = start({"A.PLT", "B.PLT", "C.PLT"});
  test::click_row(queue(), 1);
  test::BoxSeen seen;
  test::answer_box(yes ? QMessageBox::Yes : QMessageBox::No, &seen);
  click(ctl::delete_job);
  QVERIFY(seen.seen);
  QCOMPARE(seen.caption, QStringLiteral("KESTAL - Kurvenwart"));
  QCOMPARE(seen.text, QStringLiteral("Plotbild wirklich löschen?"));
  QCOMPARE(seen.icon, QMessageBox::Question);
  QVERIFY(seen.buttons.contains(QStringLiteral("&Ja")));
  QVERIFY(seen.buttons.contains(QStringLiteral("&Nein")));
  if (yes) {
    QCOMPARE(test::items_of(queue()), (Entries{"A.PLT", "C.PLT"}));
    QVERIFY(!dir_->exists("B.PLT"));
    QVERIFY(!dir_->exists("B.job"));
  } else {
    QCOMPARE(test::items_of(queue()), (Entries{"A.PLT", "B.PLT", "C.PLT"}));
    QVERIFY(dir_->exists("B.PLT"));
    QVERIFY(dir_->exists("B.job"));
  }
  QVERIFY(d.window().control(ctl::delete_job)->isEnabled());
  QVERIFY(d.window().control(ctl::plot_now)->isEnabled());
}

void DesktopServerTest::program_moved_selection_refreshes_the_details() {
  DesktopServer& d = start({"A.PLT", "B.PLT", "C.PLT"});
  test::click_row(queue(), 1);
  QCOMPARE(field(ctl::created_by).text(), QStringLiteral("user of B.PLT"));
  test::answer_box(QMessageBox::Yes);
  click(ctl::delete_job);
  // The program selected C where B stood, without notifying; the details follow it, so the
  // next delete is not asked under the details of the job just deleted.
  QCOMPARE(d.model().list(ctl::queue_list).selection(), 1);
  QCOMPARE(test::selected_row_of(queue()), 1);
  QCOMPARE(queue().item(1)->text(), QStringLiteral("C.PLT"));
  QCOMPARE(field(ctl::created_by).text(), QStringLiteral("user of C.PLT"));
  QCOMPARE(d.model().text(ctl::created_by), std::string("user of C.PLT"));
  // The operator's own selection does, also a click on the entry that is highlighted already.
  test::click_row(queue(), 1);
  QCOMPARE(field(ctl::created_by).text(), QStringLiteral("user of C.PLT"));
  test::click_row(queue(), 0);
  QCOMPARE(field(ctl::created_by).text(), QStringLiteral("user of A.PLT"));
}

void DesktopServerTest::plot_now_starts_the_job_and_cancel_stops_it() {
  DesktopServer& d = start({"A.PLT", "B.PLT"}, "COMMAND=/bin/sh -c \"sleep 30\" %d\n");
  test::click_row(queue(), 1);
  click(ctl::plot_now);
  QVERIFY(d.server().state.plot_process.has_value());
  QCOMPARE(test::items_of(queue()), (Entries{"A.PLT"}));
  QCOMPARE(field(ctl::current_job).text(), QStringLiteral("B.PLT"));
  QVERIFY(!d.window().control(ctl::plot_now)->isEnabled());
  QVERIFY(d.timers().running(timer_id::process_watch));

  test::BoxSeen asked;
  test::answer_box(QMessageBox::No, &asked);
  click(ctl::cancel_plot);
  QCOMPARE(asked.caption, QStringLiteral("Kurvenwart"));
  QCOMPARE(asked.text, QStringLiteral("Plotten wirklich abbrechen?"));
  QVERIFY(d.server().state.plot_process.has_value());

  test::BoxSeen informed;
  test::answer_box(QMessageBox::Yes, nullptr, [&](QMessageBox&) {
    test::answer_box(QMessageBox::Ok, &informed);  // the notice that follows
  });
  click(ctl::cancel_plot);
  QVERIFY(informed.seen);
  QVERIFY(informed.text.startsWith(QStringLiteral("Plotvorgang wurde abgebrochen. Sie sollten")));
  QCOMPARE(informed.icon, QMessageBox::Information);
  QCOMPARE(d.window().control_as<QCheckBox>(ctl::plotting_active)->checkState(), Qt::Unchecked);
  QVERIFY(dir_->read("kwart.ini").find("ACTIVE=0") != std::string::npos);
  QVERIFY(d.server().state.cancel_request);
}

void DesktopServerTest::error_boxes_reach_errors_log() {
  start({"A.PLT"}, "COMMAND=/bin/true\n");
  test::click_row(queue(), 0);
  test::BoxSeen seen;
  test::answer_box(QMessageBox::Ok, &seen);
  click(ctl::plot_now);
  QVERIFY(seen.seen);
  QCOMPARE(seen.caption, QStringLiteral("Error E10"));
  const auto& lines = errors_.lines();
  QVERIFY(std::find(lines.begin(), lines.end(), "Error E10: %d-Eintrag im Befehl fehlt!") !=
          lines.end());
}

void DesktopServerTest::timer_fires_while_a_question_is_open() {
  // D.PLT is complete when written: taken at the first sight.
  DesktopServer& d = start({"A.PLT", "B.PLT"}, "SETTLESECONDS=0\n");
  test::click_row(queue(), 0);
  Entries shown_while_open;
  bool question_still_open = false;
  test::answer_box(QMessageBox::No, nullptr, [&](QMessageBox& box) {
    test::write_job(*dir_, "D.PLT", "late");
    d.timers().expire(timer_id::poll);
    QCoreApplication::processEvents();
    shown_while_open = test::items_of(queue());
    question_still_open = box.isVisible();
  });
  click(ctl::delete_job);
  QVERIFY(question_still_open);
  QCOMPARE(shown_while_open, (Entries{"A.PLT", "B.PLT", "D.PLT"}));
  QVERIFY(dir_->exists("content.log"));
  QVERIFY(dir_->read("content.log").find("D.PLT") != std::string::npos);
  QVERIFY(dir_->exists("A.PLT"));  // answered No
}

void DesktopServerTest::escape_and_close_box_minimise() {
  DesktopServer& d = start({"A.PLT"});
  DialogWindow& w = d.window();
  QTest::keyClick(&w, Qt::Key_Escape);
  QVERIFY(d.model().minimised());
  QVERIFY(w.isMinimized());
  w.showNormal();
  QVERIFY(!d.model().minimised());
  w.close();
  QVERIFY(w.isMinimized());
  QVERIFY(!d.model().ended());
  QVERIFY(d.timers().running(timer_id::poll));
}

void DesktopServerTest::enter_and_focus_loss_commit_the_command() {
  DesktopServer& d = start({"A.PLT"}, "SHOWCMD=1\n");
  // Focus moves, and is lost, only in the active window.
  d.window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&d.window()));
  QLineEdit& command = field(ctl::command_text);
  click(ctl::edit_command);
  QVERIFY(!command.isReadOnly());
  command.setFocus();
  command.selectAll();
  QTest::keyClicks(&command, "lpt1:");
  QTest::keyClick(&command, Qt::Key_Return);
  QVERIFY(command.isReadOnly());
  QCOMPARE(d.server().settings.command_text, std::string("lpt1:"));
  QVERIFY(d.server().settings.output.builtin());
  QCOMPARE(d.server().settings.output.device, std::string("LPT1:"));

  click(ctl::edit_command);
  command.setFocus();
  command.selectAll();
  QTest::keyClicks(&command, "cp %d /dev/null");
  test::click_row(queue(), 0);  // the field loses the focus to the list
  QVERIFY(command.isReadOnly());
  QCOMPARE(d.server().settings.command_text, std::string("cp %d /dev/null"));
  QVERIFY(!d.server().settings.output.builtin());
}

void DesktopServerTest::close_ends_the_server() {
  DesktopServer& d = start({"A.PLT"});
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  QVERIFY(dir_->exists("status.log"));
  QSignalSpy ended(&d.window(), &DialogWindow::ended);
  click(ctl::close);
  QCOMPARE(ended.count(), 1);
  QVERIFY(d.model().ended());
  QVERIFY(!d.window().isVisible());
  QVERIFY(!dir_->exists("status.log"));
  QVERIFY(!d.timers().running(timer_id::poll));
  // Nothing reaches the procedure any more.
  QVERIFY(!d.window().deliver_command(ctl::move_up));
}

void DesktopServerTest::names_show_in_utf8_or_code_page_1252() {
  start({"\xC4RGER.PLT",
         "\xC3\x9C"
         "BER.PLT"});
  QCOMPARE(queue().item(0)->text(), QStringLiteral("ÄRGER.PLT"));
  QCOMPARE(queue().item(1)->text(), QStringLiteral("ÜBER.PLT"));
}

void DesktopServerTest::screenshot() {
  DesktopServer& d = start({"ERDGESCH.PLT", "OBERGESCH.PLT", "--------- Stop", "SCHNITT.PLT"},
                           "NAME=Demo\nSHOWCMD=1\nCOMMAND=/bin/sh plot-to-folder.sh %d\n");
  test::click_row(queue(), 1);
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  QString path = test::save_screenshot(d.window(), QStringLiteral("kwart"));
  QVERIFY(QFile::exists(path));
  for (auto [language, name] :
       {std::pair{UiLanguage::english, "kwart-en"}, std::pair{UiLanguage::slovak, "kwart-sk"}}) {
    set_ui_language(language);
    DesktopServer translated(*spool_, errors_, clock_, [](int) {});
    translated.init();
    translated.window().show();
    test::save_screenshot(translated.window(), QString::fromLatin1(name));
  }
  set_ui_language(UiLanguage::german);
}

QTEST_MAIN(DesktopServerTest)
#include "desktop_server_test.moc"
