#include "qt/preview_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "common/content_file.h"
#include "common/entry_plot_files.h"
#include "common/text_utils.h"
#include "hpgl/interpreter.h"
#include "qt/drawing_painter.h"
#include "qt/text_codec.h"

namespace kwart {

namespace {

// Drawings read lately, by file: the selection moves back and forth over a few entries.
class DrawingCache {
 public:
  std::shared_ptr<const hpgl::Drawing> find(const std::string& key) const {
    for (const auto& [k, drawing] : entries_) {
      if (k == key) return drawing;
    }
    return nullptr;
  }
  void put(const std::string& key, std::shared_ptr<const hpgl::Drawing> drawing) {
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
    entries_.emplace_front(key, std::move(drawing));
    if (entries_.size() > kKept) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::deque<std::pair<std::string, std::shared_ptr<const hpgl::Drawing>>> entries_;
};

DrawingCache& drawing_cache() {
  static DrawingCache cache;  // GUI thread only
  return cache;
}

// Interprets the open files one after the other as one plot, and closes them. Stops early
// (unreadable) once `stop` is set: the window is closing.
std::shared_ptr<hpgl::Drawing> read_drawing(OpenedPlotFiles files, bool& readable,
                                            const std::atomic<bool>& stop) {
  // 16 bytes a vertex: a file far beyond 100 MB is drawn up to this, and says so.
  hpgl::RecordResult result = hpgl::record_plot_fds(files.fds, 16u * 1024 * 1024, &stop);
  close_plot_files(files);
  readable = result.status == hpgl::ReadStatus::ok;
  return std::make_shared<hpgl::Drawing>(std::move(result.drawing));
}

}  // namespace

// --- the canvas ------------------------------------------------------------------------------

class PreviewCanvas : public QWidget {
 public:
  // `pool` runs the painting; it must outlive the canvas's requests (the window waits for it).
  PreviewCanvas(QWidget* parent, QThreadPool& pool) : QWidget(parent), pool_(pool) {
    setMinimumSize(200, 150);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::OpenHandCursor);
  }

