// kwartclient's window over a real spool directory: its title and hidden controls, the
// requests its clicks append to changes.log with the edit mirrored at once, the delete
// question, and the end by Escape.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "qt/desktop_client.h"
#include "qt/translations.h"
#include "qt_test_support.h"
#include "support/temp_dir.h"

using namespace kwart;
using Entries = std::vector<std::string>;
Q_DECLARE_METATYPE(Entries)

class DesktopClientTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { set_ui_language(UiLanguage::german); }
  void init() { dir_ = std::make_unique<test::TempDir>(); }
  void cleanup() {
    set_ui_language(UiLanguage::german);
    desktop_.reset();
    spool_.reset();
    dir_.reset();
  }

  void title_and_hidden_controls();
  void clicks_append_requests_and_mirror_the_edit_data();
  void clicks_append_requests_and_mirror_the_edit();
  void delete_question_decides_data();
  void delete_question_decides();
  void refresh_shows_the_published_queue();
  void a_server_that_stopped_answering_is_named_at_the_state_icon_data();
  void a_server_that_stopped_answering_is_named_at_the_state_icon();
  void a_request_that_cannot_be_written_is_reported_and_not_mirrored();
  void escape_close_box_and_close_button_end_the_client_data();
  void escape_close_box_and_close_button_end_the_client();
  void screenshot();

 private:
  DesktopClient& start(const Entries& entries, const std::string& ini_extra = {}) {
    test::write_queue(*dir_, entries, ini_extra);
    spool_ = dir_->spool();
    desktop_ = std::make_unique<DesktopClient>(*spool_, errors_, clock_, [](int) {});
    desktop_->init();
    desktop_->window().show();
    return *desktop_;
  }
  QListWidget& queue() { return *desktop_->window().control_as<QListWidget>(ctl::queue_list); }
  void click(int id) { QTest::mouseClick(desktop_->window().control(id), Qt::LeftButton); }
  std::string requests() const {
    return dir_->exists("changes.log") ? dir_->read("changes.log") : std::string();
  }

  std::unique_ptr<test::TempDir> dir_;
  std::optional<SpoolDir> spool_;
  ErrorLog errors_;
  VirtualClock clock_;
  std::unique_ptr<DesktopClient> desktop_;
};

void DesktopClientTest::title_and_hidden_controls() {
  // A plot command: the default, a built-in device, would show the command.
  DesktopClient& d = start({"A.PLT", "B.PLT"}, "NAME=Werk 2\nCOMMAND=plot %d\n");
  DialogWindow& w = d.window();
  QCOMPARE(w.windowTitle(), QStringLiteral("KESTAL - Zeichnerwart V1.96 (Client) Werk 2"));
  for (int id : {ctl::hide_output, ctl::analyse, ctl::run_idle, ctl::plot_now, ctl::cancel_plot,
                 ctl::command_text, ctl::edit_command}) {
    QVERIFY2(w.control(id)->isHidden(), qPrintable(QString::number(id)));
  }
  for (int id : {ctl::queue_list, ctl::plotting_active, ctl::move_up, ctl::move_down,
                 ctl::move_to_head, ctl::insert_stop, ctl::delete_job, ctl::close}) {
    QVERIFY2(!w.control(id)->isHidden(), qPrintable(QString::number(id)));
  }
  QCOMPARE(test::items_of(queue()), (Entries{"A.PLT", "B.PLT"}));
}

void DesktopClientTest::clicks_append_requests_and_mirror_the_edit_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("request");
  QTest::addColumn<Entries>("shown");
  const std::string stop = "--------- Stop";
  QTest::newRow("up") << 1 << int(ctl::move_up) << "UP  B.PLT\n"
                      << Entries{"B.PLT", "A.PLT", "C.PLT"};
  QTest::newRow("down") << 1 << int(ctl::move_down) << "DWN B.PLT\n"
                        << Entries{"A.PLT", "C.PLT", "B.PLT"};
  QTest::newRow("to the head") << 2 << int(ctl::move_to_head) << "TOP C.PLT\n"
                               << Entries{"C.PLT", "A.PLT", "B.PLT"};
  QTest::newRow("stop") << 1 << int(ctl::insert_stop) << "BRK B.PLT\n"
                        << Entries{"A.PLT", stop, "B.PLT", "C.PLT"};
  QTest::newRow("stop at the head, not mirrored") << 0 << int(ctl::insert_stop) << "BRK A.PLT\n"
                                                  << Entries{"A.PLT", "B.PLT", "C.PLT"};
  QTest::newRow("plotting on") << 0 << int(ctl::plotting_active) << "AT1 \n"
                               << Entries{"A.PLT", "B.PLT", "C.PLT"};
}

void DesktopClientTest::clicks_append_requests_and_mirror_the_edit() {
  QFETCH(int, row);
  QFETCH(int, control);
  QFETCH(QString, request);
  QFETCH(Entries, shown);
  start({"A.PLT", "B.PLT", "C.PLT"});
  test::click_row(queue(), row);
  click(control);
  QCOMPARE(QString::fromStdString(requests()), request);
  QCOMPARE(test::items_of(queue()), shown);
}

void DesktopClientTest::delete_question_decides_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Ja") << true;
  QTest::newRow("Nein") << false;
}

