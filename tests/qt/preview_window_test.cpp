// The preview window of both main windows, offscreen: a double-click on a queue entry opens
// it and its screenshot shows the drawing; it follows the selection; F3 opens it; the pen-up
// box adds the dashed moves; during a built-in transfer the strokes sent are drawn darker.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QtTest>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "qt/desktop_client.h"
#include "qt/desktop_server.h"
#include "qt/translations.h"
#include "qt_test_support.h"
#include "support/temp_dir.h"

using namespace kwart;

namespace {

// A: a 200 mm square with its diagonals; B: a circle. Both in pen 1 (black).
constexpr const char* square_plot =
    "IN;SP1;PU0,0;PD8000,0,8000,8000,0,8000,0,0,8000,8000;PU0,8000;PD8000,0;PU;SP0;";
constexpr const char* circle_plot = "IN;SP1;PU4000,4000;CI3000;PU;PA9000,0;SP0;";

// Pixels of the picture darker than `level`: full-colour ink, not faded strokes (gray 199).
long dark_pixels(const QPixmap& picture, int level = 180) {
  const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
  long n = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) n += qGray(line[x]) < level ? 1 : 0;
  }
  return n;
}

// Light grey pixels: the dashed pen-up moves and faded strokes.
long grey_pixels(const QPixmap& picture) {
  const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
  long n = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int g = qGray(line[x]);
      n += g >= 150 && g < 235 ? 1 : 0;
    }
  }
  return n;
}

// The width of the inked part of the picture, in pixels.
int ink_width(const QPixmap& picture) {
  const QImage image = picture.toImage().convertToFormat(QImage::Format_RGB32);
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(line[x]) >= 180) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return right < left ? 0 : right - left + 1;
}

}  // namespace

class PreviewWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { set_ui_language(UiLanguage::german); }
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    test::write_queue(*dir_, {"A.PLT", "--------- Stop", "B.PLT"});
    dir_->write("A.PLT", square_plot);
    dir_->write("B.PLT", circle_plot);
    spool_ = dir_->spool();
  }
  void cleanup() {
    server_.reset();
    client_.reset();
    spool_.reset();
    dir_.reset();
  }

  void server_double_click_opens_the_drawing_and_follows_the_selection();
  void client_double_click_opens_the_drawing_and_follows_the_selection();
  void reading_happens_off_the_gui_thread();
  void f3_opens_and_pen_up_box_adds_the_moves();
  void transfer_draws_the_sent_strokes_darker();
  void space_opens_and_the_wheel_and_drag_move_the_view();
  void texts_follow_the_language();
  void chained_entry_shows_its_sub_pictures_or_plot_order_file();
  void screenshot_of_the_queue_with_its_preview();

 private:
  // Double-clicks `row` and waits for the preview to show its drawing.
  static PreviewWindow* open_by_double_click(DialogWindow& window, QueuePreview& preview, int row) {
    auto& list = *window.control_as<QListWidget>(ctl::queue_list);
    test::click_row(list, row);
    const QRect rect = list.visualItemRect(list.item(row));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    if (!QTest::qWaitFor([&] { return preview.window() && preview.window()->drawing_shown(); },
                         10000)) {
      return nullptr;
    }
    return preview.window();
  }
  static void follows(DialogWindow& window, PreviewWindow& shown) {
    const long square_ink = dark_pixels(shown.canvas()->grab());
    QVERIFY(square_ink > 200);
    QCOMPARE(shown.entry(), std::string("A.PLT"));
    QVERIFY(shown.paper_label()->text().contains(QStringLiteral("Papierlänge 0.200 m")));
    // Another entry selected in the main window: the preview follows it.
    test::click_row(*window.control_as<QListWidget>(ctl::queue_list), 2);
    QTRY_COMPARE(shown.entry(), std::string("B.PLT"));
    QTRY_VERIFY(shown.drawing_shown());
    QVERIFY(dark_pixels(shown.canvas()->grab()) > 100);
    QVERIFY(dark_pixels(shown.canvas()->grab()) != square_ink);
    // The stop marker has no drawing.
    test::click_row(*window.control_as<QListWidget>(ctl::queue_list), 1);
    QTRY_VERIFY(!shown.drawing_shown());
    QCOMPARE(shown.status_label()->text(), QStringLiteral("Kein Auftrag gewählt"));
  }

  DesktopServer& server() {
    server_ = std::make_unique<DesktopServer>(*spool_, errors_, clock_, [](int) {});
    server_->init();
    server_->window().show();
    return *server_;
  }
  DesktopClient& client() {
    client_ = std::make_unique<DesktopClient>(*spool_, errors_, clock_, [](int) {});
    client_->init();
    client_->window().show();
    return *client_;
  }

  std::unique_ptr<test::TempDir> dir_;
  std::optional<SpoolDir> spool_;
  ErrorLog errors_;
  VirtualClock clock_;
  std::unique_ptr<DesktopServer> server_;
  std::unique_ptr<DesktopClient> client_;
};

