#include "qt/queue_preview.h"

#include <QListWidget>
#include <QShortcut>
#include <QTimer>

#include "common/control_ids.h"

namespace kwart {

QueuePreview::QueuePreview(DialogWindow& window, const SpoolDir& dir)
    : QObject(&window), main_(window), dir_(dir) {
  auto* list = window.control_as<QListWidget>(ctl::queue_list);
  if (!list) return;
  connect(list, &QListWidget::itemDoubleClicked, this, [this] {
    // The click before it has selected the entry in the model once its handler has run.
    QTimer::singleShot(0, this, [this] { open(); });
  });
  auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), &window);
  f3->setContext(Qt::WindowShortcut);
  connect(f3, &QShortcut::activated, this, &QueuePreview::open);
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), list);
  space->setContext(Qt::WidgetShortcut);
  connect(space, &QShortcut::activated, this, &QueuePreview::open);
  // Selection changes by the operator and by the program alike; the model is read once the
  // handler that moved it has returned.
  connect(list, &QListWidget::itemSelectionChanged, this,
          [this] { QTimer::singleShot(0, this, [this] { follow(); }); });
}

QueuePreview::~QueuePreview() {
  delete preview_.data();
}

std::string QueuePreview::selected_entry() const {
  const ListBox* list = main_.model().find_list(ctl::queue_list);
  if (!list) return {};
  return list->text(list->selection()).value_or(std::string());
}

void QueuePreview::open() {
  if (!preview_) {
    // Its own top-level window, not a child of the main window's template.
    preview_ = new PreviewWindow(dir_);
    preview_->setAttribute(Qt::WA_DeleteOnClose);
    preview_->setWindowIcon(DialogWindow::program_icon());
  }
  preview_->set_sent(sending_ ? sending_entry_ : std::string(), sending_ ? sent_ : -1, size_);
  preview_->show_entry(selected_entry());
  preview_->show();
  preview_->raise();
  preview_->activateWindow();
}

void QueuePreview::follow() {
  if (preview_ && preview_->isVisible()) preview_->show_entry(selected_entry());
}

void QueuePreview::transfer_progress(std::int64_t sent, std::int64_t size) {
  if (sent < 0) {
    sending_ = false;
  } else if (!sending_) {
    // The job runner selects the entry it sends before the transfer begins.
    sending_ = true;
    sending_entry_ = selected_entry();
    // The main window mirrors the job runner's selection only once the transfer is over; an
    // open preview turns to the job now, to show it being sent.
    if (preview_ && preview_->isVisible()) preview_->show_entry(sending_entry_);
  }
  sent_ = sent;
  size_ = size;
  if (preview_)
    preview_->set_sent(sending_ ? sending_entry_ : std::string(), sending_ ? sent : -1, size);
}

}  // namespace kwart