void DesktopClientTest::delete_question_decides() {
  QFETCH(bool, yes);
  start({"A.PLT", "B.PLT", "C.PLT"});
  test::click_row(queue(), 1);
  test::BoxSeen seen;
  test::answer_box(yes ? QMessageBox::Yes : QMessageBox::No, &seen);
  click(ctl::delete_job);
  QCOMPARE(seen.text, QStringLiteral("Plotbild wirklich löschen?"));
  QCOMPARE(seen.caption, QStringLiteral("KESTAL - Kurvenwart"));
  if (yes) {
    QCOMPARE(requests(), std::string("DEL B.PLT\n"));
    QCOMPARE(test::items_of(queue()), (Entries{"A.PLT", "C.PLT"}));
    QVERIFY(!dir_->exists("B.PLT"));
    QVERIFY(!dir_->exists("B.job"));
  } else {
    QCOMPARE(requests(), std::string());
    QCOMPARE(test::items_of(queue()), (Entries{"A.PLT", "B.PLT", "C.PLT"}));
    QVERIFY(dir_->exists("B.PLT"));
  }
}

void DesktopClientTest::refresh_shows_the_published_queue() {
  DesktopClient& d = start({"A.PLT", "B.PLT"});
  dir_->write("content.log", "B.PLT\nA.PLT\n");
  dir_->write("status.log", "    0\nC.PLT\n                  75\n");
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  QCOMPARE(test::items_of(queue()), (Entries{"B.PLT", "A.PLT"}));
  QCOMPARE(d.window().control_as<QLineEdit>(ctl::current_job)->text(), QStringLiteral("C.PLT"));
  QVERIFY(!d.window().control_as<QLineEdit>(ctl::remaining_time)->text().isEmpty());
}

void DesktopClientTest::a_server_that_stopped_answering_is_named_at_the_state_icon_data() {
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("alive");
  QTest::addColumn<QString>("gone");
  QTest::newRow("German") << static_cast<int>(UiLanguage::german) << QStringLiteral("Normalbetrieb")
                          << QStringLiteral("Server antwortet nicht");
  QTest::newRow("English") << static_cast<int>(UiLanguage::english)
                           << QStringLiteral("Normal operation")
                           << QStringLiteral("The server does not respond");
}

void DesktopClientTest::a_server_that_stopped_answering_is_named_at_the_state_icon() {
  QFETCH(int, language);
  QFETCH(QString, alive);
  QFETCH(QString, gone);
  set_ui_language(static_cast<UiLanguage>(language));
  // Ten seconds a poll: three periods and the grace are 35 s (the test delivers the ticks).
  DesktopClient& d = start({"A.PLT"}, "PLOTTIMER=10\n");
  auto* icon = d.window().control_as<QLabel>(ctl::state_icon);
  QVERIFY(icon);
  const QImage program = icon->pixmap().toImage();

  dir_->write("status.log", "    0\n \n                   0\n");
  dir_->set_mtime_epoch("status.log", clock_.epoch_seconds());
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  QCOMPARE(icon->toolTip(), alive);

  clock_.advance(60000);  // nothing rewrote the file for a minute
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  QCOMPARE(icon->toolTip(), gone);
  QVERIFY(icon->pixmap().toImage() != program);
}

void DesktopClientTest::a_request_that_cannot_be_written_is_reported_and_not_mirrored() {
  DesktopClient& d = start({"A.PLT", "B.PLT"});
  QVERIFY(QDir().mkpath(QString::fromStdString(dir_->file("changes.log"))));
  test::click_row(queue(), 1);
  test::BoxSeen seen;
  test::answer_box(QMessageBox::Ok, &seen);
  click(ctl::move_up);
  QVERIFY(seen.seen);
  QCOMPARE(seen.text, QStringLiteral("Änderungsauftrag konnte nicht geschrieben werden."));
  QCOMPARE(seen.icon, QMessageBox::Critical);
  QCOMPARE(test::items_of(queue()), (Entries{"A.PLT", "B.PLT"}));
  QCOMPARE(d.model().list(ctl::queue_list).selection(), 1);
}

void DesktopClientTest::escape_close_box_and_close_button_end_the_client_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Escape") << "escape";
  QTest::newRow("close box") << "close box";
  QTest::newRow("Schließen") << "button";
}

void DesktopClientTest::escape_close_box_and_close_button_end_the_client() {
  QFETCH(QString, how);
  DesktopClient& d = start({"A.PLT"});
  QSignalSpy ended(&d.window(), &DialogWindow::ended);
  if (how == QLatin1String("escape")) {
    QTest::keyClick(&d.window(), Qt::Key_Escape);
  } else if (how == QLatin1String("close box")) {
    d.window().close();
  } else {
    click(ctl::close);
  }
  QCOMPARE(ended.count(), 1);
  QVERIFY(d.model().ended());
  QVERIFY(!d.window().isVisible());
  QVERIFY(!d.timers().running(timer_id::poll));
  // Nothing is saved or deleted.
  QCOMPARE(dir_->read("kwart.ini"), std::string("[KWART]\nPLOTTIMER=3600\nACTIVE=0\n"));
  QVERIFY(dir_->exists("content.log"));
}

void DesktopClientTest::screenshot() {
  DesktopClient& d =
      start({"ERDGESCH.PLT", "OBERGESCH.PLT", "SCHNITT.PLT"}, "NAME=Demo\nACTIVE=1\n");
  dir_->write("status.log", "    0\nVORHER.PLT\n                  95\n");
  d.timers().expire(timer_id::poll);
  QCoreApplication::processEvents();
  test::click_row(queue(), 0);
  QString path = test::save_screenshot(d.window(), QStringLiteral("kwartclient"));
  QVERIFY(QFile::exists(path));
}

QTEST_MAIN(DesktopClientTest)
#include "desktop_client_test.moc"