void PreviewWindowTest::server_double_click_opens_the_drawing_and_follows_the_selection() {
  DesktopServer& d = server();
  PreviewWindow* shown = open_by_double_click(d.window(), d.preview(), 0);
  QVERIFY(shown);
  QVERIFY(shown->isVisible());
  QVERIFY(shown->isWindow());
  follows(d.window(), *shown);
}

void PreviewWindowTest::reading_happens_off_the_gui_thread() {
  // The drawing arrives through the event loop: right after the request the window only says
  // that it reads, and it answers events meanwhile.
  PreviewWindow window(*spool_);
  window.show();
  window.show_entry("A.PLT");
  QVERIFY(!window.drawing_shown());
  QCOMPARE(window.status_label()->text(), QStringLiteral("Wird gelesen..."));
  QTRY_VERIFY(window.drawing_shown());
  // Read once: a second window takes the cached drawing at once.
  PreviewWindow again(*spool_);
  again.show_entry("A.PLT");
  QVERIFY(again.status_label()->text() != QStringLiteral("Wird gelesen..."));
  // Rewritten under its name with as many bytes: read anew.
  std::string changed(square_plot);
  changed[changed.find("8000")] = '4';
  dir_->write("A.PLT", changed);
  PreviewWindow third(*spool_);
  third.show_entry("A.PLT");
  QCOMPARE(third.status_label()->text(), QStringLiteral("Wird gelesen..."));
  QTRY_VERIFY(third.drawing_shown());

  // Closed while it reads a large file: the reading stops, its file is closed.
  std::string large;
  while (large.size() < 8'000'000) large += square_plot;
  dir_->write("LARGE.PLT", large);
  const auto open_files = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
  const auto before = open_files();
  auto closing = std::make_unique<PreviewWindow>(*spool_);
  closing->show_entry("LARGE.PLT");
  QCOMPARE(closing->status_label()->text(), QStringLiteral("Wird gelesen..."));
  closing.reset();
  QCoreApplication::processEvents();
  QCOMPARE(open_files(), before);
}

void PreviewWindowTest::client_double_click_opens_the_drawing_and_follows_the_selection() {
  DesktopClient& d = client();
  PreviewWindow* shown = open_by_double_click(d.window(), d.preview(), 0);
  QVERIFY(shown);
  follows(d.window(), *shown);
}

void PreviewWindowTest::f3_opens_and_pen_up_box_adds_the_moves() {
  DesktopServer& d = server();
  test::click_row(*d.window().control_as<QListWidget>(ctl::queue_list), 2);
  QVERIFY(!d.preview().window());
  d.window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&d.window()));
  QTest::keyClick(&d.window(), Qt::Key_F3);
  QTRY_VERIFY(d.preview().window() && d.preview().window()->drawing_shown());
  PreviewWindow& shown = *d.preview().window();
  QCOMPARE(shown.entry(), std::string("B.PLT"));
  const long grey_before = grey_pixels(shown.canvas()->grab());
  shown.pen_up_box()->click();
  QTRY_VERIFY(shown.drawing_shown());
  QVERIFY(grey_pixels(shown.canvas()->grab()) > grey_before + 50);
  test::save_screenshot(shown, QStringLiteral("preview"));
}

