#include "qt/progress_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace kwart {

namespace {

// Refuses to close from the caption or the keyboard; only the transfer closes it.
class ProgressFrame final : public QWidget {
 public:
  using QWidget::QWidget;
  bool closing = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closing) {
      event->accept();
    } else {
      event->ignore();
    }
  }
};

}  // namespace

ProgressWindow::~ProgressWindow() {
  close_progress();
}

bool ProgressWindow::open_progress() {
  close_progress();
  auto* frame =
      new ProgressFrame(owner_, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  frame->setAttribute(Qt::WA_DeleteOnClose, false);
  frame->setWindowTitle(QCoreApplication::translate("ProgressWindow", "Plotausgabe..."));
  frame->setFixedSize(240, 124);

  bar_ = new QProgressBar(frame);
  bar_->setGeometry(24, 39, 192, 13);
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  bar_->setTextVisible(false);

  abort_ = new QPushButton(QCoreApplication::translate("ProgressWindow", "Abbruch"), frame);
  abort_->setGeometry(64, 78, 112, 26);
  abort_->setAutoDefault(false);
  QObject::connect(abort_, &QPushButton::clicked, frame, [this] { aborted_ = true; });

  window_ = frame;
  aborted_ = false;
  frame->move(240, 195);
  frame->show();
  frame->raise();
  frame->activateWindow();
  if (sent_listener_) sent_listener_(0, 0);
  return true;
}

void ProgressWindow::set_sent_bytes(std::int64_t sent, std::int64_t size) {
  if (sent_listener_ && window_) sent_listener_(sent, size);
}

void ProgressWindow::set_progress(int permille) {
  if (bar_ && window_) bar_->setValue(std::clamp(permille, 0, 1000));
}

void ProgressWindow::close_progress() {
  if (window_ && sent_listener_) sent_listener_(-1, 0);
  if (window_) {
    static_cast<ProgressFrame*>(window_.data())->closing = true;
    delete window_.data();
  }
  window_ = nullptr;
  bar_ = nullptr;
  abort_ = nullptr;
}

void ProgressWindow::pump_one() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace kwart
