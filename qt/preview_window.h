// The preview window of kwart and kwartclient: the drawing of one queue entry's plot file,
// its paper length and width, and on request the pen-up moves. The wheel zooms about the
// pointer, dragging pans, a double-click fits the whole roll again.
//
// The plot file is read and interpreted off the GUI thread, and pictures are painted there
// too (one at a time, the newest request wins), so the window stays responsive with large
// files; drawings are cached per file (name, size, write time), so following the selection
// back and forth reads nothing again. While the file is being sent by the built-in output,
// set_sent() draws the strokes already sent in full colour and the rest faded.
//
// `dir` must outlive the window.
#pragma once

#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/spool_dir.h"
#include "hpgl/drawing.h"

class QCheckBox;
class QLabel;

namespace kwart {

class PreviewCanvas;

class PreviewWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewWindow(const SpoolDir& dir, QWidget* parent = nullptr);
  ~PreviewWindow() override;

  // Shows the plot file of a queue entry (a chained entry NAME.001 shows its plot order file
  // while it exists, else its sub-pictures one after the other); "" or a stop marker shows
  // nothing.
  void show_entry(const std::string& entry);
  [[nodiscard]] const std::string& entry() const { return entry_; }

  // Bytes of `entry`'s file the output has sent; a negative count ends the display.
  void set_sent(const std::string& entry, std::int64_t sent, std::int64_t size);

  // For tests: whether a drawing is loaded and its picture painted at the current view.
  [[nodiscard]] bool drawing_shown() const;
  [[nodiscard]] QCheckBox* pen_up_box() const { return pen_up_; }
  [[nodiscard]] QLabel* paper_label() const { return paper_; }
  [[nodiscard]] QLabel* status_label() const { return status_; }
  [[nodiscard]] QWidget* canvas() const;

 private:
  void loaded(std::uint64_t generation, std::shared_ptr<const hpgl::Drawing> drawing,
              bool readable);
  void show_paper();

  const SpoolDir& dir_;
  // Reading and painting off the GUI thread; waited for (and a reading stopped) on closing.
  QThreadPool pool_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::string entry_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<const hpgl::Drawing> drawing_;
  PreviewCanvas* canvas_ = nullptr;
  QLabel* paper_ = nullptr;
  QLabel* status_ = nullptr;
  QCheckBox* pen_up_ = nullptr;
  std::string sending_entry_;
  std::int64_t sent_ = -1;
  std::int64_t sent_size_ = 0;
};

}  // namespace kwart