void PreviewWindowTest::transfer_draws_the_sent_strokes_darker() {
  DesktopServer& d = server();
  PreviewWindow* shown = open_by_double_click(d.window(), d.preview(), 0);
  QVERIFY(shown);
  const long all_dark = dark_pixels(shown->canvas()->grab());
  const std::int64_t size = static_cast<std::int64_t>(std::string_view(square_plot).size());

  // The built-in output opens its window with the job selected, then reports each step.
  ProgressWindow& progress = d.output_ui();
  QVERIFY(progress.open_progress());
  QTRY_VERIFY(shown->drawing_shown());
  const long nothing_sent = dark_pixels(shown->canvas()->grab());
  progress.set_sent_bytes(size / 2, size);  // the square sent, the diagonals not
  QTRY_VERIFY(shown->drawing_shown());
  const long half_sent = dark_pixels(shown->canvas()->grab());
  QVERIFY(shown->paper_label()->text().contains(QStringLiteral("Gesendet: 50 %")));
  QVERIFY2(nothing_sent < all_dark / 4, qPrintable(QString::number(nothing_sent)));
  qInfo("dark pixels: all %ld, none sent %ld, half sent %ld", all_dark, nothing_sent, half_sent);
  QVERIFY(half_sent > nothing_sent + 100);
  QVERIFY(half_sent < all_dark - 100);
  progress.close_progress();
  QTRY_VERIFY(shown->drawing_shown());
  QCOMPARE(dark_pixels(shown->canvas()->grab()), all_dark);

  // The preview shows B when the job runner selects A (in the model, not yet in the widgets)
  // and starts sending it: the preview turns to A.
  test::click_row(*d.window().control_as<QListWidget>(ctl::queue_list), 2);
  QTRY_COMPARE(shown->entry(), std::string("B.PLT"));
  d.model().list(ctl::queue_list).select(0);
  QVERIFY(progress.open_progress());
  QCOMPARE(shown->entry(), std::string("A.PLT"));
  progress.set_sent_bytes(size / 2, size);
  QTRY_VERIFY(shown->drawing_shown());
  QCOMPARE(dark_pixels(shown->canvas()->grab()), half_sent);
  progress.close_progress();
}

void PreviewWindowTest::space_opens_and_the_wheel_and_drag_move_the_view() {
  DesktopServer& d = server();
  auto& list = *d.window().control_as<QListWidget>(ctl::queue_list);
  test::click_row(list, 2);
  list.setFocus();
  d.window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&d.window()));
  QTest::keyClick(&list, Qt::Key_Space);
  QTRY_VERIFY(d.preview().window() && d.preview().window()->drawing_shown());
  QWidget& canvas = *d.preview().window()->canvas();
  const QImage whole = canvas.grab().toImage();
  const int whole_width = ink_width(canvas.grab());
  QVERIFY(dark_pixels(canvas.grab()) > 100);

  // Two notches of the wheel towards the circle's centre: the circle grows.
  const QPointF middle(canvas.width() / 2.0, canvas.height() / 2.0);
  QWheelEvent wheel(middle, canvas.mapToGlobal(middle), QPoint(), QPoint(0, 240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&canvas, &wheel);
  QTRY_VERIFY(d.preview().window()->drawing_shown());
  const int zoomed_width = ink_width(canvas.grab());
  QVERIFY2(zoomed_width > whole_width * 13 / 10,
           qPrintable(QString("%1 -> %2").arg(whole_width).arg(zoomed_width)));

  // Dragging moves the picture with the pointer.
  const QImage before_drag = canvas.grab().toImage();
  QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
  const QPointF to = middle + QPointF(60, 30);
  QMouseEvent move(QEvent::MouseMove, to, canvas.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&canvas, &move);
  QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, to.toPoint());
  QTRY_VERIFY(d.preview().window()->drawing_shown());
  const QImage dragged = canvas.grab().toImage();
  QVERIFY(dragged != before_drag);
  QCOMPARE(dragged.copy(60, 30, 200, 100), before_drag.copy(0, 0, 200, 100));

  // A double-click shows the whole roll again.
  QTest::mouseDClick(&canvas, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
  QTRY_VERIFY(d.preview().window()->drawing_shown());
  QCOMPARE(canvas.grab().toImage(), whole);
}