  void set_drawing(std::shared_ptr<const hpgl::Drawing> drawing) {
    const bool same = drawing_ == drawing;
    drawing_ = std::move(drawing);
    if (!same) fit();
    if (!drawing_) image_ = QImage();
    update();
    request();
  }
  void set_options(const PaintOptions& options) {
    options_ = options;
    request();
  }
  [[nodiscard]] bool shown() const {
    return drawing_ && !image_.isNull() && image_key_ == current_key();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!drawing_ || image_.isNull()) return;
    // The last picture where it belongs in the current view, until the new one is painted.
    const RollView view = current_view();
    const double s = scale();
    const RollView& v = image_key_.view;
    const QRectF target((v.min_x - view.min_x) * s, (view.max_y - v.max_y) * s,
                        (v.max_x - v.min_x) * s, (v.max_y - v.min_y) * s);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image_);
  }
  void resizeEvent(QResizeEvent*) override { request(); }
  void wheelEvent(QWheelEvent* event) override {
    if (!drawing_) return;
    const QPointF pos = event->position();
    const RollView before = current_view();
    const double s_before = scale();
    const double roll_x = before.min_x + pos.x() / s_before;
    const double roll_y = before.max_y - pos.y() / s_before;
    zoom_ = std::clamp(zoom_ * std::pow(1.0015, event->angleDelta().y()), 0.25, 5000.0);
    const double s = scale();
    center_x_ = roll_x - (pos.x() - width() / 2.0) / s;
    center_y_ = roll_y + (pos.y() - height() / 2.0) / s;
    update();
    request();
    event->accept();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    last_ = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging_ || !drawing_) return;
    const QPointF d = event->position() - last_;
    last_ = event->position();
    center_x_ -= d.x() / scale();
    center_y_ += d.y() / scale();
    update();
    request();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    fit();
    update();
    request();
  }

 private:
  struct Key {
    const hpgl::Drawing* drawing = nullptr;
    RollView view;
    QSize size;
    bool pen_up = false;
    std::int64_t sent = -1;
    bool operator==(const Key& o) const {
      return drawing == o.drawing && view.min_x == o.view.min_x && view.min_y == o.view.min_y &&
             view.max_x == o.view.max_x && view.max_y == o.view.max_y && size == o.size &&
             pen_up == o.pen_up && sent == o.sent;
    }
  };

  void fit() {
    zoom_ = 1.0;
    if (!drawing_) return;
    const RollView whole = whole_roll(*drawing_);
    center_x_ = (whole.min_x + whole.max_x) / 2;
    center_y_ = (whole.min_y + whole.max_y) / 2;
  }
  [[nodiscard]] double scale() const {
    if (!drawing_) return 1.0;
    return view_scale(whole_roll(*drawing_), size()) * zoom_;
  }
  [[nodiscard]] RollView current_view() const {
    const double s = scale();
    const double half_w = width() / (2 * s), half_h = height() / (2 * s);
    return RollView{center_x_ - half_w, center_y_ - half_h, center_x_ + half_w, center_y_ + half_h};
  }
  [[nodiscard]] Key current_key() const {
    return Key{drawing_.get(), current_view(), size(), options_.pen_up, options_.sent_bytes};
  }

  // Paints the current view off the GUI thread; one picture at a time, the newest wins.
  void request() {
    if (!drawing_ || width() <= 0 || height() <= 0) return;
    const Key key = current_key();
    if (!image_.isNull() && image_key_ == key) return;
    if (busy_) {
      pending_ = true;
      return;
    }
    busy_ = true;
    pending_ = false;
    std::shared_ptr<const hpgl::Drawing> drawing = drawing_;
    const PaintOptions options = options_;
    QPointer<PreviewCanvas> self(this);
    pool_.start([self, drawing, key, options] {
      QImage image = paint_drawing(*drawing, key.view, key.size, options);
      QMetaObject::invokeMethod(
          qApp,
          [self, key, image = std::move(image)]() mutable {
            if (self) self->painted(key, std::move(image));
          },
          Qt::QueuedConnection);
    });
  }
  void painted(const Key& key, QImage image) {
    busy_ = false;
    if (key.drawing == drawing_.get()) {
      image_ = std::move(image);
      image_key_ = key;
      update();
    }
    if (pending_ || !(image_key_ == current_key())) request();
  }

  QThreadPool& pool_;
  std::shared_ptr<const hpgl::Drawing> drawing_;
  PaintOptions options_;
  double zoom_ = 1.0;
  double center_x_ = 0;
  double center_y_ = 0;
  QImage image_;
  Key image_key_;
  bool busy_ = false;
  bool pending_ = false;
  bool dragging_ = false;
  QPointF last_;
};

// --- the window ------------------------------------------------------------------------------

