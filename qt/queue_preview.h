// The preview of the selected queue entry for a main window (server and client alike): a
// double-click on an entry, F3, or Space in the queue list opens the preview window, which
// then follows the selection until it is closed. While the built-in output sends a file,
// transfer_progress() turns an open preview to the job that the job runner selected when the
// transfer began and shows how much of it has been sent.
//
// `window` and `dir` must outlive the object.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>

#include "common/spool_dir.h"
#include "qt/dialog_window.h"
#include "qt/preview_window.h"

namespace kwart {

class QueuePreview : public QObject {
  Q_OBJECT

 public:
  QueuePreview(DialogWindow& window, const SpoolDir& dir);
  ~QueuePreview() override;

  // Opens (or raises) the preview window on the selected entry.
  void open();
  // The open preview window; null when none is open.
  [[nodiscard]] PreviewWindow* window() const { return preview_; }

  // Bytes sent of the current transfer: 0 when it begins, a negative count when it ends.
  void transfer_progress(std::int64_t sent, std::int64_t size);

 private:
  [[nodiscard]] std::string selected_entry() const;
  void follow();

  DialogWindow& main_;
  const SpoolDir& dir_;
  QPointer<PreviewWindow> preview_;
  std::string sending_entry_;
  bool sending_ = false;
  std::int64_t sent_ = -1;
  std::int64_t size_ = 0;
};

}  // namespace kwart