void PreviewWindowTest::texts_follow_the_language() {
  set_ui_language(UiLanguage::english);
  DesktopServer& d = server();
  open_by_double_click(d.window(), d.preview(), 0);
  QVERIFY(d.preview().window());
  QCOMPARE(d.preview().window()->pen_up_box()->text(), QStringLiteral("Show pen-up moves"));
  QVERIFY(d.preview().window()->paper_label()->text().startsWith(
      QStringLiteral("Paper length 0.200 m, paper width 200 mm")));
  set_ui_language(UiLanguage::german);
}

void PreviewWindowTest::chained_entry_shows_its_sub_pictures_or_plot_order_file() {
  test::write_queue(*dir_, {"PLAN.001"});
  // Two sub-pictures: a 100 mm line, then a 50 mm line above it.
  dir_->write("PLAN.001", "IN;SP1;PU0,0;PD4000,0;PU;");
  dir_->write("PLAN.002", "SP1;PU0,2000;PD2000,2000;PU;SP0;");
  DesktopServer& d = server();
  PreviewWindow* shown = open_by_double_click(d.window(), d.preview(), 0);
  QVERIFY(shown);
  QVERIFY(shown->paper_label()->text().contains(QStringLiteral("Papierlänge 0.100 m")));
  QVERIFY(shown->paper_label()->text().contains(QStringLiteral("Papierbreite 50 mm")));
  // While the job runner's plot order file exists, it is what is plotted.
  dir_->write("PLAN.0$$", "IN;SP1;PU0,0;PD8000,0;PU;");
  test::click_row(*d.window().control_as<QListWidget>(ctl::queue_list), 0);
  shown->show_entry("");
  d.preview().open();
  QTRY_VERIFY(shown->drawing_shown());
  QVERIFY(shown->paper_label()->text().contains(QStringLiteral("Papierlänge 0.200 m")));
}

// The main window and the preview of a gnuplot surface beside it, as one picture.
void PreviewWindowTest::screenshot_of_the_queue_with_its_preview() {
  dir_->write("plot.gp", "set terminal hpgl\nset output \"" + dir_->file("SOMBRERO.PLT") +
                             "\"\nset isosamples 40\nset hidden3d\n"
                             "splot sin(sqrt(x*x+y*y))/sqrt(x*x+y*y) title \"Sombrero\"\n");
  QCOMPARE(QProcess::execute("gnuplot", {QString::fromStdString(dir_->file("plot.gp"))}), 0);
  const std::string surface = dir_->read("SOMBRERO.PLT");
  test::write_queue(*dir_, {"ERDGESCH.PLT", "SOMBRERO.PLT", "SCHNITT.PLT"}, "NAME=Demo\n");
  dir_->write("ERDGESCH.PLT", square_plot);
  dir_->write("SOMBRERO.PLT", surface);
  dir_->write("SCHNITT.PLT", circle_plot);
  DesktopServer& d = server();
  PreviewWindow* shown = open_by_double_click(d.window(), d.preview(), 1);
  QVERIFY(shown);
  shown->resize(560, d.window().height());
  QTRY_VERIFY(shown->drawing_shown());
  const QPixmap main = d.window().grab();
  const QPixmap preview = shown->grab();
  QPixmap both(main.width() + 12 + preview.width(), std::max(main.height(), preview.height()));
  both.fill(QColor(90, 90, 90));
  {
    QPainter painter(&both);
    painter.drawPixmap(0, 0, main);
    painter.drawPixmap(main.width() + 12, 0, preview);
  }
  QLabel holder;
  holder.setPixmap(both);
  holder.resize(both.size());
  const QString path = test::save_screenshot(holder, QStringLiteral("queue-with-preview"));
  QVERIFY(QFile::exists(path));
}

QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