PreviewWindow::PreviewWindow(const SpoolDir& dir, QWidget* parent)
    : QWidget(parent, Qt::Window), dir_(dir) {
  setObjectName(QStringLiteral("preview_window"));
  setWindowTitle(QCoreApplication::translate("PreviewWindow", "Vorschau"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  paper_ = new QLabel(this);
  paper_->setObjectName(QStringLiteral("preview_paper"));
  pen_up_ = new QCheckBox(QCoreApplication::translate("PreviewWindow", "Leerfahrten zeigen"), this);
  pen_up_->setObjectName(QStringLiteral("preview_pen_up"));
  top->addWidget(paper_, 1);
  top->addWidget(pen_up_);
  layout->addLayout(top);
  // One reading or painting at a time: the newest request wins anyway.
  pool_.setMaxThreadCount(1);
  canvas_ = new PreviewCanvas(this, pool_);
  layout->addWidget(canvas_, 1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("preview_status"));
  layout->addWidget(status_);
  connect(pen_up_, &QCheckBox::toggled, this, [this] { show_paper(); });
  resize(760, 520);
  show_paper();
}

PreviewWindow::~PreviewWindow() {
  // A reading in progress stops at its next chunk (queued ones close their files at once);
  // nothing runs on once the window is gone.
  stop_->store(true);
  pool_.waitForDone();
}

void PreviewWindow::show_entry(const std::string& entry) {
  if (entry == entry_ && (drawing_ || generation_ > 0)) return;
  entry_ = entry;
  ++generation_;
  setWindowTitle(entry.empty() ? QCoreApplication::translate("PreviewWindow", "Vorschau")
                               : QCoreApplication::translate("PreviewWindow", "Vorschau") + " - " +
                                     bytes_to_qstring(entry));
  // The cache key knows every file by device, inode, size and write time to the nanosecond,
  // so that a file rewritten under the same name is read again.
  OpenedPlotFiles files = open_entry_plot_files(dir_, entry);
  if (files.fds.empty()) {
    drawing_.reset();
    canvas_->set_drawing(nullptr);
    status_->setText(entry.empty() || is_stop_marker(entry)
                         ? QCoreApplication::translate("PreviewWindow", "Kein Auftrag gewählt")
                         : QCoreApplication::translate("PreviewWindow", "Nicht lesbar"));
    show_paper();
    return;
  }
  const std::string key = files.key;
  if (std::shared_ptr<const hpgl::Drawing> cached = drawing_cache().find(key)) {
    close_plot_files(files);
    loaded(generation_, cached, true);
    return;
  }
  // Not the last entry's drawing under this entry's title while this one is read.
  drawing_.reset();
  canvas_->set_drawing(nullptr);
  status_->setText(QCoreApplication::translate("PreviewWindow", "Wird gelesen..."));
  const std::uint64_t generation = generation_;
  QPointer<PreviewWindow> self(this);
  pool_.start([self, files, key, generation, stop = stop_] {
    bool readable = true;
    std::shared_ptr<const hpgl::Drawing> drawing = read_drawing(files, readable, *stop);
    QMetaObject::invokeMethod(
        qApp,
        [self, drawing, key, generation, readable] {
          if (readable) drawing_cache().put(key, drawing);
          if (self) self->loaded(generation, drawing, readable);
        },
        Qt::QueuedConnection);
  });
}

void PreviewWindow::loaded(std::uint64_t generation, std::shared_ptr<const hpgl::Drawing> drawing,
                           bool readable) {
  if (generation != generation_) return;  // the selection moved on meanwhile
  drawing_ = readable ? std::move(drawing) : nullptr;
  canvas_->set_drawing(drawing_);
  if (!drawing_) {
    status_->setText(QCoreApplication::translate("PreviewWindow", "Nicht lesbar"));
  } else {
    status_->setText(drawing_->truncated
                         ? QCoreApplication::translate(
                               "PreviewWindow",
                               "Zu groß, um ganz gezeichnet zu werden; die Zeichnung endet früher.")
                         : QCoreApplication::translate(
                               "PreviewWindow",
                               "Mausrad: vergrößern, Ziehen: verschieben, Doppelklick: ganze "
                               "Zeichnung"));
  }
  show_paper();
}

void PreviewWindow::set_sent(const std::string& entry, std::int64_t sent, std::int64_t size) {
  sending_entry_ = sent < 0 ? std::string() : entry;
  sent_ = sent;
  sent_size_ = size;
  show_paper();
}

QWidget* PreviewWindow::canvas() const {
  return canvas_;
}

bool PreviewWindow::drawing_shown() const {
  return canvas_->shown();
}

void PreviewWindow::show_paper() {
  PaintOptions options;
  options.pen_up = pen_up_->isChecked();
  const bool sending = sent_ >= 0 && !entry_.empty() && equal_fold_ascii(sending_entry_, entry_);
  options.sent_bytes = sending ? sent_ : -1;
  canvas_->set_options(options);
  if (!drawing_) {
    paper_->setText(QString());
    return;
  }
  const double width_mm = drawing_->paper_max_y_mm - std::min(drawing_->paper_min_y_mm, 0.0);
  QString text =
      QCoreApplication::translate("PreviewWindow", "Papierlänge %1 m, Papierbreite %2 mm")
          .arg(drawing_->paper_length_mm / 1000.0, 0, 'f', 3)
          .arg(width_mm, 0, 'f', 0);
  if (sending && sent_size_ > 0) {
    text += "  " + QCoreApplication::translate("PreviewWindow", "Gesendet: %1 %")
                       .arg(static_cast<double>(sent_) * 100.0 / static_cast<double>(sent_size_), 0,
                            'f', 0);
  }
  paper_->setText(text);
}

}  // namespace kwart
